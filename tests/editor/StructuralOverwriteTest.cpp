// Overwrite: clearing a region of a track, and moves that land on it.
#include "editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Spans = std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>>;

// (id, start, length, trim start, trim end) of every clip of a track, ids
// made before the test given as "new".
Spans spansOf(const Track& t, const std::set<std::string>& known) {
  Spans out;
  // Clips are listed in the order the track stores them, so comparing spans also checks that
  // order.
  for (const Clip& c : t.clips)
    out.emplace_back(known.contains(c.id) ? c.id : "new", c.startFrame, c.durationFrames, c.trimStartFrame,
                     c.trimEndFrame);
  return out;
}

class StructuralOverwriteTest : public StructuralTest {
 protected:
  const std::set<std::string> known{"A", "B", "C", "L", "M"};

  // Lays out three clips that touch, A 0-60, B 60-70 and C 70-100, above an empty video and an
  // empty audio track. Speed changes no timeline length here, just how many source frames a trim
  // is worth.
  void layout(double speed = 1) {
    Clip a = clipOf("A", ClipType::video, 0, 60), b = clipOf("B", ClipType::video, 60, 10),
         c = clipOf("C", ClipType::video, 70, 30);
    for (Clip* x : {&a, &b, &c}) x->speed = speed;
    setTracks(
        {trackOf("V", ClipType::video, {a, b, c}), trackOf("V2", ClipType::video), trackOf("AU", ClipType::audio)});
  }

  // Clears inside a swap, so the clearing is one step to check.
  void roundTripOrNothing(int64_t start, int64_t end, const std::set<std::string>& excluding) {
    auto edit = [&] {
      vm().withTimelineSwap("Clear", true, [&] { vm().clearRegion(0, start, end, false, excluding); });
    };
    // An empty or reversed region must leave no undo step, even though the swap around it names
    // one.
    if (start >= end) {
      expectNoStep(edit);
    } else {
      roundTrip(edit, "Clear");
    }
  }
};

// Clearing 50-80 takes 10 frames off A's end and 10 off C's head, and B goes entirely. Trims count
// source frames, so at speed 2 the same cut adds 20. Clearing 20-30 inside A leaves 0-20 with 40
// trimmed from the end and a new clip at 30 with 30 trimmed from the start.
TEST_F(StructuralOverwriteTest, ClearRegionTrimsSplitsAndRemovesWhatItCovers) {
  struct Row {
    const char* what;
    double speed;
    int64_t start, end;
    std::set<std::string> excluding;
    Spans expected;
  };
  const std::vector<Row> rows = {
      {"trim end, remove, trim start", 1, 50, 80, {}, {{"A", 0, 50, 0, 10}, {"C", 80, 20, 10, 0}}},
      {"the same at speed 2", 2, 50, 80, {}, {{"A", 0, 50, 0, 20}, {"C", 80, 20, 20, 0}}},
      {"an excluded clip stays", 1, 50, 80, {"B"}, {{"A", 0, 50, 0, 10}, {"B", 60, 10, 0, 0}, {"C", 80, 20, 10, 0}}},
      {"inside one clip: cut at both ends",
       1,
       20,
       30,
       {},
       {{"A", 0, 20, 0, 40}, {"new", 30, 30, 30, 0}, {"B", 60, 10, 0, 0}, {"C", 70, 30, 0, 0}}},
      {"reaching the clip's end is a trim, not a split",
       1,
       20,
       60,
       {},
       {{"A", 0, 20, 0, 40}, {"B", 60, 10, 0, 0}, {"C", 70, 30, 0, 0}}},
      {"an empty region", 1, 50, 50, {}, {{"A", 0, 60, 0, 0}, {"B", 60, 10, 0, 0}, {"C", 70, 30, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    layout(row.speed);
    roundTripOrNothing(row.start, row.end, row.excluding);
    EXPECT_EQ(spansOf(track(0), known), row.expected);
  }
  layout();
  // The layout has tracks 0 to 2, so index 3 must be ignored.
  expectNoStep([&] { vm().clearRegion(3, 0, 100, false, {}); });
}

TEST_F(StructuralOverwriteTest, ASplitInsideARegionCutsTheLinkedPartnerInThree) {
  Clip a = clipOf("L", ClipType::video, 0, 100), m = clipOf("M", ClipType::audio, 0, 100);
  a.linkGroupId = m.linkGroupId = "G";
  setTracks({trackOf("V", ClipType::video, {a}), trackOf("AU", ClipType::audio, {m})});
  // Only track 0 is cleared. The linked audio is cut at both 20 and 30 to match, but keeps its
  // middle piece, 10 frames with 20 trimmed before and 70 after.
  vm().withTimelineSwap("Clear", true, [&] { vm().clearRegion(0, 20, 30, false, {}); });
  EXPECT_EQ(spansOf(track(0), known), (Spans{{"L", 0, 20, 0, 80}, {"new", 30, 70, 30, 0}}));
  EXPECT_EQ(spansOf(track(1), known), (Spans{{"M", 0, 20, 0, 80}, {"new", 20, 10, 20, 70}, {"new", 30, 70, 30, 0}}));
  checkAll();
}

// All moving clips leave the track before any landing place is cleared. In the row with two clips,
// B lands on 70-80, where C still began; with C in place, clearing would cut 10 frames off its
// head. The step's name follows the number of moves asked for, not the number carried out.
TEST_F(StructuralOverwriteTest, MovesLiftEveryClipBeforeClearingAndLanding) {
  struct Row {
    const char* what;
    std::vector<EditorViewModel::ClipMove> moves;
    std::string name;
    Spans track0;
  };
  const std::vector<Row> rows = {
      {"into the middle of a neighbour",
       {{"B", 0, 40}},
       "Move Clip",
       {{"A", 0, 40, 0, 20}, {"B", 40, 10, 0, 0}, {"new", 50, 10, 50, 0}, {"C", 70, 30, 0, 0}}},
      {"two by the same offset land intact",
       {{"B", 0, 70}, {"C", 0, 80}},
       "Move Clips",
       {{"A", 0, 60, 0, 0}, {"B", 70, 10, 0, 0}, {"C", 80, 30, 0, 0}}},
      {"a negative frame lands at 0 over a clip's head",
       {{"C", 0, -12}},
       "Move Clip",
       {{"C", 0, 30, 0, 0}, {"A", 30, 30, 30, 0}, {"B", 60, 10, 0, 0}}},
      {"one of three skipped still counts as three",
       {{"B", 2, 0}, {"C", 0, 120}, {"nope", 0, 0}},
       "Move Clips",
       {{"A", 0, 60, 0, 0}, {"B", 60, 10, 0, 0}, {"C", 120, 30, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    layout();
    roundTrip([&] { vm().moveClips(row.moves); }, row.name);
    EXPECT_EQ(spansOf(track(0), known), row.track0);
  }
}

// D sits alone on the second video track, and 200 is beyond C's end at 100, so the move lands
// without trimming anything.
TEST_F(StructuralOverwriteTest, AMoveThatEmptiesATrackPrunesIt) {
  layout();
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips = {clipOf("D", ClipType::video, 0, 10)}; });
  roundTrip([&] { vm().moveClips({{"D", 0, 200}}); }, "Move Clip");
  EXPECT_EQ(active().tracks.size(), 1u) << "the emptied track and the empty audio track go";
  EXPECT_EQ(clip("D").startFrame, 200);
}

TEST_F(StructuralOverwriteTest, MovesOntoTheWrongKindOfTrackOrTearingAMulticamGroupChangeNothing) {
  layout();
  vm().mutateActiveTimeline([](Timeline& t) {
    t.tracks[2].clips = {clipOf("S", ClipType::audio, 0, 10)};
    // Puts B and C in one multicam group, so the two must keep their distance from each other and
    // their track.
    t.tracks[0].clips[1].multicamGroupId = "MC";
    t.tracks[0].clips[2].multicamGroupId = "MC";
  });
  MulticamSource group;
  group.id = "MC";
  group.name = "Interview";
  vm().setMulticamGroups({group});
  // Audio onto a video track is dropped silently, while the two multicam refusals below each beep
  // and show a toast.
  expectNoStep([&] { vm().moveClips({{"S", 0, 0}}); });
  EXPECT_EQ(beeps(), 0);

  expectNoStep([&] { vm().moveClips({{"B", 1, 60}}); });
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't move a multicam camera clip to another track \u2014 the group's program track stays fixed.");
  // A single frame is enough to be refused, because C would stay behind. Moving both by that same
  // frame, as the last step does, is allowed.
  expectNoStep([&] { vm().moveClips({{"B", 0, 61}}); });
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't move part of multicam group \"Interview\" \u2014 its clips stay in sync and move together.");
  EXPECT_EQ(beeps(), 2);
  roundTrip([&] { vm().moveClips({{"B", 0, 61}, {"C", 0, 71}}); }, "Move Clips");
}

}  // namespace
}  // namespace tremvalo::test
