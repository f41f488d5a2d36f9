// Media panel keys: arrow-key moves over the grid, selection by key,
// renaming with undo, and the drag payload readers.
#include "session/editor/library/LibraryFixture.h"

namespace tremvalo::test {
namespace {

using Direction = EditorViewModel::MediaSelectionDirection;

class MediaPanelTest : public LibraryTest {
 protected:
  MediaPanelTest() {
    for (const char* id : {"A", "B", "C", "D", "E", "F"}) asset(id, ClipType::video);
    vm_.setMediaPanelOrderedItemIds({"A", "B", "C", "D", "E", "F"});
    vm_.setMediaPanelColumnCount(3);
  }
  std::set<std::string> selected() const { return vm_.selectedMediaAssetIds(); }
};

TEST_F(MediaPanelTest, ArrowKeysWalkTheGridAndStopAtItsEdges) {
  struct Row {
    std::set<std::string> from;
    Direction direction;
    std::set<std::string> to;
  };
  const std::vector<Row> rows = {
      {{"C"}, Direction::down, {"F"}},   {{"F"}, Direction::down, {"F"}},   {{"F"}, Direction::up, {"C"}},
      {{"C"}, Direction::up, {"A"}},     {{"A"}, Direction::left, {"A"}},   {{"F"}, Direction::right, {"F"}},
      {{"E"}, Direction::down, {"F"}},   {{"A", "E"}, Direction::right, {"F"}},
      {{}, Direction::up, {"F"}},        {{}, Direction::left, {"F"}},      {{}, Direction::down, {"A"}},
      {{}, Direction::right, {"A"}},
  };
  for (const Row& row : rows) {
    vm().setSelectedMediaAssetIds(row.from);
    vm().moveMediaSelection(row.direction);
    EXPECT_EQ(selected(), row.to) << "from " << (row.from.empty() ? "-" : *row.from.rbegin()) << " dir "
                                  << static_cast<int>(row.direction);
  }
  vm().setMediaPanelColumnCount(0);
  vm().setSelectedMediaAssetIds({"B"});
  vm().moveMediaSelection(Direction::down);
  EXPECT_EQ(selected(), std::set<std::string>{"C"}) << "no columns moves by one";
  EXPECT_EQ(vm().mediaPanelScrollTarget(), "C");
}

TEST_F(MediaPanelTest, KeysSelectOneKindAndIgnoreWhatIsGone) {
  const std::string folder = vm().createFolder("F", std::nullopt);
  const std::string timelineId = vm().timelines()[0].id;
  vm().setSelectedMediaAssetIds({"A"});
  vm().selectMediaPanelItem("folder-" + folder);
  EXPECT_EQ(vm().selectedFolderIds(), std::set<std::string>{folder});
  EXPECT_TRUE(selected().empty());
  vm().selectMediaPanelItem("timeline-" + timelineId);
  EXPECT_EQ(vm().selectedTimelineIds(), std::set<std::string>{timelineId});
  EXPECT_TRUE(vm().selectedFolderIds().empty());
  for (const std::string key : {"folder-gone", "timeline-gone", "gone"}) vm().selectMediaPanelItem(key);
  EXPECT_EQ(vm().selectedTimelineIds(), std::set<std::string>{timelineId});
  EXPECT_EQ(vm().mediaPanelScrollTarget(), "timeline-" + timelineId);
}

TEST_F(MediaPanelTest, RenamingUndoesOnAssetAndEntry) {
  vm().renameMediaAsset("B", "Beach");
  settle();
  EXPECT_EQ(undoName(), "Rename Asset");
  EXPECT_EQ(vm().mediaManifest().entries[1].name, "Beach");
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().mediaAssets()[1]->name(), "Asset B");
  EXPECT_EQ(vm().mediaManifest().entries[1].name, "Asset B");
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(vm().mediaAssets()[1]->name(), "Beach");
}

TEST_F(MediaPanelTest, PayloadsKeepOrderAndOnlyFiniteSegments) {
  const std::string timelineId = vm().timelines()[0].id;
  const std::string payload =
      "tremvalo-asset://A\n\ntremvalo-asset://A#1.500-3.250\n tremvalo-asset://B\nTREMVALO-ASSET://C\n"
      "tremvalo-folder://X\ntremvalo-timeline://" +
      timelineId + "\ntremvalo-timeline://deleted\ntremvalo-asset://ghost";
  const auto assets = vm().assetsFromDragPayload(payload);
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(assets[0], assets[1]);
  EXPECT_EQ(vm().timelineIdsFromDragPayload(payload), std::vector<std::string>{timelineId});
  EXPECT_EQ(vm().segmentsFromDragPayload(payload), (EditorViewModel::SourceSegments{{"A", {1.5, 3.25}}}));

  struct Row {
    std::string suffix;
    std::optional<SourceSegment> segment;
  };
  const std::vector<Row> rows = {
      {"#-1.000-2.000", std::nullopt}, {"#3.000-3.000", std::nullopt}, {"#4.000-2.000", std::nullopt},
      {"#abc-2.000", std::nullopt},    {"#0-inf", std::nullopt},       {"#nan-1", std::nullopt},
      {"#0-1e999", std::nullopt},      {"#1-9", SourceSegment{1, 5}},  {"#6-9", std::nullopt},
      {"#0.5-2", SourceSegment{0.5, 2}},
  };
  for (const Row& row : rows) {
    const auto segments = vm().segmentsFromDragPayload("tremvalo-asset://B" + row.suffix);
    EXPECT_EQ(segments.contains("B") ? std::optional(segments.at("B")) : std::nullopt, row.segment) << row.suffix;
    EXPECT_EQ(vm().assetsFromDragPayload("tremvalo-asset://B" + row.suffix).size(), 1u);
  }
  EXPECT_EQ(vm().segmentsFromDragPayload("tremvalo-asset://B#1-2\ntremvalo-asset://B#3-4").at("B"),
            (SourceSegment{3, 4}))
      << "the later line wins";
}

}  // namespace
}  // namespace tremvalo::test
