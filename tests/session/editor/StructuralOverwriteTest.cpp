// Overwrite: clearing a region of a track, and moves that land on it;
// and every edit that moves a clip's edges while its content stays in
// place (clears, trims to the playhead, hand trims).
#include <algorithm>
#include <cmath>
#include <functional>

#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Spans = std::vector<std::tuple<std::string, int64_t, int64_t, int64_t, int64_t>>;

// (id, start, length, trim start, trim end) of every clip of a track, ids
// made before the test given as "new".
Spans spansOf(const Track& t, const std::set<std::string>& known) {
  Spans out;
  for (const Clip& c : t.clips)
    out.emplace_back(known.contains(c.id) ? c.id : "new", c.startFrame, c.durationFrames, c.trimStartFrame,
                     c.trimEndFrame);
  return out;
}

// What a clip shows at a timeline frame: the source frame, opacity with
// its fades, transform, crop and volume, and each blur region in force
// with its rectangle.
struct Look {
  // A flat list in a fixed order, followed by four numbers for each active blur region. The region
  // ids are kept apart so that a missing region is reported as such and not as a shifted value.
  std::vector<double> values;
  std::vector<std::string> blurIds;
};

// With `fade` given, the opacity is the clip's keyframed or static one
// seen through that fade ramp instead of its own.
Look lookAt(const Clip& c, int64_t frame, std::optional<double> fade = std::nullopt) {
  // Some calls below take the timeline frame and others this clip-relative one. After the start
  // edge moves, the same timeline frame has a different relative frame, so stored keyframes have
  // to shift for the look to stay.
  const int64_t rel = frame - c.startFrame;
  const Transform t = c.transformAt(frame);
  const Crop crop = c.cropTrack ? c.cropTrack->sample(rel, c.crop) : c.crop;
  // Opacity as read from the clip includes its fades. The copy has them set to zero, which leaves
  // the keyframed or static value alone, ready to be multiplied by the given ramp.
  Clip bare = c;
  bare.fadeInFrames = bare.fadeOutFrames = 0;
  Look look;
  // The first value is the source frame, trim start plus speed times the relative frame. For the
  // clip from animated() at frame 130 it is 6 + 2 * 30 = 66, so cutting 30 frames off its head
  // must leave a trim start of 66.
  look.values = {static_cast<double>(c.trimStartFrame) + c.speed * static_cast<double>(rel),
                 fade ? bare.opacityAt(frame) * *fade : c.opacityAt(frame),
                 t.centerX,
                 t.centerY,
                 t.width,
                 t.height,
                 t.rotation,
                 crop.left,
                 crop.top,
                 crop.right,
                 crop.bottom,
                 c.volumeTrack ? c.volumeTrack->sample(rel, 0.0) : 0.0};
  for (const BlurRegion& r : c.blurRegions.value_or(std::vector<BlurRegion>{})) {
    // Inactive regions are skipped, so an edit may keep or drop a region that no longer shows
    // without a difference here.
    if (!r.isActive(rel)) continue;
    const RegionRect q = r.rectAt(rel);
    look.blurIds.push_back(r.id);
    look.values.insert(look.values.end(), {q.x, q.y, q.w, q.h});
  }
  return look;
}

// Fades stay at the edges: `now` is compared with `before` seen through
// the fade ramp of `now`.
::testing::AssertionResult sameLook(const Clip& now, const Clip& before, int64_t frame) {
  // Fades belong to the clip's edges and move with them, so they cannot match the old clip. The
  // old clip is therefore read under the new clip's ramp, which leaves everything else comparable.
  const Look a = lookAt(now, frame), b = lookAt(before, frame, now.fadeMultiplier(frame));
  if (a.blurIds != b.blurIds) return ::testing::AssertionFailure() << "blur regions differ at frame " << frame;
  // Has to come before the loop, which reads both lists by the same index.
  if (a.values.size() != b.values.size()) return ::testing::AssertionFailure() << "frame " << frame;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (std::abs(a.values[i] - b.values[i]) > 1e-9)
      return ::testing::AssertionFailure() << "value " << i << " at frame " << frame << " is " << a.values[i]
                                           << ", was " << b.values[i];
  return ::testing::AssertionSuccess();
}

// A text clip at 100-199, speed 2, with fades, every keyframe track
// (linear, clip-relative frames), blur regions (one ending at 25, one
// keyed over 10-89) and word timings.
Clip animated() {
  using KD = Keyframe<double>;
  using KP = Keyframe<AnimPair>;
  using KC = Keyframe<Crop>;
  using KR = Keyframe<RegionRect>;
  constexpr auto lin = Interpolation::linear;
  // A text clip with a trim start and a speed other than 1, so that mixing up timeline frames with
  // source frames gives a wrong number instead of passing by luck.
  Clip k = clipOf("K", ClipType::text, 100, 100);
  k.textContent = "one two three";
  k.wordTimings = std::vector<WordTiming>{{"one", 0, 20}, {"two", 20, 50}, {"three", 50, 100}};
  k.speed = 2;
  k.trimStartFrame = 6;
  k.fadeInFrames = 20;
  k.fadeOutFrames = 10;
  k.opacityTrack = KeyframeTrack<double>{{KD{0, 1, lin}, KD{10, 0.2, lin}}};
  // A cut at 30 falls a quarter of the way between the keys at 20 and 60, where the position is
  // (0.1, 0.05). The clip that remains must show that value at its new first frame, so dropping
  // the key at 20 without a replacement would be noticed.
  k.positionTrack = KeyframeTrack<AnimPair>{{KP{20, {0, 0}, lin}, KP{60, {0.4, 0.2}, lin}}};
  k.scaleTrack = KeyframeTrack<AnimPair>{{KP{50, {1, 1}, lin}, KP{80, {0.5, 0.25}, lin}}};
  k.rotationTrack = KeyframeTrack<double>{{KD{0, 0, lin}, KD{100, 90, lin}}};
  k.cropTrack = KeyframeTrack<Crop>{{KC{30, {0.1, 0, 0, 0}, lin}, KC{70, {0.2, 0.1, 0, 0.3}, lin}}};
  k.volumeTrack = KeyframeTrack<double>{{KD{10, -6, lin}, KD{40, 0, lin}}};
  BlurRegion early = BlurRegion::drawn(BlurRegion::Shape::rectangle, {0.1, 0.1, 0.2, 0.2});
  early.id = "early";
  // The region ends before frame 30, so nothing of it is left when the head is cut off there.
  early.endOffset = 25;
  BlurRegion keyed = BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.5, 0.5, 0.1, 0.1});
  keyed.id = "keyed";
  keyed.startOffset = 10;
  keyed.endOffset = 90;
  keyed.rectTrack = KeyframeTrack<RegionRect>{{KR{15, {0.1, 0.2, 0.3, 0.3}, lin}, KR{45, {0.6, 0.5, 0.2, 0.1}, lin}}};
  k.blurRegions = std::vector<BlurRegion>{early, keyed};
  return k;
}

class StructuralOverwriteTest : public StructuralTest {
 protected:
  const std::set<std::string> known{"A", "B", "C", "L", "M"};

  // Three clips lie end to end at 0-60, 60-70 and 70-100, with an empty video track and an empty
  // audio track after them. All trims start at 0, so a trim seen in a result was made by the edit.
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
    // An empty region must leave no undo step, even though the call is wrapped in a swap that
    // could record one.
    if (start >= end) {
      expectNoStep(edit);
    } else {
      roundTrip(edit, "Clear");
    }
  }
};

TEST_F(StructuralOverwriteTest, ClearRegionTrimsSplitsAndRemovesWhatItCovers) {
  struct Row {
    const char* what;
    double speed;
    int64_t start, end;
    std::set<std::string> excluding;
    Spans expected;
  };
  // Trims count source frames, so they scale with speed: clearing 50-80 takes 10 timeline frames
  // off A, which is a trim of 10 at speed 1 and 20 at speed 2. In the split row A keeps 0-20 with
  // 60 - 20 = 40 trimmed at its end, and the new piece starts at 30 with a trim start of 30.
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
  // The layout has tracks 0 to 2, so index 3 names no track and the call has to do nothing.
  expectNoStep([&] { vm().clearRegion(3, 0, 100, false, {}); });
}

TEST_F(StructuralOverwriteTest, WhatRemainsOfAClipWhoseEdgesMovedLooksAsItDidAtEveryFrame) {
  // A piece left on the track: its span, its fades (kept at its edges,
  // clamped into its length) and its word timings.
  struct Piece {
    // The defaulted comparison covers every field, word timings included, so whole lists of pieces
    // can be compared at once.
    int64_t start, length, fadeIn, fadeOut;
    std::vector<WordTiming> words;
    bool operator==(const Piece&) const = default;
  };
  struct Row {
    const char* what;
    std::function<void(EditorViewModel&)> edit;
    std::string name;
    // The range is half-open and in timeline frames. Equal values mean that nothing was cleared.
    int64_t clearedStart, clearedEnd;
    std::vector<Piece> pieces;
  };
  // Returns the edit as a function that runs later, so the frames are captured by value. The
  // parameters are gone by the time it is called.
  const auto clear = [](int64_t start, int64_t end) {
    return [start, end](EditorViewModel& vm) {
      vm.withTimelineSwap("Clear", true, [&] { vm.clearRegion(0, start, end, false, {}); });
    };
  };
  // These commands take no clip and no frame: they work from the selection and the playhead, so
  // both are set first.
  const auto toPlayhead = [](EditorViewModel::TrimEdge edge, int64_t frame) {
    return [edge, frame](EditorViewModel& vm) {
      vm.setSelectedClipIds({"K"});
      vm.setCurrentFrame(frame);
      edge == EditorViewModel::TrimEdge::start ? vm.trimStartToPlayhead() : vm.trimEndToPlayhead();
    };
  };
  // The delta is the movement of the edge along the timeline. A positive one at the start and a
  // negative one at the end shorten the clip, and a negative one at the start lengthens it.
  const auto byHand = [](EditorViewModel::TrimEdge edge, int64_t delta) {
    return [edge, delta](EditorViewModel& vm) { vm.commitTrim("K", edge, delta, false); };
  };
  using Edge = EditorViewModel::TrimEdge;
  const std::vector<WordTiming> words{{"one", 0, 20}, {"two", 20, 50}, {"three", 50, 100}};
  // 70 of the 100 frames stay: the words stretch by 0.7.
  const std::vector<WordTiming> squeezed{{"one", 0, 14}, {"two", 14, 35}, {"three", 35, 70}};
  const Piece head{130, 70, 20, 10, squeezed};
  const Piece tail{100, 70, 20, 10, squeezed};
  // Cuts at 30 (head) and 70 (tail) fall before, between and after the
  // keyframes of the tracks, and cut the early blur region away.
  const std::vector<Row> rows = {
      {"the head cleared", clear(80, 130), "Clear", 80, 130, {head}},
      {"a moved clip landing over the head", [](EditorViewModel& vm) { vm.moveClips({{"X", 0, 90}}); }, "Move Clip",
       90, 130, {head}},
      {"the start trimmed to the playhead", toPlayhead(Edge::start, 130), "Trim Clip", 100, 130, {head}},
      {"the start edge trimmed by hand", byHand(Edge::start, 30), "Trim Clip", 100, 130, {head}},
      {"the tail cleared", clear(170, 260), "Clear", 170, 260, {tail}},
      {"the end trimmed to the playhead", toPlayhead(Edge::end, 170), "Trim Clip", 170, 200, {tail}},
      {"the end edge trimmed by hand", byHand(Edge::end, -30), "Trim Clip", 170, 200, {tail}},
      // Split pieces: the inner fades go, the word timings are copied.
      {"the middle cleared", clear(120, 150), "Clear", 120, 150, {{100, 20, 20, 0, words}, {150, 50, 0, 10, words}}},
      {"the start edge pulled out by hand",
       byHand(Edge::start, -10),
       "Trim Clip",
       0,
       0,
       {{90, 110, 20, 10, {{"one", 0, 22}, {"two", 22, 55}, {"three", 55, 110}}}}},
  };
  // Kept as the untouched reference. Each row puts a copy of it on the timeline, and pieces are
  // recognised by its media ref, since a split gives the new piece another id.
  const Clip before = animated();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    setTracks({trackOf("V", ClipType::video, {before}),
               trackOf("V2", ClipType::video, {clipOf("X", ClipType::video, 0, 40)})});
    vm().setSelectedClipIds({});
    roundTrip([&] { row.edit(vm()); }, row.name);
    const auto& clips = track(0).clips;
    std::vector<Piece> pieces;
    // The filter leaves out X, which in the row with the moved clip lands on the same track at
    // 90-130.
    for (const Clip& c : clips)
      if (c.mediaRef == before.mediaRef)
        pieces.push_back({c.startFrame, c.durationFrames, c.fadeInFrames, c.fadeOutFrames, *c.wordTimings});
    EXPECT_EQ(pieces, row.pieces);
    // Runs over the original 100 frames only, so the 10 frames gained by pulling the start out are
    // not compared. For the old frames to match in that row, the trim start has to become 6 - 2 *
    // 10 = -14.
    for (int64_t f = before.startFrame; f < before.startFrame + before.durationFrames; ++f) {
      auto piece = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) {
        return c.mediaRef == before.mediaRef && c.startFrame <= f && f < c.startFrame + c.durationFrames;
      });
      const bool cleared = row.clearedStart <= f && f < row.clearedEnd;
      // Works in both directions: a cleared frame that still shows the clip fails, and so does a
      // kept frame that lost it. As a fatal check it also keeps the code below from using an end
      // iterator.
      ASSERT_EQ(piece == clips.end(), cleared) << "frame " << f;
      // There is no piece to look at on a cleared frame, so the iterator must not be dereferenced.
      if (cleared) continue;
      const auto same = sameLook(*piece, before, f);
      EXPECT_TRUE(same);
      if (!same) break;  // the first frame that differs says enough
    }
  }
}

TEST_F(StructuralOverwriteTest, AClearOutsideAnotherEditIsOneStepPerPieceItCuts) {
  layout();
  const std::string before = json();
  const int stepsBefore = steps();
  // Trim A's end, remove B, trim C's start.
  command([&] { vm().clearRegion(0, 50, 80, false, {}); });
  const std::string after = json();
  EXPECT_EQ(steps() - stepsBefore, 3);
  const std::vector<std::string> names{"Trim Clip", "Remove Clip", "Trim Clip"};
  // Counts down from 2 to 0, since undo meets the steps in reverse. The test and the decrement are
  // one expression because an unsigned index cannot go below zero.
  for (size_t i = names.size(); i-- > 0;) {
    EXPECT_EQ(undoName(), names[i]);
    ASSERT_TRUE(undo().undo());
    checkAll();
    // One undo gives back the last piece only.
    if (i == 2) EXPECT_EQ((std::vector<bool>{has("B"), clip("C").startFrame == 70}), (std::vector<bool>{false, true}));
  }
  EXPECT_EQ(json(), before);
  // Replays all three steps, so the comparison below covers the complete edit and not just its
  // last piece.
  for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(undo().redo());
  EXPECT_EQ(json(), after);
}

TEST_F(StructuralOverwriteTest, ASplitInsideARegionCutsTheLinkedPartnerInThree) {
  Clip a = clipOf("L", ClipType::video, 0, 100), m = clipOf("M", ClipType::audio, 0, 100);
  a.linkGroupId = m.linkGroupId = "G";
  setTracks({trackOf("V", ClipType::video, {a}), trackOf("AU", ClipType::audio, {m})});
  vm().withTimelineSwap("Clear", true, [&] { vm().clearRegion(0, 20, 30, false, {}); });
  EXPECT_EQ(spansOf(track(0), known), (Spans{{"L", 0, 20, 0, 80}, {"new", 30, 70, 30, 0}}));
  // The region is cleared on the video track alone, so the audio loses nothing. It is still cut at
  // 20 and at 30, because each split of a clip splits its linked partner. The middle piece, 20-30,
  // has 20 frames trimmed before it and 70 after.
  EXPECT_EQ(spansOf(track(1), known), (Spans{{"M", 0, 20, 0, 80}, {"new", 20, 10, 20, 70}, {"new", 30, 70, 30, 0}}));
  checkAll();
}

TEST_F(StructuralOverwriteTest, MovesLiftEveryClipBeforeClearingAndLanding) {
  struct Row {
    const char* what;
    std::vector<EditorViewModel::ClipMove> moves;
    std::string name;
    Spans track0;
  };
  // In the second row B lands on 70-80, where C was. If C were still there, its head would be cut
  // before it moved, so all moving clips are lifted first. In the third row -12 becomes 0, and the
  // 30 frames of C cover the first half of A. In the last row B is aimed at the audio track and
  // "nope" does not exist, yet the plural name follows the number of moves asked for.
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

TEST_F(StructuralOverwriteTest, AMoveThatEmptiesATrackPrunesIt) {
  layout();
  // Puts a clip on the second video track, so the move below is what leaves that track empty.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips = {clipOf("D", ClipType::video, 0, 10)}; });
  roundTrip([&] { vm().moveClips({{"D", 0, 200}}); }, "Move Clip");
  EXPECT_EQ(active().tracks.size(), 1u) << "the emptied track and the empty audio track go";
  EXPECT_EQ(clip("D").startFrame, 200);
}

TEST_F(StructuralOverwriteTest, MovesOntoTheWrongKindOfTrackOrTearingAMulticamGroupChangeNothing) {
  layout();
  vm().mutateActiveTimeline([](Timeline& t) {
    t.tracks[2].clips = {clipOf("S", ClipType::audio, 0, 10)};
    t.tracks[0].clips[1].multicamGroupId = "MC";
    t.tracks[0].clips[2].multicamGroupId = "MC";
  });
  MulticamSource group;
  // The record has no members, as the id and the name are enough here: the id ties it to the two
  // stamped clips and the name appears in the refusal.
  group.id = "MC";
  group.name = "Interview";
  vm().setMulticamGroups({group});
  expectNoStep([&] { vm().moveClips({{"S", 0, 0}}); });
  // A move to the wrong kind of track is dropped silently, while the multicam refusals below both
  // beep and show a reason.
  EXPECT_EQ(beeps(), 0);

  expectNoStep([&] { vm().moveClips({{"B", 1, 60}}); });
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't move a multicam camera clip to another track \u2014 the group's program track stays fixed.");
  // B would move by one frame without C, which would put the two out of step with each other even
  // though the track stays the same.
  expectNoStep([&] { vm().moveClips({{"B", 0, 61}}); });
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't move part of multicam group \"Interview\" \u2014 its clips stay in sync and move together.");
  // One beep for each of the two multicam refusals.
  EXPECT_EQ(beeps(), 2);
  // With both clips of the group moved by the same single frame they stay in step, so the move is
  // allowed.
  roundTrip([&] { vm().moveClips({{"B", 0, 61}, {"C", 0, 71}}); }, "Move Clips");
}

}  // namespace
}  // namespace tremvalo::test
