#include "views/settings/AgentPane.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/platform/defaults/UserDefaults.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "views/settings/AgentProviderSection.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/TranscriptionSection.h"
#include "views/ui/AppTheme.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {
namespace {

// The status dot: green while the server runs, muted otherwise.
class StatusDot : public QWidget {
 public:
  StatusDot() { setFixedSize(8, 8); }
  void setRunning(bool running) {
    running_ = running;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(running_ ? QColor(52, 199, 89) : AppTheme::Text::muted());
    p.drawEllipse(rect());
  }

 private:
  bool running_ = false;
};

// The status row's ground: black at 15 % in a rounded frame.
class StatusRow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(AppTheme::Border::subtle(), 1));
    p.setBrush(QColor(0, 0, 0, qRound(0.15 * 255)));
    p.drawRoundedRect(r, 6, 6);
  }
};

}  // namespace

void AgentPane::install() {
  SettingsWindowController::registerPane(SettingsTab::agent, [] { return new AgentPane(AppState::shared()); });
}

AgentPane::AgentPane(AppState& appState, QWidget* parent) : QWidget(parent), appState_(&appState) {
  setObjectName(QStringLiteral("AgentPane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  column->addWidget(new AgentProviderSection(agent::AgentProvider::shared()));
  column->addWidget(settingsDivider());

  auto* link = new QToolButton;
  link->setAutoRaise(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setText(QString::fromUtf8("Інструкція підключення ↗"));
  link->setFont(AppTheme::systemFont(11));
  link->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; color: %1; }")
                          .arg(AppTheme::Accent::primary().name()));
  connect(link, &QToolButton::clicked, this, [] { AppWindows::shared().showHelp(HelpTab::mcp); });
  guide_ = link;
  auto* about = settingsText(QStringLiteral("Lets external clients like Cursor, Claude Desktop, Claude Code, and Codex "
                                            "edit your timeline."),
                             11, AppTheme::Text::tertiary(), true);
  auto* aboutRow = new QWidget;
  auto* aboutLayout = new QHBoxLayout(aboutRow);
  aboutLayout->setContentsMargins(0, 0, 0, 0);
  aboutLayout->setSpacing(6);
  aboutLayout->addWidget(about, 1, Qt::AlignTop);
  aboutLayout->addWidget(link, 0, Qt::AlignTop);
  QWidget* header = settingsColumn(
      {settingsText(QStringLiteral("MCP Server"), 13, AppTheme::Text::primary(), false, QFont::Medium), aboutRow}, 4);

  auto* row = new StatusRow;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(10, 8, 10, 8);
  rowLayout->setSpacing(6);
  auto* dot = new StatusDot;
  dot_ = dot;
  prefix_ = settingsText(QString::fromUtf8("Працює на "), 11, AppTheme::Text::secondary());
  address_ = settingsText({}, 11, AppTheme::Text::primary());
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  address_->setFont(mono);
  stopped_ = settingsText(QString::fromUtf8("Зупинено"), 11, AppTheme::Text::tertiary());
  switch_ = new QCheckBox;
  switch_->setAccessibleName(QStringLiteral("MCP Server"));
  // clicked, not toggled: redrawing the state never counts as the user's change
  connect(switch_, &QCheckBox::clicked, this, &AgentPane::setServerOn);
  rowLayout->addWidget(dot_, 0, Qt::AlignVCenter);
  auto* address = new QHBoxLayout;
  address->setSpacing(0);
  address->addWidget(prefix_);
  address->addWidget(address_);
  rowLayout->addLayout(address);
  rowLayout->addWidget(stopped_);
  rowLayout->addStretch(1);
  rowLayout->addWidget(switch_);

  column->addWidget(settingsColumn({header, row}, 8));
  column->addWidget(settingsDivider());
  column->addWidget(new TranscriptionSection);
  column->addStretch(1);

  connect(&appState, &AppState::mcpServiceChanged, this, [this] {
    watchService();
    refresh();
  });
  watchService();
  refresh();
}

void AgentPane::watchService() {
  if (watched_) disconnect(watched_, nullptr, this, nullptr);
  watched_ = appState_ ? appState_->mcpService() : nullptr;
  if (watched_) connect(watched_, &MCPService::isRunningChanged, this, &AgentPane::refresh);
}

bool AgentPane::serverShownRunning() const {
  return appState_ && appState_->mcpService() && appState_->mcpService()->isRunning();
}

QString AgentPane::statusText() const {
  return serverShownRunning() ? prefix_->text() + address_->text() : stopped_->text();
}

void AgentPane::refresh() {
  const bool running = serverShownRunning();
  static_cast<StatusDot*>(dot_)->setRunning(running);
  prefix_->setVisible(running);
  address_->setVisible(running);
  address_->setText(QStringLiteral("127.0.0.1:%1").arg(MCPService::activePort()));
  stopped_->setVisible(!running);
  switch_->setChecked(running);
}

void AgentPane::setServerOn(bool on) {
  UserDefaults::standard().setBool(QString::fromLatin1(MCPService::kEnabledKey), on);
  if (!appState_) return;
  if (on) appState_->startMCPService();
  else appState_->stopMCPService();
  refresh();
}

}  // namespace tremvalo
