// Preview tabs, their back/forward history and the media playhead.
#include "SessionFixture.h"

namespace tremvalo::testing {
namespace {

class PreviewTabsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    attachEngine();
    for (const char* id : {"A", "B", "C", "D"}) items[id] = asset({.id = id});
    vm->setMediaAssets({items["A"], items["B"], items["C"], items["D"]});
  }
  void open(const char* id, int64_t frame = 0) { vm->openPreviewTab(*items[id], frame); }

  std::map<std::string, MediaAssetRef> items;
  const std::string T = "__timeline__";
};

TEST_F(PreviewTabsTest, OpeningTheSameItemTwiceKeepsOneTabAndOneEntry) {
  open("A", 10);
  open("A", 25);
  EXPECT_EQ(vm->previewTabs().size(), 2u);
  EXPECT_EQ(vm->previewTabHistory(), (std::vector<std::string>{T, "media_A"}));
  EXPECT_EQ(vm->sourcePlayheadFrame(), 25);
  EXPECT_EQ(vm->playheadState().sourceFrame(), 25);
  EXPECT_EQ(engine->activatedTabs, (std::vector<std::string>{"media_A", "media_A"}));
}

TEST_F(PreviewTabsTest, GoingSomewhereNewDropsTheForwardHistory) {
  open("A");
  open("B");
  open("C");
  vm->stepPreviewHistory(-1);
  vm->stepPreviewHistory(-1);
  EXPECT_EQ(vm->activePreviewTabId(), "media_A");
  open("D");
  EXPECT_EQ(vm->previewTabHistory(), (std::vector<std::string>{T, "media_A", "media_D"}));
  EXPECT_EQ(vm->previewTabHistoryIndex(), 2);
}

TEST_F(PreviewTabsTest, SteppingStopsAtTheEnds) {
  open("A");
  const auto calls = engine->activatedTabs.size();
  vm->stepPreviewHistory(1);
  vm->stepPreviewHistory(-2);
  EXPECT_EQ(vm->previewTabHistoryIndex(), 1);
  EXPECT_EQ(engine->activatedTabs.size(), calls);

  // Onto an entry that is already active: only the index moves.
  vm->setPreviewTabHistory({T, "media_A", "media_A"});
  vm->stepPreviewHistory(1);
  EXPECT_EQ(vm->previewTabHistoryIndex(), 2);
  EXPECT_EQ(engine->activatedTabs.size(), calls);
}

TEST_F(PreviewTabsTest, SelectingUnknownOrActiveTabsChangesNothing) {
  open("A");
  const auto history = vm->previewTabHistory();
  vm->selectPreviewTab("media_zz");
  vm->selectPreviewTab("media_A");
  EXPECT_EQ(vm->previewTabHistory(), history);
  vm->selectPreviewTab(T);
  EXPECT_EQ(vm->activePreviewTabId(), T);
  EXPECT_EQ(vm->previewTabHistory(), (std::vector<std::string>{T, "media_A", T}));
}

TEST_F(PreviewTabsTest, ClosingTheActiveTabActivatesTheHistoryEntryInItsPlace) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string close;
    std::string active;
    std::vector<std::string> history;
  };
  const std::vector<Case> cases = {
      {"last entry: the one before",
       [this] {
         open("A");
         open("B");
       },
       "media_B",
       "media_A",
       {"__timeline__", "media_A"}},
      {"with forward entries: the one taking its place",
       [this] {
         open("A");
         open("B");
         vm->stepPreviewHistory(-1);
       },
       "media_A",
       "media_B",
       {"__timeline__", "media_B"}},
      {"the only media tab", [this] { open("A"); }, "media_A", "__timeline__", {"__timeline__"}},
      {"the timeline tab is never closed",
       [this] { open("A"); },
       "__timeline__",
       "media_A",
       {"__timeline__", "media_A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vm->closeAllPreviewTabs();
    c.setup();
    vm->closePreviewTab(c.close);
    EXPECT_EQ(vm->activePreviewTabId(), c.active);
    EXPECT_EQ(vm->previewTabHistory(), c.history);
    EXPECT_LT(vm->previewTabHistoryIndex(), static_cast<int64_t>(vm->previewTabHistory().size()));
    EXPECT_EQ(engine->activatedTabs.back(), c.active);
  }
}

TEST_F(PreviewTabsTest, MediaTabLengthDropsTheFraction) {
  struct Case {
    double seconds;
    int64_t frames;
  };
  for (const Case& c : std::vector<Case>{{10.5, 315}, {10.01, 300}, {1e300, 0}}) {
    SCOPED_TRACE(c.seconds);
    items["A"]->setDuration(c.seconds);
    open("A");
    EXPECT_EQ(vm->activePreviewDurationFrames(), c.frames);
  }
  vm->setMediaAssets({});
  EXPECT_EQ(vm->activePreviewDurationFrames(), 0);
}

TEST_F(PreviewTabsTest, SourceSeeksClampToTheActiveTabsLength) {
  items["A"]->setDuration(10);  // 300 frames
  open("A", 5);
  vm->seekSourceToFrame(1000, PreviewSeekMode::interactive);
  EXPECT_EQ(vm->playheadState().sourceFrame(), 300);
  EXPECT_EQ(vm->sourcePlayheadFrame(), 5);
  vm->seekSourceToFrame(-4, PreviewSeekMode::exact);
  EXPECT_EQ(vm->sourcePlayheadFrame(), 0);
  EXPECT_EQ(engine->seeks.back(), std::make_pair(int64_t{0}, PreviewSeekMode::exact));
}

TEST_F(PreviewTabsTest, SelectingAMediaItemSelectsOnlyIt) {
  vm->setSelectedClipIds({"c"});
  vm->setSelectedFolderIds({"f"});
  vm->setSelectedTimelineIds({"t"});
  open("A");
  EXPECT_EQ(vm->selectedClipIds(), std::set<std::string>{"c"});  // opening a tab keeps the clip selection
  vm->selectMediaAsset(*items["B"], 3);
  EXPECT_TRUE(vm->selectedClipIds().empty());
  EXPECT_TRUE(vm->selectedFolderIds().empty());
  EXPECT_TRUE(vm->selectedTimelineIds().empty());
  EXPECT_EQ(vm->selectedMediaAssetIds(), std::set<std::string>{"B"});
  EXPECT_EQ(vm->mediaPanelShowMediaTabTick(), 1);
  vm->selectPreviewTab(T);
  EXPECT_TRUE(vm->selectedMediaAssetIds().empty());
}

}  // namespace
}  // namespace tremvalo::testing
