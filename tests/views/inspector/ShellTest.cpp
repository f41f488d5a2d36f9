// Which content and tabs a selection gets, and how the preferred tab
// follows selections.
#include <QLabel>

#include "InspectorFixture.h"
#include "views/controls/TitleTabBar.h"

namespace tremvalo::inspectortest {
namespace {

using Tab = InspectorView::ClipTab;
using Mode = InspectorView::Mode;

class Shell : public InspectorTest {
 protected:
  void SetUp() override {
    InspectorTest::SetUp();
    Clip v1 = clip("v1", ClipType::video, 0, 100);
    Clip a1 = clip("a1", ClipType::audio, 0, 100);
    a1.mediaRef = "media-v1";
    v1.linkGroupId = a1.linkGroupId = "L1";
    Clip v2 = clip("v2", ClipType::video, 100, 100);
    v2.multicamGroupId = "G";
    Clip v3 = clip("v3", ClipType::video, 200, 100);
    v3.multicamGroupId = "gone";
    load({track("V", ClipType::video, {v1, v2, v3}),
          track("X", ClipType::text, {clip("t1", ClipType::text, 0, 50), clip("t2", ClipType::text, 60, 50)}),
          track("A", ClipType::audio, {a1, clip("a2", ClipType::audio, 100, 100)})});
    MulticamSource group;
    group.id = "G";
    session().setMulticamGroups({group});
    show([this] { return misconfigured; });
  }

  QStringList titles() const {
    QStringList out;
    for (Tab t : view->availableTabs()) out << InspectorView::title(t);
    return out;
  }
  void clickTab(const QString& title) {
    TitleTabBar* bar = view->tabBar();
    ASSERT_NE(bar, nullptr);
    const int i = int(bar->titles().indexOf(title));
    ASSERT_GE(i, 0) << title.toStdString();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRects()[i].center().toPoint());
    QCoreApplication::processEvents();
  }
  std::optional<QString> shown() const {
    auto t = view->activeTab();
    return t ? std::optional(InspectorView::title(*t)) : std::nullopt;
  }

  bool misconfigured = false;
};

TEST_F(Shell, TheTabsFollowTheKindsOfClipsSelected) {
  struct Case {
    std::set<std::string> ids;
    bool misconfigured;
    QStringList tabs;
  } cases[] = {
      {{"v1"}, false, {"Video", "Adjust", "AI Edit"}},
      {{"v1"}, true, {"Video", "Adjust"}},
      {{"v1", "a1"}, true, {"Video", "Adjust", "Audio"}},
      {{"v1", "a1"}, false, {"Video", "Adjust", "Audio", "AI Edit"}},
      {{"v1", "a2"}, false, {"Video", "Adjust", "Audio"}},  // not its partner: no AI edit
      {{"t1", "t2"}, false, {"Content", "Animate"}},
      {{"t1", "a2"}, false, {"Audio"}},
      {{"t1", "v1"}, true, {"Video", "Adjust"}},
      {{"v2"}, true, {"Video", "Adjust", "Multicam"}},
      {{"v3"}, true, {"Video", "Adjust"}},  // its group is gone
  };
  for (const Case& c : cases) {
    std::string ids;
    for (const std::string& id : c.ids) ids += id + " ";
    SCOPED_TRACE(ids + (c.misconfigured ? "misconfigured" : "configured"));
    misconfigured = c.misconfigured;
    view->sync();  // the account's state is read as the view redraws
    select(c.ids);
    EXPECT_EQ(view->mode(), Mode::clips);
    EXPECT_EQ(titles(), c.tabs);
    // A tab bar only for two or more tabs.
    EXPECT_EQ(view->tabBar() != nullptr, c.tabs.size() >= 2);
    if (view->tabBar()) EXPECT_EQ(view->tabBar()->titles(), c.tabs);
  }
}

TEST_F(Shell, MarqueeCountsThenOtherTimelinesAndLibraryItemsShowTheirPanes) {
  session().setIsMarqueeSelecting(true);
  select({"v1", "v2", "t1"});
  EXPECT_EQ(view->mode(), Mode::marquee);
  QLabel* count = view->currentPane()->findChild<QLabel*>();
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "3 selected");
  select({"v1"});
  EXPECT_EQ(count->text(), "1 selected") << "follows the band in place";
  session().setIsMarqueeSelecting(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->mode(), Mode::clips);

  // Ids of another timeline's clips are no selection here.
  select({"o1"});
  EXPECT_EQ(view->mode(), Mode::project);
  session().setSelectedMediaAssetIds({"media-v1"});
  EXPECT_EQ(view->mode(), Mode::asset);
  session().setSelectedMediaAssetIds({"media-v1", "media-v2"});
  EXPECT_EQ(view->mode(), Mode::project);
  // A clip selection wins over a library one.
  session().setSelectedMediaAssetIds({"media-v1"});
  select({"v1"});
  EXPECT_EQ(view->mode(), Mode::clips);
}

TEST_F(Shell, ThePreferredTabSurvivesSelectionsThatCannotShowIt) {
  misconfigured = true;
  select({"t1"});
  EXPECT_EQ(shown(), "Content");
  clickTab("Animate");
  EXPECT_EQ(shown(), "Animate");
  select({"v1"});
  EXPECT_EQ(shown(), "Video");
  EXPECT_EQ(view->preferredTab(), Tab::textAnimate) << "kept for a later selection";
  select({"t1"});
  EXPECT_EQ(shown(), "Content") << "a single text clip always opens Content";

  // Two text clips: the preference moves to Video while Content shows.
  select({"t1", "t2"});
  EXPECT_EQ(view->preferredTab(), Tab::video);
  EXPECT_EQ(shown(), "Content");
  select({"v1"});
  EXPECT_EQ(shown(), "Video");

  select({"v1", "a1"});
  clickTab("Audio");
  select({"v1"});
  EXPECT_EQ(shown(), "Video");
  select({"v1", "a1"});
  EXPECT_EQ(shown(), "Audio");
}

TEST_F(Shell, LeavingTheVideoTabEndsCropEditing) {
  misconfigured = true;
  select({"v1"});
  session().setCropEditingActive(true);
  clickTab("Adjust");
  EXPECT_FALSE(session().cropEditingActive());
  session().setCropEditingActive(true);
  clickTab("Video");
  EXPECT_TRUE(session().cropEditingActive()) << "coming back to Video keeps it";
  // So does a new selection.
  select({"v2"});
  EXPECT_FALSE(session().cropEditingActive());
}

}  // namespace
}  // namespace tremvalo::inspectortest
