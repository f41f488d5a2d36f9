#include "views/settings/SettingsWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/telemetry/Analytics.h"
#include "core/telemetry/Telemetry.h"
#include "engine/account/AccountService.h"
#include "views/account/AccountViews.h"
#include "views/app/AppNotifications.h"
#include "views/settings/AccountPane.h"
#include "views/settings/BrandPane.h"
#include "views/settings/ModelsPane.h"
#include "views/settings/PrivacyPanes.h"
#include "views/settings/StoragePane.h"
#include "views/settings/SystemStatePane.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PanelWindow.h"
#include "views/ui/SettingsKit.h"
#include "views/ui/SidebarRowButton.h"

namespace tremvalo {

namespace settingsTab {

struct Info {
  SettingsTab tab;
  const char* raw;
  const char* title;
  const char* symbol;
};

const std::vector<Info>& table() {
  static const std::vector<Info> rows = {
      {SettingsTab::account, "account", "Акаунт", "person.circle"},
      {SettingsTab::brand, "brand", "Бренд", "paintpalette"},
      {SettingsTab::models, "models", "Моделі", "square.stack.3d.up"},
      {SettingsTab::agent, "agent", "Агент", "paperplane"},
      {SettingsTab::skills, "skills", "Навички", "book.closed"},
      {SettingsTab::storage, "storage", "Сховище", "internaldrive"},
      {SettingsTab::system, "system", "Стан", "stethoscope"},
  };
  return rows;
}

const Info& info(SettingsTab tab) {
  for (const Info& row : table())
    if (row.tab == tab) return row;
  return table().front();
}

const std::vector<SettingsTab>& all() {
  static const std::vector<SettingsTab> tabs = [] {
    std::vector<SettingsTab> list;
    for (const Info& row : table()) list.push_back(row.tab);
    return list;
  }();
  return tabs;
}

QString rawValue(SettingsTab tab) { return QString::fromLatin1(info(tab).raw); }
QString title(SettingsTab tab) { return QString::fromUtf8(info(tab).title); }
QString symbol(SettingsTab tab) { return QString::fromLatin1(info(tab).symbol); }

std::optional<SettingsTab> fromRawValue(const QString& raw) {
  for (const Info& row : table())
    if (raw == QLatin1String(row.raw)) return row.tab;
  return std::nullopt;
}

}  // namespace settingsTab

namespace {

std::map<SettingsTab, SettingsPaneFactory>& paneFactories() {
  static std::map<SettingsTab, SettingsPaneFactory> factories;
  return factories;
}

QWidget* pageContent(SettingsTab tab, AccountService& account) {
  switch (tab) {
    case SettingsTab::account: return new AccountPane(account);
    case SettingsTab::brand:
      return settingsColumn({new SettingsSection(QStringLiteral("Бренд"), new BrandPane(account)),
                     new SettingsSection(QStringLiteral("Повідомлення"), new NotificationsPane(AppNotifications::isEnabled())),
                     new SettingsSection(QStringLiteral("Приватність"),
                                         new PrivacyPane(TelemetryService::shared().isEnabled(),
                                                         AnalyticsService::shared().isEnabled()))},
                    14);
    case SettingsTab::models: return new ModelsPane(account);
    case SettingsTab::agent:
    case SettingsTab::skills: return SettingsWindowController::makeRegisteredPane(tab);
    case SettingsTab::storage: return new StoragePane;
    case SettingsTab::system: return new SystemStatePane(account);
  }
  return new QWidget;
}

}  // namespace

SettingsDetail::SettingsDetail(SettingsTab tab, AccountService& account, QWidget* parent)
    : QWidget(parent), tab_(tab) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(settingsPageTitle(title()));
  QWidget* content = pageContent(tab, account);
  if (tab == SettingsTab::skills) {
    body_ = content;
    layout->addWidget(content, 1);
    return;
  }
  auto* inner = new QWidget;
  auto* innerLayout = new QVBoxLayout(inner);
  innerLayout->setContentsMargins(24, 0, 24, 24);
  innerLayout->setSpacing(14);
  innerLayout->addWidget(content);
  innerLayout->addStretch(1);
  scroll_ = static_cast<QScrollArea*>(settingsScrollArea(inner));
  body_ = content;
  layout->addWidget(scroll_, 1);
}

QString SettingsDetail::title() const { return settingsTab::title(tab_); }

SettingsView::SettingsView(AccountService& account, SettingsTab selectedTab, QWidget* parent)
    : QWidget(parent), account_(&account), selectedTab_(selectedTab) {
  setMinimumSize(860, 640);
  setFocusPolicy(Qt::NoFocus);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* sidebar = new QWidget;
  sidebar->setFixedWidth(220);
  auto* sidebarColumn = new QVBoxLayout(sidebar);
  sidebarColumn->setContentsMargins(0, 0, 0, 0);
  sidebarColumn->setSpacing(0);
  identity_ = new IdentityStrip(account);
  sidebarColumn->addWidget(identity_);
  auto* rowsBox = new QWidget;
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(8, 10, 8, 10);
  rowsLayout_->setSpacing(2);
  sidebarColumn->addWidget(rowsBox);
  sidebarColumn->addStretch(1);
  row->addWidget(sidebar);

  detailArea_ = new PageGround;
  auto* detailLayout = new QVBoxLayout(detailArea_);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  row->addWidget(detailArea_, 1);

  rebuildRows();
  rebuildDetail();
}

std::vector<SettingsTab> SettingsView::visibleTabs() const {
  std::vector<SettingsTab> tabs;
  const bool misconfigured = account_ && account_->isMisconfigured();
  for (SettingsTab tab : settingsTab::all())
    if (!(misconfigured && tab == SettingsTab::account)) tabs.push_back(tab);
  return tabs;
}

void SettingsView::select(SettingsTab tab) {
  if (tab == selectedTab_) return;
  selectedTab_ = tab;
  for (SidebarRowButton* button : rows_) button->setSelected(button->property("tab").toInt() == int(tab));
  rebuildDetail();
}

void SettingsView::rebuildRows() {
  const bool misconfigured = account_ && account_->isMisconfigured();
  identity_->setVisible(!misconfigured);
  for (SidebarRowButton* button : rows_) delete button;
  rows_.clear();
  for (SettingsTab tab : visibleTabs()) {
    auto* button = new SidebarRowButton(settingsTab::title(tab), settingsTab::symbol(tab), tab == selectedTab_,
                                        [this, tab] { select(tab); });
    button->setProperty("tab", int(tab));
    rowsLayout_->addWidget(button);
    rows_.push_back(button);
  }
}

void SettingsView::rebuildDetail() {
  delete detail_;
  detail_ = new SettingsDetail(selectedTab_, *account_);
  detailArea_->layout()->addWidget(detail_);
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The backend address may have changed since: the rows follow it.
  rebuildRows();
  const std::vector<SettingsTab> tabs = visibleTabs();
  if (std::find(tabs.begin(), tabs.end(), selectedTab_) == tabs.end() && !tabs.empty()) select(tabs.front());
}

SettingsWindowController& SettingsWindowController::shared() {
  static SettingsWindowController* controller = new SettingsWindowController;
  return *controller;
}

void SettingsWindowController::registerPane(SettingsTab tab, SettingsPaneFactory factory) {
  paneFactories()[tab] = std::move(factory);
}

QWidget* SettingsWindowController::makeRegisteredPane(SettingsTab tab) {
  auto it = paneFactories().find(tab);
  if (it != paneFactories().end() && it->second)
    if (QWidget* pane = it->second()) return pane;
  return new QWidget;
}

SettingsWindowController::SettingsWindowController()
    : window_(new PanelWindow(QStringLiteral("Settings"), QString::fromLatin1(kAutosaveName), QSize(1200, 900),
                              QSize(860, 640))) {
  window_->setRoot(new SettingsView(AccountService::shared(), SettingsTab::account));
}

SettingsView* SettingsWindowController::view() const { return qobject_cast<SettingsView*>(window_->root()); }

void SettingsWindowController::show(std::optional<SettingsTab> tab) {
  if (tab) window_->setRoot(new SettingsView(AccountService::shared(), *tab));
  window_->present();
}

}  // namespace tremvalo
