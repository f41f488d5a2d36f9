#pragma once
// The help window: the keyboard shortcut reference and the guide to
// connecting outside agent clients to the local MCP server. Made on first
// use and kept; every show(tab) builds fresh content on that page.
//
// Main thread.
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "services/app/AppServices.h"

class QLabel;
class QVBoxLayout;

namespace tremvalo {

class PanelWindow;
class SidebarRowButton;

namespace helpTab {
const std::vector<HelpTab>& all();
// "Shortcuts" and "MCP": the raw values, also the titles.
QString rawValue(HelpTab tab);
std::optional<HelpTab> fromRawValue(const QString& raw);
QString symbol(HelpTab tab);
}  // namespace helpTab

class HelpView : public QWidget {
  Q_OBJECT

 public:
  explicit HelpView(HelpTab selectedTab, QWidget* parent = nullptr);
  HelpTab selectedTab() const { return selectedTab_; }
  void select(HelpTab tab);
  const std::vector<SidebarRowButton*>& rows() const { return rows_; }
  QWidget* page() const { return page_; }
  QString headerTitle() const;

 private:
  void rebuildPage();

  HelpTab selectedTab_;
  std::vector<SidebarRowButton*> rows_;
  QLabel* header_;
  QVBoxLayout* pageLayout_;
  QWidget* page_ = nullptr;
};

class HelpWindowController {
 public:
  static constexpr const char* kAutosaveName = "TremvaloStudioHelp-v1";
  static HelpWindowController& shared();
  void show(HelpTab tab);
  PanelWindow* window() const { return window_; }
  HelpView* view() const;

 private:
  HelpWindowController();
  PanelWindow* window_;
};

}  // namespace tremvalo
