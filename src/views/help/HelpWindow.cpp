/*
 * Shows a sidebar of tabs beside one page and replaces the page when a tab is selected.
 * helpTab::all() fixes the tabs and their order, and the constructor and select() rely on it to
 * pair each row with its tab. rebuildPage() makes the header text and page from selectedTab_,
 * while the controller keeps one window whose content show() replaces.
 */
#include "views/help/HelpWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "views/help/MCPInstructionsPane.h"
#include "views/help/ShortcutsPane.h"
#include "views/ui/AppTheme.h"
#include "views/ui/PanelWindow.h"
#include "views/ui/SettingsKit.h"
#include "views/ui/SidebarRowButton.h"

namespace tremvalo {

namespace helpTab {

const std::vector<HelpTab>& all() {
  static const std::vector<HelpTab> tabs = {HelpTab::shortcuts, HelpTab::mcp};
  return tabs;
}

// Any tab other than shortcuts falls through to the MCP name, so a further tab needs its own case
// here, in symbol() and in rebuildPage().
QString rawValue(HelpTab tab) { return tab == HelpTab::shortcuts ? QStringLiteral("Shortcuts") : QStringLiteral("MCP"); }

// The match is exact, case included: "MCP" is found, "mcp" gives nullopt.
std::optional<HelpTab> fromRawValue(const QString& raw) {
  for (HelpTab tab : all())
    if (rawValue(tab) == raw) return tab;
  return std::nullopt;
}

QString symbol(HelpTab tab) { return tab == HelpTab::shortcuts ? QStringLiteral("keyboard") : QStringLiteral("network"); }

}  // namespace helpTab

HelpView::HelpView(HelpTab selectedTab, QWidget* parent) : QWidget(parent), selectedTab_(selectedTab) {
  setMinimumSize(820, 520);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* sidebar = new QWidget;
  sidebar->setFixedWidth(220);
  auto* list = new QVBoxLayout(sidebar);
  list->setContentsMargins(8, 10, 8, 10);
  list->setSpacing(2);
  for (HelpTab tab : helpTab::all()) {
    auto* button = new SidebarRowButton(helpTab::rawValue(tab), helpTab::symbol(tab), tab == selectedTab_,
                                        [this, tab] { select(tab); });
    list->addWidget(button);
    rows_.push_back(button);
  }
  list->addStretch(1);
  row->addWidget(sidebar);

  auto* detail = new PageGround;
  pageLayout_ = new QVBoxLayout(detail);
  pageLayout_->setContentsMargins(0, 0, 0, 0);
  pageLayout_->setSpacing(0);
  header_ = settingsPageTitle(QString());
  pageLayout_->addWidget(header_);
  row->addWidget(detail, 1);
  rebuildPage();
}

QString HelpView::headerTitle() const { return header_->text(); }

void HelpView::select(HelpTab tab) {
  selectedTab_ = tab;
  // rows_[i] belongs to all()[i], as the constructor added the rows in that order.
  for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(helpTab::all()[i] == tab);
  rebuildPage();
}

void HelpView::rebuildPage() {
  header_->setText(helpTab::rawValue(selectedTab_));
  // page_ is null on the first call, where delete does nothing. Later, deleting the old page also
  // takes it out of the layout, leaving the header on top. The deletion is immediate, so a handler
  // inside the page must not call select().
  delete page_;
  page_ = selectedTab_ == HelpTab::shortcuts ? static_cast<QWidget*>(new ShortcutsPane)
                                             : static_cast<QWidget*>(new MCPInstructionsPane);
  pageLayout_->addWidget(page_, 1);
}

HelpWindowController& HelpWindowController::shared() {
  static HelpWindowController* controller = new HelpWindowController;
  return *controller;
}

HelpWindowController::HelpWindowController()
    : window_(new PanelWindow(QStringLiteral("Help"), QString::fromLatin1(kAutosaveName), QSize(900, 560), QSize(820, 520))) {
  window_->setRoot(new HelpView(HelpTab::shortcuts));
}

HelpView* HelpWindowController::view() const { return qobject_cast<HelpView*>(window_->root()); }

void HelpWindowController::show(HelpTab tab) {
  window_->setRoot(new HelpView(tab));
  window_->present();
}

}  // namespace tremvalo
