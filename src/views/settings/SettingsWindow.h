#pragma once
// The settings window: a sidebar of pages (with the account's identity on
// top) and the chosen page's title over its panes. Made on first use and
// kept for the process; show(tab) with a tab builds a fresh content on that
// page, without one it shows the window as it was left.
//
// The agent and skills pages belong to their own services, which register
// a pane factory here; until one does the page is empty.
//
// Main thread.
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "services/app/AppServices.h"

class QScrollArea;
class QVBoxLayout;

namespace tremvalo {

class AccountService;
class PanelWindow;
class SidebarRowButton;

namespace settingsTab {
// All pages in the sidebar's order.
const std::vector<SettingsTab>& all();
QString rawValue(SettingsTab tab);
std::optional<SettingsTab> fromRawValue(const QString& raw);
QString title(SettingsTab tab);
QString symbol(SettingsTab tab);
}  // namespace settingsTab

using SettingsPaneFactory = std::function<QWidget*()>;

// The page: the title and, below it, the page's panes (inside a scroll
// area on every page but the skills page).
class SettingsDetail : public QWidget {
  Q_OBJECT

 public:
  SettingsDetail(SettingsTab tab, AccountService& account, QWidget* parent = nullptr);
  SettingsTab tab() const { return tab_; }
  QString title() const;
  QScrollArea* scrollArea() const { return scroll_; }
  // The page's content under the title.
  QWidget* body() const { return body_; }

 private:
  SettingsTab tab_;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
};

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  SettingsView(AccountService& account, SettingsTab selectedTab, QWidget* parent = nullptr);

  SettingsTab selectedTab() const { return selectedTab_; }
  void select(SettingsTab tab);
  // Every page, less the account while the backend is not configured.
  std::vector<SettingsTab> visibleTabs() const;
  std::vector<SidebarRowButton*> rows() const { return rows_; }
  SettingsDetail* detail() const { return detail_; }
  QWidget* identityStrip() const { return identity_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildRows();
  void rebuildDetail();

  QPointer<AccountService> account_;
  SettingsTab selectedTab_;
  QVBoxLayout* rowsLayout_;
  QWidget* identity_ = nullptr;
  std::vector<SidebarRowButton*> rows_;
  QWidget* detailArea_;
  SettingsDetail* detail_ = nullptr;
};

class SettingsWindowController {
 public:
  static constexpr const char* kAutosaveName = "TremvaloStudioSettings-v4";

  static SettingsWindowController& shared();
  // The pane of the agent or skills page, given by its service.
  static void registerPane(SettingsTab tab, SettingsPaneFactory factory);
  static QWidget* makeRegisteredPane(SettingsTab tab);

  void show(std::optional<SettingsTab> tab = std::nullopt);
  PanelWindow* window() const { return window_; }
  SettingsView* view() const;

 private:
  SettingsWindowController();
  PanelWindow* window_;
};

}  // namespace tremvalo
