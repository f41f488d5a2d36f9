#include "views/agent/DestinationQuestions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "core/platform/base/QtFileName.h"
#include "session/editor/EditorViewModel.h"
#include "views/agent/MessageRows.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo::agent::panel {

using export_consent::Answer;

DestinationQuestions& DestinationQuestions::shared() {
  static DestinationQuestions* questions = new DestinationQuestions;
  return *questions;
}

void DestinationQuestions::install() {
  export_consent::installAsker([](EditorViewModel& editor, export_consent::Question question,
                                  export_consent::Reply reply) {
    shared().ask(editor, std::move(question), std::move(reply));
  });
}

void DestinationQuestions::ask(EditorViewModel& editor, export_consent::Question question, export_consent::Reply reply) {
  const uint64_t id = next_++;
  Entry& e = entries_[id];
  e.editor = &editor;
  e.key = &editor;
  e.question = std::move(question);
  e.reply = std::move(reply);
  e.timer = std::make_unique<QTimer>();
  e.timer->setSingleShot(true);
  connect(e.timer.get(), &QTimer::timeout, this, [this, id] { answer(id, Answer::unanswered); });
  e.timer->start(timeLimit_);
  e.connections.push_back(connect(&editor, &QObject::destroyed, this, [this, id] { answer(id, Answer::withdrawn); }));
  // Hiding the panel closes it: what waits there is refused.
  e.connections.push_back(connect(&editor, &EditorViewModel::agentPanelVisibleChanged, this, [this, id] {
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second.editor && !it->second.editor->agentPanelVisible())
      answer(id, Answer::withdrawn);
  }));
  // The question shows where the user looks: the project's agent panel.
  editor.setAgentPanelVisible(true);
  emit changed();
}

void DestinationQuestions::answer(uint64_t id, Answer given) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry entry = std::move(it->second);
  entries_.erase(it);
  for (const auto& c : entry.connections) disconnect(c);
  // The timer may be the one firing now.
  entry.timer->stop();
  entry.timer.release()->deleteLater();
  emit changed();
  if (entry.reply) entry.reply(given);
}

void DestinationQuestions::withdraw(const EditorViewModel* editor, bool agentsOnly) {
  std::vector<uint64_t> ids;
  for (const auto& [id, e] : entries_)
    if (e.key == editor && !(agentsOnly && e.question.outsideClient)) ids.push_back(id);
  for (uint64_t id : ids) answer(id, Answer::withdrawn);
}

std::vector<DestinationQuestions::Pending> DestinationQuestions::pendingFor(const EditorViewModel* editor) const {
  std::vector<Pending> out;
  for (const auto& [id, e] : entries_)
    if (e.key == editor && e.editor) out.push_back({id, e.question});
  return out;
}

// ---- DestinationQuestionRow ----

DestinationQuestionRow::DestinationQuestionRow(const DestinationQuestions::Pending& pending, QWidget* parent)
    : QWidget(parent), id_(pending.id) {
  setObjectName(QStringLiteral("DestinationQuestionRow"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  auto* sign = new SymbolButton(QStringLiteral("exclamationmark.triangle"), 11, QFont::Normal,
                                AppTheme::Text::secondary(), QSize(13, 13));
  sign->setAttribute(Qt::WA_TransparentForMouseEvents);
  top->addWidget(sign, 0, Qt::AlignTop);
  const QString who = pending.question.outsideClient ? QString::fromUtf8("Зовнішня програма (через MCP)")
                                                     : QString::fromUtf8("Агент");
  QLabel* asking = textLabel(who + QString::fromUtf8(" хоче записати експорт поза звичними теками. Дозволити?"),
                             AppTheme::systemFont(11, QFont::Normal), AppTheme::Text::secondary());
  asking->setWordWrap(true);
  top->addWidget(asking, 1);
  column->addLayout(top);
  QLabel* path = textLabel(filename::qtText(pending.question.destination),
                           AppTheme::systemFont(11, AppTheme::FontWeight::medium), AppTheme::Text::primary());
  path->setObjectName(QStringLiteral("DestinationPath"));
  path->setWordWrap(true);
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(path);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addStretch(1);
  refuse_ = new CapsuleButton(QString::fromUtf8("Скасувати"),
                              {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::small, std::nullopt});
  allow_ = new CapsuleButton(QString::fromUtf8("Дозволити запис"),
                             {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::small, std::nullopt});
  for (QAbstractButton* b : {refuse_, allow_}) {
    b->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);
  const uint64_t id = id_;
  // One answer: the row goes with the question once either button is used.
  connect(allow_, &QAbstractButton::clicked, this, [this, id] {
    allow_->setEnabled(false);
    refuse_->setEnabled(false);
    DestinationQuestions::shared().answer(id, Answer::allowed);
  });
  connect(refuse_, &QAbstractButton::clicked, this, [this, id] {
    allow_->setEnabled(false);
    refuse_->setEnabled(false);
    DestinationQuestions::shared().answer(id, Answer::refused);
  });
}

void DestinationQuestionRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  p.fillPath(paint::roundedRect(r, 6), AppTheme::Background::surface());
  p.setPen(QPen(AppTheme::Border::primary(), 0.5));
  p.drawPath(paint::roundedRect(r, 6));
}

}  // namespace tremvalo::agent::panel
