#include "views/agent/AgentPanelView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <set>

#include "engine/account/AccountService.h"
#include "services/agent/AgentService.h"
#include "services/agent/clients/AgentProvider.h"
#include "session/editor/EditorViewModel.h"
#include "views/tour/EditorTour.h"
#include "views/ui/AppTheme.h"
#include "views/ui/ViewSkillsButton.h"

namespace tremvalo::agent::panel {

namespace {

// The conversation with the tab bar over its top edge.
class OverlayArea : public QWidget {
 public:
  OverlayArea(QWidget* back, QWidget* front) : back_(back), front_(front) {
    back->setParent(this);
    front->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    back_->setGeometry(rect());
    front_->setGeometry(0, 0, width(), front_->height());
    front_->raise();
  }

 private:
  QWidget* back_;
  QWidget* front_;
};

}  // namespace

AgentPanelView::AgentPanelView(EditorViewModel& editor, AccountService* account, PanelHooks hooks, QWidget* parent)
    : QWidget(parent), editor_(&editor) {
  setObjectName(QStringLiteral("AgentPanelView"));
  context_.service = dynamic_cast<agent::AgentService*>(&editor.agentService());
  context_.account = account ? account : &AccountService::shared();
  context_.hooks = std::move(hooks);

  list_ = new MessageList(context_);
  tabBar_ = new ChatTabBar(context_);
  tourAnchor(tabBar_->skillsButton(), editor, TourAnchorID::skillsButton);
  auto* area = new OverlayArea(list_, tabBar_);

  footer_ = new QWidget;
  footer_->setMaximumWidth(int(kFooterMaxWidth));
  auto* stack = new QVBoxLayout(footer_);
  stack->setContentsMargins(int(kFooterSideMargin), 4, int(kFooterSideMargin), 12);
  stack->setSpacing(6);
  questions_ = new QWidget;
  auto* asked = new QVBoxLayout(questions_);
  asked->setContentsMargins(0, 0, 0, 0);
  asked->setSpacing(6);
  stack->addWidget(questions_);
  signIn_ = new SignInState(context_);
  stack->addWidget(signIn_);
  heavy_ = new HeavyChatNotice(context_);
  stack->addWidget(heavy_);
  AgentInputBox::Inputs inputs;
  inputs.isSending = [this] { return context_.service && context_.service->isStreaming(); };
  inputs.canSend = [this] { return canSend(); };
  inputs.onSend = [this] { submit(); };
  inputs.onCancel = [this] {
    if (context_.service) context_.service->cancel();
  };
  box_ = new AgentInputBox(editor, context_, std::move(inputs));
  stack->addWidget(box_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(area, 1);
  auto* centred = new QHBoxLayout;
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addStretch(0);
  centred->addWidget(footer_, 1);
  centred->addStretch(0);
  column->addLayout(centred);

  if (auto* s = context_.service.data()) {
    connect(s, &AgentService::isStreamingChanged, this, [this] {
      refreshFooter();
      // A stopped or finished run takes back what its tools still ask.
      if (context_.service && !context_.service->isStreaming())
        DestinationQuestions::shared().withdraw(editor_.data(), true);
      if (context_.service && !context_.service->isStreaming() && context_.account) {
        // One refresh per end of a run; nobody waits for it.
        ++accountRefreshes_;
        context_.account->refresh();
      }
    });
    connect(s, &AgentService::messagesChanged, this, &AgentPanelView::refreshFooter);
    connect(s, &AgentService::draftChanged, this, &AgentPanelView::refreshFooter);
    connect(s, &AgentService::currentChatTokensChanged, this, &AgentPanelView::refreshFooter);
  }
  if (auto* s = context_.service.data())
    connect(&s->provider(), &AgentProvider::changed, this, &AgentPanelView::refreshFooter);
  connect(context_.account, &AccountService::tokenChanged, this, &AgentPanelView::refreshFooter);
  connect(context_.account, &AccountService::userChanged, this, &AgentPanelView::refreshFooter);
  connect(&DestinationQuestions::shared(), &DestinationQuestions::changed, this, &AgentPanelView::refreshQuestions);
  refreshFooter();
  refreshQuestions();
}

AgentPanelView::~AgentPanelView() { DestinationQuestions::shared().withdraw(editor_.data()); }

std::vector<DestinationQuestionRow*> AgentPanelView::questionRows() const {
  std::vector<DestinationQuestionRow*> rows;
  for (auto* row : questions_->findChildren<DestinationQuestionRow*>(Qt::FindDirectChildrenOnly))
    if (!row->property("answered").toBool()) rows.push_back(row);
  return rows;
}

void AgentPanelView::refreshQuestions() {
  const std::vector<DestinationQuestions::Pending> pending = DestinationQuestions::shared().pendingFor(editor_.data());
  std::set<uint64_t> waiting;
  for (const auto& p : pending) waiting.insert(p.id);
  std::set<uint64_t> shown;
  // A row may be answering from its own click: it goes in a later turn.
  for (DestinationQuestionRow* row : questionRows()) {
    if (waiting.count(row->questionId())) {
      shown.insert(row->questionId());
      continue;
    }
    row->setProperty("answered", true);
    row->hide();
    row->deleteLater();
  }
  for (const auto& p : pending)
    if (!shown.count(p.id)) questions_->layout()->addWidget(new DestinationQuestionRow(p));
  questions_->setVisible(!pending.empty());
}

bool AgentPanelView::canSend() const {
  agent::AgentService* s = context_.service;
  return s && panel::canSend(s->isStreaming(), context_.agentAvailable(), s->draft());
}

void AgentPanelView::submit() {
  agent::AgentService* s = context_.service;
  if (!s || !canSend()) return;
  s->send(s->draft(), s->mentions());
  // The composer is cleared whatever the service did with the prompt.
  s->setDraft({});
  s->setMentions({});
}

void AgentPanelView::refreshFooter() {
  agent::AgentService* s = context_.service;
  // With no messages the empty conversation shows the sign-in state.
  signIn_->setVisible(!context_.agentAvailable() && s && !s->messages().empty());
  heavy_->refresh();
  box_->refreshSendState();
}

void AgentPanelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppTheme::Background::surface());
}

}  // namespace tremvalo::agent::panel
