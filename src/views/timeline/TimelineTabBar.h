#pragma once
// The thin bar above the timeline: a menu of every timeline of the
// project, the open timelines as tabs (switch, rename in place, duplicate,
// close, close others, delete from the tab's menu) and a button that makes
// a new timeline. Every action is one session call; the bar keeps only
// which tab is being renamed. Rebuilt when the tabs, the timelines, the
// active id or the rename request change.
#include <QMenu>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "session/editor/EditorViewModel.h"

class QToolButton;

namespace tremvalo {

class TabStrip;

struct TimelineTabInfo {
  std::string id;
  std::string name;
  bool operator==(const TimelineTabInfo&) const = default;
};

class TimelineTabBar : public QWidget {
  Q_OBJECT
 public:
  explicit TimelineTabBar(EditorViewModel& editor, QWidget* parent = nullptr);

  std::vector<TimelineTabInfo> tabs() const;
  std::vector<TimelineTabInfo> allTabs() const;
  // The tab's context menu, as a right click shows it.
  std::unique_ptr<QMenu> tabMenu(const std::string& id);
  std::unique_ptr<QMenu> allTimelinesMenu();
  void startRename(const std::string& id);
  const std::optional<std::string>& renamingTabId() const { return renamingTabId_; }
  TabStrip& strip() const { return *strip_; }
  QToolButton& newTimelineButton() const { return *plus_; }
  QWidget* tabView(const std::string& id) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  QWidget* makeTab(const TimelineTabInfo& tab, bool active, bool closable);

  EditorViewModel& editor_;
  TabStrip* strip_;
  QToolButton* menuButton_;
  QToolButton* plus_;
  std::optional<std::string> renamingTabId_;
  std::optional<std::string> lastRenameRequest_;
  struct Content {
    std::vector<TimelineTabInfo> tabs, allTabs;
    std::string activeId;
    std::optional<std::string> renameRequest;
    std::optional<std::string> renaming;
    bool operator==(const Content&) const = default;
  };
  std::optional<Content> shown_;
};

}  // namespace tremvalo
