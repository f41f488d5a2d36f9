// Keyframe stamping, the value writers (static field or keyframe at the
// playhead), keyframe drags and fade curves.
#include <cmath>

#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

using P = AnimatableProperty;

class StructuralKeyframesTest : public StructuralTest {
 protected:
  // Frames 100 to 150 make a keyframe at offset n stand for timeline frame 100 + n. Opacity,
  // centre and size differ from each other, so a value taken from the wrong property would show in
  // the checks.
  StructuralKeyframesTest() {
    Clip c = clipOf("c", ClipType::video, 100, 50);
    c.opacity = 0.8;
    c.transform.centerX = 0.4;
    c.transform.width = 0.5;
    c.transform.height = 0.5;
    setTracks({trackOf("V", ClipType::video, {c})});
  }
  // This prepares state by changing the first clip of the first track directly, outside the
  // checked edits. The tests rely on "c" being that clip.
  void withClip(const std::function<void(Clip&)>& f) {
    vm().mutateActiveTimeline([&](Timeline& t) { f(t.tracks[0].clips[0]); });
  }
  void playhead(int64_t f) { vm().playheadState().setTimelineFrame(f); }
};

TEST_F(StructuralKeyframesTest, StampingFreezesTheCurrentValueAtAFrameInsideTheClip) {
  roundTripNamed([&] { vm().stampKeyframe("c", P::opacity, 100); }, "Add Keyframe", "Change Clip Property");
  EXPECT_EQ(clip("c").opacityTrack->keyframes, (std::vector<Keyframe<double>>{{0, 0.8, Interpolation::smooth}}));
  // Volume keyframes are in decibels while the static volume is a factor, so the untouched volume
  // of 1 is stamped as 0.
  roundTripNamed([&] { vm().stampKeyframe("c", P::volume, 120); }, "Add Keyframe", "Change Clip Property");
  EXPECT_EQ(clip("c").volumeTrack->keyframes, (std::vector<Keyframe<double>>{{20, 0, Interpolation::smooth}}));
  // The end is exclusive: a clip from 100 with 50 frames has 149 as its last, so 150 is already
  // outside, as is 99.
  expectNoStep([&] { vm().stampKeyframe("c", P::rotation, 150); });
  expectNoStep([&] { vm().stampKeyframe("c", P::rotation, 99); });
  expectNoStep([&] { vm().stampKeyframe("ghost", P::rotation, 120); });

  // Without position keyframes the corner comes from the centre and the
  // size the scale track gives at that frame.
  withClip([](Clip& c) { c.scaleTrack = KeyframeTrack<AnimPair>{{{0, {0.2, 0.2}, Interpolation::linear}}}; });
  vm().setCurrentFrame(110);
  // Called without a frame, stamping uses the current one, 110. The size is 0.2 from the scale
  // track, not the static 0.5, so the corner is half of 0.2 away from the centre. The expected
  // values are written as subtractions because 0.4 - 0.1 in doubles is not exactly 0.3.
  command([&] { vm().stampKeyframe("c", P::position); });
  EXPECT_EQ(clip("c").positionTrack->keyframes.front().frame, 10);
  EXPECT_EQ(clip("c").positionTrack->keyframes.front().value, (AnimPair{0.4 - 0.1, 0.5 - 0.1}));
}

TEST_F(StructuralKeyframesTest, StampingOntoAKeyframeMakesItSmoothAsOneStep) {
  withClip([](Clip& c) { c.rotationTrack = KeyframeTrack<double>{{{10, 45, Interpolation::hold}}}; });
  // The frame already has a keyframe with value 45. It is not doubled: the value stays and the
  // interpolation changes from hold to smooth.
  roundTripNamed([&] { vm().stampKeyframe("c", P::rotation, 110); }, "Add Keyframe", "Change Clip Property");
  EXPECT_EQ(clip("c").rotationTrack->keyframes, (std::vector<Keyframe<double>>{{10, 45, Interpolation::smooth}}));
}

TEST_F(StructuralKeyframesTest, WritersKeyframeAnimatedPropertiesAtThePlayhead) {
  playhead(90);
  withClip([](Clip& c) { c.opacityTrack = KeyframeTrack<double>{{{0, 1, Interpolation::linear}}}; });
  // Playhead 90 lies before the clip, which gives keyframe 90 - 100 = -10, sorted to the front.
  // The static opacity is left alone because the property is animated. Rotation and scale below
  // have no keyframes, so their static fields are written.
  roundTrip([&] { vm().commitOpacity("c", 0.3); }, "Change Clip Property");
  EXPECT_EQ(clip("c").opacityTrack->keyframes.front(), (Keyframe<double>{-10, 0.3, Interpolation::smooth}))
      << "the playhead is not held to the clip";
  EXPECT_EQ(clip("c").opacity, 0.8);
  roundTrip([&] { vm().commitRotation("c", 30); }, "Change Clip Property");
  EXPECT_EQ(clip("c").transform.rotation, 30);
  roundTrip([&] { vm().commitScale("c", 0.6); }, "Change Clip Property");
  EXPECT_EQ(clip("c").transform.width, 0.6);
  EXPECT_EQ(clip("c").transform.height, 0.6) << "an unknown aspect counts as 1";
}

TEST_F(StructuralKeyframesTest, TheVolumeWriterTakesDecibels) {
  struct Row {
    double db;
    double volume;
  };
  // The factor is 10^(dB / 20), so -6 gives 10^-0.3. At -60 and below it is exactly 0, and the
  // upper end is held at 15 dB, which is why 20 gives 10^0.75.
  for (const Row& row :
       std::vector<Row>{{-60, 0}, {-80, 0}, {20, std::pow(10.0, 0.75)}, {0, 1}, {-6, std::pow(10.0, -0.3)}}) {
    SCOPED_TRACE(row.db);
    command([&] { vm().commitVolume("c", row.db); });
    EXPECT_DOUBLE_EQ(clip("c").volume, row.volume);
  }
  withClip([](Clip& c) { c.volumeTrack = KeyframeTrack<double>{{{0, 0, Interpolation::linear}}}; });
  playhead(120);
  // Into an existing track the decibels are written as they are, without conversion to a factor.
  command([&] { vm().commitVolume("c", -12); });
  EXPECT_EQ(clip("c").volumeTrack->keyframes.back(), (Keyframe<double>{20, -12, Interpolation::smooth}));
  playhead(150);  // just past the clip: the static volume instead
  // The last row above left the static volume at 10^-0.3, so the 1 checked below proves that this
  // call wrote it.
  command([&] { vm().commitVolume("c", 0); });
  EXPECT_EQ(clip("c").volumeTrack->keyframes.size(), 2u);
  EXPECT_EQ(clip("c").volume, 1);
}

TEST_F(StructuralKeyframesTest, TransformsWriteEachPartAndKeepTheFlips) {
  withClip([](Clip& c) {
    c.transform.flipHorizontal = true;
    c.scaleTrack = KeyframeTrack<AnimPair>{{{0, {0.5, 0.5}, Interpolation::linear}}};
  });
  playhead(110);
  Transform t;
  t.centerX = 0.3;
  t.centerY = 0.6;
  t.width = 0.2;
  t.height = 0.4;
  t.rotation = 15;
  // One call spreads over several stores: centre and rotation are not animated and go to the
  // static transform, while the size goes to the scale track at 110 - 100 = 10. The given
  // transform does not set a flip, yet the flip of the clip survives.
  roundTripNamed([&] { vm().commitTransform("c", t, "Move Clip Box"); }, "Move Clip Box", "Change Clip Property");
  const Clip c = clip("c");
  EXPECT_EQ(c.transform.centerX, 0.3);
  EXPECT_EQ(c.transform.width, 0.5) << "the size went to the scale track";
  EXPECT_EQ(c.scaleTrack->keyframes.back(), (Keyframe<AnimPair>{10, {0.2, 0.4}, Interpolation::smooth}));
  EXPECT_EQ(c.transform.rotation, 15);
  EXPECT_TRUE(c.transform.flipHorizontal);
}

TEST_F(StructuralKeyframesTest, KeyframeDragsAreRecordedByTheirCommit) {
  withClip([](Clip& c) {
    c.opacityTrack = KeyframeTrack<double>{{{0, 1, Interpolation::hold}, {10, 0, Interpolation::linear}}};
    c.volumeTrack = KeyframeTrack<double>{{{0, -3, Interpolation::hold}, {10, -6, Interpolation::linear}}};
  });
  // A commit without a drag before it has nothing to record.
  expectNoStep([&] { vm().commitMoveKeyframe("c"); });
  const std::string before = json();
  vm().applyMoveKeyframe("c", P::opacity, 110, 100);  // onto an occupied frame: nothing
  EXPECT_EQ(json(), before);
  // Applying changes the clip at once but records nothing; the commit turns all moves since the
  // start of the drag into one step whose undo leads back to the state before the first move.
  roundTrip(
      [&] {
        vm().applyMoveKeyframe("c", P::opacity, 110, 115);
        // The previous move already took effect, so the keyframe has to be addressed by its new
        // frame, 115.
        vm().applyMoveKeyframe("c", P::opacity, 115, 120);
        vm().commitMoveKeyframe("c");
      },
      "Change Clip Property");
  EXPECT_EQ(vm().keyframeFrames("c", P::opacity), (std::vector<int64_t>{100, 120}));
  roundTrip(
      [&] {
        // A volume drag moves frame and value together. Unlike the opacity drag above it may land
        // on an occupied frame, and the moved keyframe brings its own interpolation, linear
        // instead of hold.
        vm().applyMoveVolumeKeyframe("c", 110, 100, -9);
        vm().commitMoveVolumeKeyframe("c");
      },
      "Change Clip Property");
  EXPECT_EQ(clip("c").volumeTrack->keyframes, (std::vector<Keyframe<double>>{{0, -9, Interpolation::linear}}))
      << "a keyframe already there is replaced";
}

TEST_F(StructuralKeyframesTest, QueriesRemovalAndCurves) {
  withClip([](Clip& c) {
    c.cropTrack = KeyframeTrack<Crop>{
        {{0, {}, Interpolation::linear}, {20, {}, Interpolation::linear}, {40, {}, Interpolation::hold}}};
  });
  // Both searches are strict: from 120, which has a keyframe itself, they give the neighbours at
  // 100 and 140. Interpolation, by contrast, is found at the exact frame of a keyframe and nowhere
  // else.
  EXPECT_EQ(vm().previousKeyframeFrame("c", P::crop, 120), 100);
  EXPECT_EQ(vm().nextKeyframeFrame("c", P::crop, 120), 140);
  EXPECT_EQ(vm().nextKeyframeFrame("c", P::crop, 140), std::nullopt);
  EXPECT_EQ(vm().interpolation("c", P::crop, 140), Interpolation::hold);
  EXPECT_EQ(vm().interpolation("c", P::crop, 141), std::nullopt);
  EXPECT_TRUE(vm().keyframeFrames("ghost", P::crop).empty());
  roundTrip([&] { vm().setInterpolation("c", P::crop, 120, Interpolation::smooth); }, "Change Clip Property");
  EXPECT_EQ(vm().interpolation("c", P::crop, 120), Interpolation::smooth);
  roundTrip([&] { vm().removeKeyframe("c", P::crop, 120); }, "Change Clip Property");
  EXPECT_EQ(vm().keyframeFrames("c", P::crop), (std::vector<int64_t>{100, 140}));
  roundTripNamed([&] { vm().setFadeInterpolation("c", FadeEdge::right, Interpolation::smooth); },
                 "Change Fade Interpolation", "Change Clip Property");
  EXPECT_EQ(clip("c").fadeOutInterpolation, Interpolation::smooth);
  // Setting the curve that is already there leaves the clip equal, and an equal clip makes no
  // step.
  expectNoStep([&] { vm().setFadeInterpolation("c", FadeEdge::right, Interpolation::smooth); });
}

}  // namespace
}  // namespace tremvalo::test
