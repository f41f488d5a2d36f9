// Angle switching over a multicam group's program: cuts at the applied
// span, retargets with the sync kept, coverage clamps, layouts with their
// overlay clips, and through-edits joined again.
#include "engine/editor/EngineTestSupport.h"
#include "engine/editor/MulticamEngine.h"

namespace tremvalo::enginetest {
namespace {

using MulticamEngine::Entry;
using MulticamEngine::Outcome;

// The offset is in seconds. Clamps and skips quote the label, so member("B", 0) turns up in their
// expected values as cam-B.
MulticamSource::Member member(const std::string& ref, double offset) {
  MulticamSource::Member m;
  m.id = "member-" + ref;
  m.mediaRef = ref;
  m.angleLabel = "cam-" + ref;
  m.sync = {offset, 1.0, false};
  return m;
}

Clip groupClip(std::string id, const std::string& ref, int64_t start, int64_t duration, int64_t trimStart) {
  Clip c = clipAt(std::move(id), start, duration);
  c.mediaRef = ref;
  c.trimStartFrame = trimStart;
  c.multicamGroupId = "G";
  return c;
}

int64_t clipEnd(const Clip& c) { return c.startFrame + c.durationFrames; }

Track videoTrack(std::string id, std::vector<Clip> clips) {
  Track t = trackOf(std::move(id), std::move(clips));
  t.type = ClipType::video;
  return t;
}

// The slot a clip was placed in shows as its centre, and its crop's left
// inset marks that it went through placement.
MulticamEngine::SlotPlacement placeInSlot(const Clip&, const LayoutRect& r) {
  Transform t;
  t.centerX = r.x + r.w / 2;
  t.centerY = r.y + r.h / 2;
  t.width = r.w;
  t.height = r.h;
  // The inset is not zero, so a later match with Crop{} proves that a full-frame switch reset the
  // crop.
  return {t, Crop{0.125, 0, 0, 0}};
}

class MulticamEngineTest : public ::testing::Test {
 protected:
  MulticamEngineTest() {
    group.id = "G";
    group.name = "Stage";
    group.members = {member("A", 0), member("B", 0)};
  }
  // apply edits t in place and reports what it did in the Outcome. The fit callback answers
  // Transform{} for any clip. The consistency check covers the timeline after each switch, also
  // between the steps of a longer test.
  Outcome run(const std::vector<Entry>& entries, Timeline& t) {
    Outcome out = MulticamEngine::apply(entries, t, group, durations, [](const Clip&) { return Transform{}; },
                                        placeInSlot);
    expectConsistent(t);
    return out;
  }
  const MulticamSource::Member& m(size_t i) const { return group.members[i]; }

  MulticamSource group;
  MulticamEngine::SourceDurations durations{{"A", 3600}, {"B", 3600}};
};

// f1 shows A over 0..<100 and f2 shows B over 100..<300 from source frame 100. The switch to B
// cuts f1 at 50, and the new piece starts at source frame 50. After its 50 frames it reaches
// source frame 100, exactly where f2 begins, so the two join into 50 + 200 = 250 frames.
TEST_F(MulticamEngineTest, ASwitchCutsRetargetsAndJoinsWhatNowContinues) {
  Timeline t = timelineOf({videoTrack("P", {groupClip("f1", "A", 0, 100, 0), groupClip("f2", "B", 100, 200, 100)})});
  t.fps = 30;
  const Outcome out = run({{{50, 250}, {m(1)}, VideoLayout::full}}, t);
  const auto& clips = t.tracks[0].clips;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].id, "f1");
  EXPECT_EQ(std::make_pair(clips[0].startFrame, clips[0].durationFrames), std::make_pair(int64_t{0}, int64_t{50}));
  EXPECT_EQ(clips[0].mediaRef, "A");
  EXPECT_NE(clips[1].id, "f2") << "the cut piece took the second fragment in";
  EXPECT_EQ(clips[1].mediaRef, "B");
  EXPECT_EQ(std::make_pair(clips[1].startFrame, clips[1].durationFrames), std::make_pair(int64_t{50}, int64_t{250}));
  EXPECT_EQ(clips[1].trimStartFrame, 50);
  EXPECT_EQ(out.switched, 1);
  EXPECT_EQ(out.cutsMerged, 1);
  // The entry asks for 50..<250, but the applied span stops at 100, where the first fragment ends
  // and B was already showing.
  EXPECT_EQ(out.appliedRanges, (std::vector<FrameRange>{{50, 100}}));
  EXPECT_TRUE(out.skipped.empty());
  EXPECT_TRUE(out.clamped.empty());
}

TEST_F(MulticamEngineTest, SwitchingToTheAngleShownRejoinsThePieces) {
  Timeline t = timelineOf({videoTrack("P", {groupClip("f", "A", 0, 300, 0)})});
  // A continues across the cuts at 100 and 200, so both are joined again and f keeps its id. The
  // entry still counts as switched.
  const Outcome out = run({{{100, 200}, {m(0)}, VideoLayout::full}}, t);
  ASSERT_EQ(t.tracks[0].clips.size(), 1u);
  EXPECT_EQ(t.tracks[0].clips[0].id, "f");
  EXPECT_EQ(t.tracks[0].clips[0].durationFrames, 300);
  EXPECT_EQ(out.switched, 1);
  EXPECT_EQ(out.cutsMerged, 2);
}

TEST_F(MulticamEngineTest, EntriesWithNothingToSwitch) {
  Timeline t = timelineOf({videoTrack("P", {groupClip("f", "A", 0, 300, 0)})});
  const Timeline before = t;
  // An empty range gives a default Outcome without a skip, while a range past the clip's end at
  // 300 is reported as one. Neither may touch the timeline.
  EXPECT_EQ(run({{{100, 100}, {m(1)}, VideoLayout::full}}, t), Outcome{});
  const Outcome out = run({{{400, 500}, {m(1)}, VideoLayout::full}}, t);
  EXPECT_EQ(out.skipped, (std::vector<MulticamEngine::Skip>{{{400, 500}, "no multicam clip in this range"}}));
  EXPECT_EQ(t, before);
}

TEST_F(MulticamEngineTest, TheTargetsRecordingClampsOrSkipsTheSwitch) {
  struct Row {
    const char* what;
    double offset;                  // of B, seconds
    std::optional<double> length;   // of B's source
    FrameRange range;
    std::optional<MulticamEngine::Clamp> clamp;
    std::optional<MulticamEngine::Skip> skip;
    std::vector<std::pair<int64_t, std::string>> program;  // start, media
  };
  // At 30 fps B's offset of 5 seconds puts its first frame at 5 * 30 = 150, so 100..<200 shrinks
  // to 150..<200. With offset 0 and a length of 2 seconds B ends at frame 60, before the span
  // begins. The last row has the same late start, but the length is unknown, so the cut stays at
  // 100.
  const std::vector<Row> rows = {
      {"late start clamps", 5, 3600, {100, 200}, MulticamEngine::Clamp{{100, 200}, {150, 200}, "cam-B"}, std::nullopt,
       {{0, "A"}, {150, "B"}, {200, "A"}}},
      {"recording over before the span skips", 0, 2, {100, 200}, std::nullopt,
       MulticamEngine::Skip{{100, 200}, "cam-B wasn't recording here"}, {{0, "A"}}},
      {"an unknown length never clamps", 5, std::nullopt, {100, 200}, std::nullopt, std::nullopt,
       {{0, "A"}, {100, "B"}, {200, "A"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    group.members[1].sync.offsetSeconds = row.offset;
    // The fixture starts with an hour for B, so the entry has to go first; otherwise the row
    // without a length would run with a known one.
    durations.erase("B");
    if (row.length) durations["B"] = *row.length;
    Timeline t = timelineOf({videoTrack("P", {groupClip("f", "A", 0, 300, 0)})});
    t.fps = 30;
    const Outcome out = run({{row.range, {m(1)}, VideoLayout::full}}, t);
    EXPECT_EQ(out.clamped, row.clamp ? std::vector<MulticamEngine::Clamp>{*row.clamp} : std::vector<MulticamEngine::Clamp>{});
    EXPECT_EQ(out.skipped, row.skip ? std::vector<MulticamEngine::Skip>{*row.skip} : std::vector<MulticamEngine::Skip>{});
    std::vector<std::pair<int64_t, std::string>> program;
    for (const Clip& c : t.tracks[0].clips) program.emplace_back(c.startFrame, c.mediaRef);
    EXPECT_EQ(program, row.program);
  }
}

TEST_F(MulticamEngineTest, ALayoutPutsExtraAnglesOnOverlaysAndAFullSwitchTakesThemAway) {
  group.members.push_back(member("C", 0));
  durations["C"] = 3600;
  // A video lane above the program, free over 0..<100 but not over
  // 100..<150: the second layout's overlay there needs a new lane.
  Timeline t = timelineOf({videoTrack("Free", {clipAt("plain", 120, 10)}),
                           videoTrack("P", {groupClip("f", "A", 0, 300, 0)})});
  // The first angle listed stays on the program and the second goes on an overlay. The plain clip
  // starts at 120, so the overlay for 0..<100 fits on the existing lane and comes before it there.
  Outcome out = run({{{0, 100}, {m(0), m(1)}, VideoLayout::sideBySide}}, t);
  ASSERT_EQ(out.overlayClipIds.size(), 1u);
  ASSERT_EQ(t.tracks.size(), 2u);
  ASSERT_EQ(t.tracks[0].clips.size(), 2u);
  const Clip& overlay = t.tracks[0].clips[0];
  EXPECT_EQ(overlay.id, out.overlayClipIds[0]);
  EXPECT_EQ(overlay.mediaRef, "B");
  EXPECT_EQ(overlay.multicamGroupId, "G");
  EXPECT_EQ(overlay.transform.centerX, 0.75) << "the right slot";
  const Clip& piece = t.tracks[1].clips[0];
  EXPECT_EQ(piece.transform.centerX, 0.25) << "the program takes the left slot";

  // Now C takes the program and B the overlay. The plain clip at 120..<130 blocks the upper lane
  // for part of this span, and the inserted lane moves P from index 1 to 2.
  out = run({{{50, 150}, {m(2), m(1)}, VideoLayout::sideBySide}}, t);
  ASSERT_EQ(t.tracks.size(), 3u) << "a lane inserted directly above the program";
  EXPECT_TRUE(t.tracks[2].id == "P");
  EXPECT_EQ(t.tracks[1].clips.size(), 1u);
  EXPECT_TRUE(t.tracks[1].syncLocked);

  // Full frame over 25..<125: overlays inside go, those crossing the edges
  // keep their outside parts; the piece gets the fit and a zero crop.
  out = run({{{25, 125}, {m(0)}, VideoLayout::full}}, t);
  // Group clips are gathered lane by lane, hence the sort. The overlay that began at 0 now ends at
  // 25, and the one that ended at 150 now begins at 125.
  std::vector<std::pair<int64_t, int64_t>> left;
  for (size_t i = 0; i < 2; ++i)
    for (const Clip& c : t.tracks[i].clips)
      if (c.multicamGroupId) left.emplace_back(c.startFrame, clipEnd(c));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::pair<int64_t, int64_t>>{{0, 25}, {125, 150}}));
  for (const Clip& c : t.tracks[2].clips)
    if (c.startFrame >= 25 && clipEnd(c) <= 125) {
      EXPECT_EQ(c.transform, Transform{});
      EXPECT_EQ(c.crop, Crop{});
    }
}

TEST_F(MulticamEngineTest, AFullSwitchKeepsATransformTheUserChanged) {
  Clip f = groupClip("f", "A", 0, 300, 0);
  f.transform.width = 0.5;
  Timeline t = timelineOf({videoTrack("P", {f})});
  // The width was set on the clip itself and not by a slot placement, so the switch changes the
  // media and leaves the width alone, although the fit callback would offer Transform{}.
  run({{{0, 300}, {m(1)}, VideoLayout::full}}, t);
  EXPECT_EQ(t.tracks[0].clips[0].mediaRef, "B");
  EXPECT_EQ(t.tracks[0].clips[0].transform.width, 0.5);
}

TEST_F(MulticamEngineTest, ThroughEditsJoinOnlyWhereNothingVisibleChanges) {
  // Two clips that continue one another: a plays source frames 0..<50 and b goes on from 50. The
  // end trim and fade-out set here are on b, so a joined clip shows whether its tail came from
  // there.
  auto pair = [](const std::function<void(Clip&, Clip&)>& change) {
    Clip a = groupClip("a", "A", 0, 50, 0);
    Clip b = groupClip("b", "A", 50, 50, 50);
    b.trimEndFrame = 7;
    b.fadeOutFrames = 3;
    change(a, b);
    return Track{videoTrack("P", {a, b})};
  };
  struct Row {
    const char* what;
    std::function<void(Clip&, Clip&)> change;
    FrameRange within;
    int64_t joins;
  };
  // The cut lies at frame 50. An empty range at 50 still reaches it, while 51..<80 misses it. The
  // other rows would show a difference: a fade in the middle, a source that jumps from 50 to 60,
  // or a change of opacity.
  const std::vector<Row> rows = {
      {"plain continuation", [](Clip&, Clip&) {}, {50, 50}, 1},
      {"cut outside the range", [](Clip&, Clip&) {}, {51, 80}, 0},
      {"fade-out at the cut", [](Clip& a, Clip&) { a.fadeOutFrames = 5; }, {0, 100}, 0},
      {"fade-in at the cut", [](Clip&, Clip& b) { b.fadeInFrames = 5; }, {0, 100}, 0},
      {"source jumps", [](Clip&, Clip& b) { b.trimStartFrame = 60; }, {0, 100}, 0},
      {"another look", [](Clip&, Clip& b) { b.opacity = 0.5; }, {0, 100}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Track track = pair(row.change);
    // Joining edits the track in place and returns the number of joins. The joined clip keeps the
    // id of a and lasts 50 + 50 = 100 frames.
    EXPECT_EQ(MulticamEngine::joinThroughEdits(track, {row.within}, "G"), row.joins);
    if (row.joins == 1) {
      ASSERT_EQ(track.clips.size(), 1u);
      EXPECT_EQ(track.clips[0].id, "a");
      EXPECT_EQ(track.clips[0].durationFrames, 100);
      EXPECT_EQ(track.clips[0].trimEndFrame, 7);
      EXPECT_EQ(track.clips[0].fadeOutFrames, 3);
    }
  }
}

}  // namespace
}  // namespace tremvalo::enginetest
