// Splitting clips: the value halves and the session's split with link
// partners, as one undoable step.
#include "session/editor/StructuralFixture.h"

#include <functional>

namespace tremvalo::test {
namespace {

// Covers timeline frames 100 up to, not including, 150. The two fades add up to exactly the length
// of 50, and the trims differ, so a test can tell which side of a cut each value went to.
Clip sample(double speed = 1) {
  Clip c = clipOf("c", ClipType::video, 100, 50);
  c.speed = speed;
  c.trimStartFrame = 10;
  c.trimEndFrame = 5;
  c.fadeInFrames = 20;
  c.fadeOutFrames = 30;
  return c;
}

// The left half keeps the id, start, leading trim and fade-in; the right half gets a fresh id and
// keeps the trailing trim and fade-out. What the cut hides from one half is added to its trim at
// the cut, times the speed: at speed 2, a cut at 120 hides 30 timeline frames from the left, so
// its end trim is 5 + 60 = 65.
TEST(StructuralSplitValues, DividesLengthTrimsAndFades) {
  struct Row {
    const char* what;
    Clip clip;
    int64_t at;
    // Lengths and fades count timeline frames, trims count source frames. The two trims at the cut
    // are rounded separately: at speed 1.5 and d = 3, the right trim grows by 4.5, rounded to 5,
    // and the left by 47 x 1.5 = 70.5, rounded to 71.
    int64_t leftLength, leftTrimEnd, leftFadeIn;
    int64_t rightStart, rightLength, rightTrimStart, rightFadeOut;
  };
  Clip shortFades = sample();
  shortFades.fadeInFrames = 40;
  const std::vector<Row> rows = {
      {"speed 1", sample(), 120, 20, 35, 20, 120, 30, 30, 30},
      {"speed 2", sample(2), 120, 20, 65, 20, 120, 30, 50, 30},
      {"speed 1.5, d = 3: 4.5 rounds up", sample(1.5), 103, 3, 5 + 71, 3, 103, 47, 15, 30},
      {"fades beyond a half are cut to it", shortFades, 110, 10, 45, 10, 110, 40, 20, 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto halves = EditorViewModel::splitValues(row.clip, row.at);
    ASSERT_TRUE(halves);
    const auto& [left, right] = *halves;
    EXPECT_EQ(left.id, "c");
    EXPECT_NE(right.id, "c");
    EXPECT_EQ(left.startFrame, 100);
    EXPECT_EQ(left.durationFrames, row.leftLength);
    EXPECT_EQ(left.trimStartFrame, 10);
    EXPECT_EQ(left.trimEndFrame, row.leftTrimEnd);
    EXPECT_EQ(left.fadeInFrames, row.leftFadeIn);
    EXPECT_EQ(left.fadeOutFrames, 0);
    EXPECT_EQ(right.startFrame, row.rightStart);
    EXPECT_EQ(right.durationFrames, row.rightLength);
    EXPECT_EQ(right.trimStartFrame, row.rightTrimStart);
    EXPECT_EQ(right.trimEndFrame, 5);
    EXPECT_EQ(right.fadeInFrames, 0);
    EXPECT_EQ(right.fadeOutFrames, row.rightFadeOut);
  }
  // A cut on the start (100) or on the end (150) would leave a half with no frames, so both edges
  // count as outside.
  for (int64_t outside : {int64_t{99}, int64_t{100}, int64_t{150}, int64_t{151}})
    EXPECT_FALSE(EditorViewModel::splitValues(sample(), outside)) << outside;
}

// Keyframe frames count from the clip's start, so the cut at 110 is frame 10 here. Opacity falls
// from 1 to 0 over 40 frames and is 0.75 there; the right half's later keyframe moves from 40 to
// 30.
TEST(StructuralSplitValues, KeyframeTracksEndAndStartWithTheValueAtTheCut) {
  using K = Keyframe<double>;
  Clip c = sample();
  c.opacityTrack = KeyframeTrack<double>{{K{0, 1, Interpolation::linear}, K{40, 0, Interpolation::linear}}};
  c.rotationTrack = KeyframeTrack<double>{{K{0, 0, Interpolation::hold}, K{10, 90, Interpolation::linear}}};
  c.scaleTrack = KeyframeTrack<AnimPair>{};  // present, no keyframes
  auto halves = EditorViewModel::splitValues(c, 110);
  ASSERT_TRUE(halves);
  const auto& [left, right] = *halves;
  // The closing keyframe made for the left is smooth, while the right's opening one is linear,
  // like the segment that was cut.
  EXPECT_EQ(left.opacityTrack->keyframes,
            (std::vector<K>{K{0, 1, Interpolation::linear}, K{10, 0.75, Interpolation::smooth}}));
  EXPECT_EQ(right.opacityTrack->keyframes,
            (std::vector<K>{K{0, 0.75, Interpolation::linear}, K{30, 0, Interpolation::linear}}));
  // A keyframe exactly at the cut ends the left and starts the right.
  EXPECT_EQ(left.rotationTrack->keyframes,
            (std::vector<K>{K{0, 0, Interpolation::hold}, K{10, 90, Interpolation::linear}}));
  EXPECT_EQ(right.rotationTrack->keyframes, (std::vector<K>{K{0, 90, Interpolation::linear}}));
  // A track that is present but empty must stay present in both halves, and an absent one must
  // stay absent.
  EXPECT_EQ(left.scaleTrack, KeyframeTrack<AnimPair>{});
  EXPECT_EQ(right.scaleTrack, KeyframeTrack<AnimPair>{});
  EXPECT_FALSE(left.positionTrack);
  EXPECT_FALSE(right.positionTrack);
}

// The video clip c on track 0 and the audio clip a on track 2 share link group L and the same
// span, 100 to 150. Between them, x on track 1 spans 0 to 500 with no link, so it shows whether a
// split reaches too far.
class StructuralSplitTest : public StructuralTest {
 protected:
  StructuralSplitTest() {
    Clip v = sample();
    v.linkGroupId = "L";
    Clip a = clipOf("a", ClipType::audio, 100, 50);
    a.linkGroupId = "L";
    setTracks({trackOf("V", ClipType::video, {v}),
               trackOf("T", ClipType::video, {clipOf("x", ClipType::video, 0, 500)}),
               trackOf("A", ClipType::audio, {a})});
  }
};

TEST_F(StructuralSplitTest, LinkedPartnersSplitTogetherAndTheRightHalvesShareANewGroup) {
  std::vector<std::string> right;
  roundTrip([&] { right = vm().splitClip("c", 120); }, "Split Clip");
  ASSERT_EQ(right.size(), 2u);
  EXPECT_EQ(clip("c").linkGroupId, "L");
  EXPECT_EQ(clip("a").linkGroupId, "L");
  const Clip r0 = clip(right[0]), r1 = clip(right[1]);
  ASSERT_TRUE(r0.linkGroupId);
  // With L on the right halves too, all four pieces would be one link group.
  EXPECT_NE(*r0.linkGroupId, "L");
  EXPECT_EQ(r0.linkGroupId, r1.linkGroupId);
  EXPECT_EQ(track(0).clips.size(), 2u);
  EXPECT_EQ(track(2).clips.size(), 2u);
  EXPECT_EQ(track(1).clips.size(), 1u) << "an unlinked clip under the frame stays whole";
}

TEST_F(StructuralSplitTest, APartnerOutsideTheFrameStaysWholeAndTheRightHalfStillGetsAGroup) {
  // The partner now ends at 110, before the cut at 120.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[2].clips[0].durationFrames = 10; });
  std::vector<std::string> right;
  roundTrip([&] { right = vm().splitClip("c", 120); }, "Split Clip");
  ASSERT_EQ(right.size(), 1u);
  ASSERT_TRUE(clip(right[0]).linkGroupId);
  EXPECT_NE(*clip(right[0]).linkGroupId, "L");
  EXPECT_EQ(clip("a").durationFrames, 10);
}

TEST_F(StructuralSplitTest, SeveralPointsOnOneTrackAreOneStepNamedByThePointCount) {
  std::vector<std::string> right;
  // Points are pairs of track index and frame, and each sees the result of those before it. The
  // cut at 130 falls in the piece that 120 made; its repeat lands on an edge, and track 7 does not
  // exist.
  roundTrip([&] { right = vm().splitClips({{1, 120}, {1, 130}, {1, 130}, {7, 50}}); }, "Split Clips");
  ASSERT_EQ(right.size(), 2u) << "a repeated point finds nothing spanning it";
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const Clip& c : track(1).clips) spans.emplace_back(c.startFrame, c.durationFrames);
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{{0, 120}, {120, 10}, {130, 370}}));
}

TEST_F(StructuralSplitTest, FramesOnAClipsEdgesOrUnknownIdsSplitNothing) {
  expectNoStep([&] {
    EXPECT_TRUE(vm().splitClip("c", 100).empty());
    EXPECT_TRUE(vm().splitClip("c", 150).empty());
    EXPECT_TRUE(vm().splitClip("nope", 120).empty());
    // The tracks are 0 to 2, so these indexes lie just outside either end.
    EXPECT_TRUE(vm().splitClips({{-1, 120}, {3, 120}}).empty());
  });
}

TEST_F(StructuralSplitTest, SplitAtPlayheadMakesOneStepPerSelectedClip) {
  expectNoStep([&] { vm().splitAtPlayhead(); });
  vm().setCurrentFrame(120);
  vm().setSelectedClipIds({"c", "a", "x"});
  const int before = steps();
  // Whichever of c and a comes first cuts both, which puts frame 120 on the edge of the other when
  // its turn comes.
  command([&] { vm().splitAtPlayhead(); });
  // c and its partner a split once together; x is its own step.
  EXPECT_EQ(steps() - before, 2);
  EXPECT_EQ(undoName(), "Split Clip");
  EXPECT_EQ(track(0).clips.size(), 2u);
  EXPECT_EQ(track(1).clips.size(), 2u);
  EXPECT_EQ(track(2).clips.size(), 2u);
  // Left halves keep their ids, so the selection still names them; the new right halves are not
  // added.
  EXPECT_EQ(vm().selectedClipIds(), (std::set<std::string>{"c", "a", "x"}));
  checkAll();
  // One undo gives back the last split alone.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(track(0).clips.size(), 2u);
  // This relies on x being split last.
  EXPECT_EQ(track(1).clips.size(), 1u);
  EXPECT_EQ(undoName(), "Split Clip");
  checkAll();
}

TEST_F(StructuralSplitTest, ListenersHearOfEachStepOnceWithTheWholeStepInPlace) {
  // A split writes the timeline for each half of each partner and for the
  // new links; its listeners (every panel walks the timeline on it) hear
  // of it once, already whole, and the revision still moves on.
  struct Row {
    const char* what;
    std::function<void()> run;
  };
  // The rows run in order on one timeline: the undo needs the split before it, and the redo needs
  // that undo.
  const std::vector<Row> rows = {
      {"split of a linked clip", [&] { vm().splitClip("c", 120); }},
      {"its undo", [&] { undo().undo(); }},
      {"its redo", [&] { undo().redo(); }},
      {"a split inside another edit",
       [&] { vm().withTimelineSwap("Outer Edit", true, [&] { vm().splitClip("x", 300); }); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Its connections end with it at the close of each row, so no row counts another's signals.
    QObject listener;
    std::vector<std::string> heard;
    int revisions = 0;
    // Takes a snapshot at the moment of the signal, which is compared below with the finished
    // timeline.
    QObject::connect(&vm(), &EditorViewModel::timelinesChanged, &listener, [&] { heard.push_back(json()); });
    QObject::connect(&vm(), &EditorViewModel::timelineRenderRevisionChanged, &listener, [&] { ++revisions; });
    const int64_t revision = vm().timelineRenderRevision();
    const std::string before = json();
    command(row.run);
    ASSERT_NE(json(), before);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], json()) << "heard before the step was whole";
    EXPECT_EQ(revisions, 1);
    EXPECT_GT(vm().timelineRenderRevision(), revision);
  }
  EXPECT_EQ(track(1).clips.size(), 2u);
  checkAll();
}

TEST_F(StructuralSplitTest, InsideAnotherEditItRecordsNothingAndLeavesThePreviousNameAlone) {
  // Leaves a named step on the stack, so the last check can see whether the nested split renamed
  // it.
  command([&] { vm().commitClipProperty("x", [](Clip& c) { c.opacity = 0.5; }); });
  const int before = steps();
  command([&] { vm().withTimelineSwap("Outer Edit", true, [&] { vm().splitClip("c", 120); }); });
  EXPECT_EQ(steps() - before, 1);
  EXPECT_EQ(undoName(), "Outer Edit");
  // Undoing the outer edit takes the nested split with it.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(undoName(), "Change Clip Property");
}

}  // namespace
}  // namespace tremvalo::test
