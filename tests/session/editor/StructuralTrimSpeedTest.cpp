// Trims (new source trims, and the bracket commands to the playhead) and
// speed changes with the ripple of the clips abutting the retimed clip.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using Span = std::pair<int64_t, int64_t>;

std::vector<Span> spansOf(const Track& t) {
  std::vector<Span> out;
  for (const Clip& c : t.clips) out.emplace_back(c.startFrame, c.durationFrames);
  return out;
}

class StructuralTrimTest : public StructuralTest {
 protected:
  void one(double speed) {
    Clip c = clipOf("c", ClipType::video, 100, 100);
    c.speed = speed;
    setTracks(
        {trackOf("V", ClipType::video, {c}), trackOf("W", ClipType::video, {clipOf("w", ClipType::video, 0, 500)})});
  }
};

TEST_F(StructuralTrimTest, TrimToThePlayheadCutsTheSelectedClipsBack) {
  struct Row {
    const char* what;
    double speed;
    int64_t playhead;
    bool start;
    int64_t newStart, newLength, trimStart, trimEnd;
  };
  const std::vector<Row> rows = {
      {"start at speed 1", 1, 130, true, 130, 70, 30, 0},
      {"end at speed 1", 1, 130, false, 100, 30, 0, 70},
      {"start at speed 2", 2, 130, true, 130, 70, 60, 0},
      {"start at speed 0.5 lands a frame past the playhead", 0.5, 103, true, 104, 96, 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    one(row.speed);
    vm().setSelectedClipIds({"c"});
    vm().setCurrentFrame(row.playhead);
    roundTrip([&] { row.start ? vm().trimStartToPlayhead() : vm().trimEndToPlayhead(); }, "Trim Clip");
    const Clip c = clip("c");
    EXPECT_EQ((std::vector<int64_t>{c.startFrame, c.durationFrames, c.trimStartFrame, c.trimEndFrame}),
              (std::vector<int64_t>{row.newStart, row.newLength, row.trimStart, row.trimEnd}));
  }
}

TEST_F(StructuralTrimTest, APlayheadOnAnEdgeOrAResultBelowOneFrameTrimsNothing) {
  one(1);
  vm().setSelectedClipIds({"c"});
  for (int64_t p : {int64_t{100}, int64_t{200}}) {
    vm().setCurrentFrame(p);
    expectNoStep([&] { vm().trimStartToPlayhead(); });
    expectNoStep([&] { vm().trimEndToPlayhead(); });
  }
  // Two frames at speed 0.5: the one frame up to the playhead is half a
  // source frame, rounded up to one, which is two timeline frames: nothing
  // of the clip would be left.
  Clip tiny = clipOf("tiny", ClipType::video, 10, 2);
  tiny.speed = 0.5;
  setTracks({trackOf("V", ClipType::video, {tiny})});
  vm().setSelectedClipIds({"tiny"});
  vm().setCurrentFrame(11);
  expectNoStep([&] { vm().trimStartToPlayhead(); });
}

TEST_F(StructuralTrimTest, EachSelectedClipUnderThePlayheadIsItsOwnStep) {
  setTracks({trackOf("V", ClipType::video, {clipOf("a", ClipType::video, 0, 100)}),
             trackOf("W", ClipType::video,
                     {clipOf("b", ClipType::video, 50, 100), clipOf("far", ClipType::video, 300, 10)}),
             trackOf("X", ClipType::video, {clipOf("c", ClipType::video, 70, 20)})});
  vm().setSelectedClipIds({"a", "b", "c", "far"});
  vm().setCurrentFrame(80);
  const int before = steps();
  command([&] { vm().trimEndToPlayhead(); });
  EXPECT_EQ(steps() - before, 3);
  EXPECT_EQ(undoName(), "Trim Clip");
  EXPECT_EQ(clip("a").durationFrames, 80);
  EXPECT_EQ(clip("b").durationFrames, 30);
  EXPECT_EQ(clip("c").durationFrames, 10);
  EXPECT_EQ(clip("far").durationFrames, 10);
  // One undo gives back one clip's trim.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("c").durationFrames, 20);
  EXPECT_EQ(clip("b").durationFrames, 30);
  checkAll();
}

TEST_F(StructuralTrimTest, PlainTrimsOverwriteWhatTheClipGrowsOverButNotTheListedClips) {
  Clip c = clipOf("c", ClipType::video, 100, 50);
  c.trimStartFrame = 20;
  c.fadeOutFrames = 40;
  setTracks({trackOf("V", ClipType::video,
                     {clipOf("left", ClipType::video, 80, 20), c, clipOf("guest", ClipType::video, 150, 30)})});
  roundTrip([&] { vm().trimClips({{"c", 10, 0}, {"ghost", 0, 0}}); }, "Trim Clips");
  EXPECT_EQ(spansOf(track(0)), (std::vector<Span>{{80, 10}, {90, 60}, {150, 30}}));
  roundTrip([&] { vm().trimClips({{"c", 10, -20}, {"guest", 0, 0}}); }, "Trim Clips", true);
  EXPECT_EQ(spansOf(track(0)), (std::vector<Span>{{80, 10}, {90, 80}, {150, 30}}))
      << "a listed clip in the way is left in place";
  // Shortening drops fades beyond the new length; undo brings them back.
  roundTrip([&] { vm().trimClips({{"c", 10, 40}}); }, "Trim Clip", true);
  EXPECT_EQ(clip("c").fadeOutFrames, 20);
  expectNoStep([&] { vm().trimClips({}); });
}

TEST_F(StructuralTrimTest, FrameArithmeticBeyondSixtyFourBitsIsRefused) {
  one(1);
  expectNoStep([&] { vm().trimClips({{"c", INT64_MIN, 0}}); });  // the new length does not fit
  expectNoStep([&] { vm().commitClipSpeed({"c"}, 1e-300); });    // nor does speed x frames
  expectNoStep([&] { vm().moveClips({{"c", 0, INT64_MAX}}); });  // nor the landing's end
  checkAll();
}

class StructuralSpeedTest : public StructuralTest {
 protected:
  void lengthOnly(int64_t length) {
    setTracks({trackOf("V", ClipType::video, {clipOf("c", ClipType::video, 0, length)})});
  }
  void run() {
    setTracks({trackOf("V", ClipType::video,
                       {clipOf("A", ClipType::video, 0, 100), clipOf("B", ClipType::video, 100, 50),
                        clipOf("C", ClipType::video, 150, 50), clipOf("D", ClipType::video, 250, 50)}),
               trackOf("W", ClipType::video, {clipOf("other", ClipType::video, 100, 10)})});
  }
};

TEST_F(StructuralSpeedTest, TheNewLengthFollowsFromThePreGestureLengthAndSpeed) {
  struct Row {
    int64_t length;
    std::vector<double> steps;  // live values, the last one committed
    int64_t expected;
  };
  const std::vector<Row> rows = {
      {100, {2}, 50}, {100, {3}, 33}, {100, {0.25}, 400}, {5, {2}, 3}, {1, {4}, 1}, {100, {1.3, 1.7, 2}, 50},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    lengthOnly(row.length);
    roundTrip(
        [&] {
          for (double s : row.steps) vm().applyClipSpeed("c", s);
          vm().commitClipSpeed({"c"}, row.steps.back());
        },
        "Change Speed");
    EXPECT_EQ(clip("c").durationFrames, row.expected);
    EXPECT_EQ(clip("c").speed, row.steps.back());
    EXPECT_FALSE(vm().preDragTimeline());
    EXPECT_TRUE(vm().dragBefore().empty());
  }
}

// Shorter, the run abutting the clip closes up and D keeps its gap; longer,
// the run follows the end and D, which the clip now reaches over, moves
// just past C rather than lying under it.
TEST_F(StructuralSpeedTest, TheContiguousRunRipplesAndWhatTheClipWouldCoverMovesOn) {
  struct Row {
    double speed;
    std::vector<Span> expected;
    bool toast;  // said when D had to move
  };
  const std::vector<Row> rows = {
      {2, {{0, 50}, {50, 50}, {100, 50}, {250, 50}}, false},
      {0.5, {{0, 200}, {200, 50}, {250, 50}, {300, 50}}, true},
      {0.25, {{0, 400}, {400, 50}, {450, 50}, {500, 50}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speed);
    run();
    vm().setMediaPanelToast(std::nullopt);
    roundTrip([&] { vm().commitClipSpeed({"A"}, row.speed); }, "Change Speed");
    EXPECT_EQ(spansOf(track(0)), row.expected);
    EXPECT_EQ(spansOf(track(1)), (std::vector<Span>{{100, 10}})) << "other tracks never move";
    if (row.toast) {
      ASSERT_TRUE(vm().mediaPanelToast());
      EXPECT_EQ(vm().mediaPanelToast()->message,
                "Кліп «" + vm().clipDisplayLabel(clip("D")) + "» зсунуто пізніше, щоб довший кліп його не закрив.");
    } else {
      EXPECT_FALSE(vm().mediaPanelToast());
    }
  }
}

// The gap after the run is judged from the gesture's final value: slowing
// down and back before letting go keeps it, and only a slower final value
// moves D on.
TEST_F(StructuralSpeedTest, ScrubbingTheSpeedBackKeepsTheGapItNoLongerCovers) {
  run();
  vm().applyClipSpeed("A", 0.5);
  vm().applyClipSpeed("A", 1);
  expectNoStep([&] { vm().commitClipSpeed({"A"}, 1); });
  EXPECT_EQ(spansOf(track(0)), (std::vector<Span>{{0, 100}, {100, 50}, {150, 50}, {250, 50}}));

  roundTrip(
      [&] {
        vm().applyClipSpeed("A", 0.25);
        vm().applyClipSpeed("A", 0.5);
        vm().commitClipSpeed({"A"}, 0.5);
      },
      "Change Speed");
  EXPECT_EQ(spansOf(track(0)), (std::vector<Span>{{0, 200}, {200, 50}, {250, 50}, {300, 50}}));
}

// Many clips slowed at once, on long tracks of 10-frame clips 10 frames
// apart: each slowed clip (40 frames at a quarter speed) moves the two it
// reaches over just past it, and the third, which it no longer reaches,
// stays. On the middle track the listed clips before the 200th were at an
// eighth already: they get shorter, and nothing before the first clip that
// grew moves. An id that is not on the timeline, or listed twice, changes
// nothing more.
TEST_F(StructuralSpeedTest, ManyClipsSlowedAtOnceMoveWhatEachReachesOver) {
  constexpr int kClips = 400;
  std::vector<Track> tracks;
  std::vector<std::string> ids{"nowhere"};
  for (int ti = 0; ti < 3; ++ti) {
    std::vector<Clip> clips;
    for (int k = 0; k < kClips; ++k) {
      Clip c = clipOf("t" + std::to_string(ti) + "c" + std::to_string(k), ClipType::video, 20 * k, 10);
      if (k % 4 == 0) {
        if (ti == 1 && k < 200) c.speed = 0.125;
        ids.push_back(c.id);
      }
      clips.push_back(c);
    }
    tracks.push_back(trackOf("T" + std::to_string(ti), ClipType::video, clips));
  }
  ids.push_back(ids[1]);
  setTracks(tracks);
  roundTrip([&] { vm().commitClipSpeed(ids, 0.25); }, "Change Speed");
  for (int ti = 0; ti < 3; ++ti) {
    SCOPED_TRACE(ti);
    std::vector<Span> expected;
    for (int k = 0; k < kClips; ++k) {
      const int64_t group = 80 * (k / 4);
      if (ti == 1 && k < 200) expected.push_back(k % 4 ? Span{20 * k, 10} : Span{20 * k, 5});
      else expected.push_back(std::vector<Span>{{group, 40}, {group + 40, 10}, {group + 50, 10}, {group + 60, 10}}[k % 4]);
    }
    EXPECT_EQ(spansOf(track(ti)), expected);
  }
  ASSERT_TRUE(vm().mediaPanelToast());
  EXPECT_TRUE(vm().mediaPanelToast()->message.starts_with("Кліпи «" + vm().clipDisplayLabel(clip("t0c1")) + "», «" +
                                                          vm().clipDisplayLabel(clip("t0c2")) + "», «"));
}

// Several clips on several tracks sped up at once, named out of timeline
// order, committed directly and after live steps: runs that close up,
// clips at a quarter speed that grow and push their runs on, a run that
// crosses a gap it no longer covers, a clip listed that is already at the
// speed, and a track left alone. Each track is what the window gives
// when the clips change one at a time.
TEST_F(StructuralSpeedTest, SeveralClipsOnSeveralTracksGiveTheTimelineOfOneAtATime) {
  using Placed = std::tuple<std::string, int64_t, int64_t>;
  struct Row {
    const char* what;
    std::vector<double> live;  // steps before the commit, for every id
    std::vector<Placed> v1, v2;
  };
  // The live steps reach across the gap before D: D is drawn along with
  // the run from then on.
  const std::vector<Row> rows = {
      {"committed at once", {},
       {{"A", 0, 50}, {"B", 50, 50}, {"C", 100, 100}, {"D", 250, 50}, {"E", 300, 20}, {"F", 400, 20}},
       {{"P", 0, 30}, {"Q", 30, 120}, {"R", 200, 60}, {"S", 260, 15}}},
      {"after live steps", {3, 0.5, 1.5},
       {{"A", 0, 50}, {"B", 50, 50}, {"C", 100, 100}, {"D", 200, 50}, {"E", 250, 20}, {"F", 400, 20}},
       {{"P", 0, 30}, {"Q", 30, 120}, {"R", 150, 60}, {"S", 210, 15}}},
  };
  const std::vector<std::string> ids{"E", "Q", "A", "C", "S", "P", "F"};
  const auto placed = [&](int64_t index) {
    std::vector<Placed> out;
    for (const Clip& c : track(index).clips) out.emplace_back(c.id, c.startFrame, c.durationFrames);
    return out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Clip c = clipOf("C", ClipType::video, 150, 50), q = clipOf("Q", ClipType::video, 60, 60);
    c.speed = q.speed = 4;
    Clip f = clipOf("F", ClipType::video, 400, 20);
    f.speed = 2;
    setTracks({trackOf("V1", ClipType::video,
                       {clipOf("A", ClipType::video, 0, 100), clipOf("B", ClipType::video, 100, 50), c,
                        clipOf("D", ClipType::video, 250, 50), clipOf("E", ClipType::video, 300, 40), f}),
               trackOf("V2", ClipType::video,
                       {clipOf("P", ClipType::video, 0, 60), q, clipOf("R", ClipType::video, 200, 60),
                        clipOf("S", ClipType::video, 260, 30)}),
               trackOf("V3", ClipType::video, {clipOf("other", ClipType::video, 100, 10)})});
    roundTrip(
        [&] {
          for (double step : row.live)
            for (const std::string& id : ids) vm().applyClipSpeed(id, step);
          vm().commitClipSpeed(ids, 2);
        },
        "Change Speed");
    EXPECT_EQ(placed(0), row.v1);
    EXPECT_EQ(placed(1), row.v2);
    EXPECT_EQ(placed(2), (std::vector<Placed>{{"other", 100, 10}}));
  }
}

TEST_F(StructuralSpeedTest, FadesAndKeyframesFollowTheNewLength) {
  Clip c = clipOf("c", ClipType::video, 0, 100);
  c.fadeInFrames = 30;
  c.fadeOutFrames = 30;
  c.opacityTrack = KeyframeTrack<double>{{{80, 0.5, Interpolation::linear}, {100, 1, Interpolation::linear}}};
  c.rotationTrack = KeyframeTrack<double>{{{150, 3, Interpolation::linear}}};
  setTracks({trackOf("V", ClipType::video, {c})});
  roundTrip([&] { vm().commitClipSpeed({"c"}, 2.5); }, "Change Speed");
  const Clip after = clip("c");
  EXPECT_EQ(after.durationFrames, 40);
  EXPECT_EQ(after.fadeInFrames, 30);
  EXPECT_EQ(after.fadeOutFrames, 10);
  EXPECT_EQ(after.opacityTrack->keyframes.front().frame, 32);
  EXPECT_FALSE(after.rotationTrack) << "a keyframe beyond the new length goes";
}

TEST_F(StructuralSpeedTest, CommittingTheSpeedAClipAlreadyHasRecordsNothing) {
  lengthOnly(100);
  expectNoStep([&] { vm().commitClipSpeed({"c"}, 1); });
}

TEST_F(StructuralSpeedTest, ARefusedMulticamCommitPutsThePreGestureTimelineBack) {
  run();
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[1].clips[0].multicamGroupId = "MC"; });
  command([&] { vm().commitClipProperty("B", [](Clip& c) { c.opacity = 0.5; }); });
  const std::string before = json();
  const int stepsBefore = steps();
  vm().applyClipSpeed("A", 2);
  vm().applyClipSpeed("other", 2);  // quietly skipped
  EXPECT_EQ(clip("A").durationFrames, 50);
  command([&] { vm().commitClipSpeed({"A", "other"}, 2); });
  EXPECT_EQ(vm().mediaPanelToast()->message,
            "Can't change speed on a multicam clip \u2014 it would slip out of sync with the group.");
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(json(), before) << "the live retime goes back";
  EXPECT_EQ(steps(), stepsBefore);
  EXPECT_FALSE(vm().preDragTimeline());
  EXPECT_TRUE(vm().dragBefore().empty());
  // The next undo is the user's previous step, untouched.
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(clip("B").opacity, 1);
  EXPECT_EQ(clip("A").durationFrames, 100);
}

TEST_F(StructuralSpeedTest, NestedSequencesAreLeftAlone) {
  Clip nest = clipOf("n", ClipType::sequence, 0, 100);
  nest.mediaRef = "B";
  setTracks({trackOf("V", ClipType::video, {nest, clipOf("c", ClipType::video, 100, 100)})});
  vm().applyClipSpeed("n", 2);
  EXPECT_FALSE(vm().preDragTimeline());
  roundTrip([&] { vm().commitClipSpeed({"n", "c"}, 2); }, "Change Speed");
  EXPECT_EQ(clip("n").durationFrames, 100);
  EXPECT_EQ(clip("c").durationFrames, 50);
}

}  // namespace
}  // namespace tremvalo::test
