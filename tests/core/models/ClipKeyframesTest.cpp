/*
 * Exercises the keyframe half of Clip: queries and edits by timeline frame, rescaling, and
 * clamping to the duration. Callers pass timeline frames, while a track stores frames relative to
 * startFrame, so most cases place a clip at a non-zero start and check that the two are converted.
 * The other thread is the life of the optional track: an upsert creates it, and an edit that
 * leaves it without keyframes takes it away, which hands the property back to its static value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/models/Clip.h"

using namespace tremvalo;

namespace {

constexpr auto L = Interpolation::linear;
constexpr auto H = Interpolation::hold;
constexpr auto S = Interpolation::smooth;
using KD = Keyframe<double>;

// The fields not set here keep their defaults, so two placed clips with the same arguments should
// differ in nothing but their id.
Clip placed(int64_t start, int64_t duration) {
  Clip c;
  c.mediaRef = "M";
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

KeyframeTrack<double> track(std::initializer_list<KD> ks) { return {ks}; }

// An absent track and an empty one both give an empty list here, so tests that care about the
// difference check the optional itself.
std::vector<int64_t> framesOf(const std::optional<KeyframeTrack<double>>& t) {
  std::vector<int64_t> out;
  if (t)
    for (const auto& k : t->keyframes) out.push_back(k.frame);
  return out;
}

// A clip holding one keyframe at clip frame 4 in the given property's track.
Clip keyedOn(AnimatableProperty p) {
  // With the start at 10, timeline frame 14 is stored as clip frame 4. A lookup that skipped the
  // conversion would miss it.
  Clip c = placed(10, 50);
  switch (p) {
    case AnimatableProperty::opacity: c.upsertKeyframe(&Clip::opacityTrack, 14, 0.5); break;
    case AnimatableProperty::position: c.upsertKeyframe(&Clip::positionTrack, 14, AnimPair{}); break;
    case AnimatableProperty::scale: c.upsertKeyframe(&Clip::scaleTrack, 14, AnimPair{1, 1}); break;
    case AnimatableProperty::rotation: c.upsertKeyframe(&Clip::rotationTrack, 14, 90.0); break;
    case AnimatableProperty::crop: c.upsertKeyframe(&Clip::cropTrack, 14, Crop{}); break;
    case AnimatableProperty::volume: c.upsertKeyframe(&Clip::volumeTrack, 14, -6.0); break;
  }
  return c;
}

}  // namespace

// Joining the names in iteration order pins both the spelling of each name and the order of
// kAllAnimatableProperties. The lookup back is exact: a capital letter or an empty string gives
// nullopt.
TEST(AnimatableProperty, Strings) {
  std::string all;
  for (auto p : kAllAnimatableProperties) {
    all += std::string(toString(p)) + ",";
    EXPECT_EQ(animatablePropertyFromString(toString(p)), p);
  }
  EXPECT_EQ(all, "opacity,position,scale,rotation,crop,volume,");
  EXPECT_EQ(animatablePropertyFromString("Opacity"), std::nullopt);
  EXPECT_EQ(animatablePropertyFromString(""), std::nullopt);
}

// Runs all 36 pairs of keyed and queried property, so a switch that sends one property to
// another's track fails on the pair concerned.
TEST(ClipKeyframes, EachPropertyReachesItsOwnTrack) {
  for (auto p : kAllAnimatableProperties) {
    Clip c = keyedOn(p);
    for (auto q : kAllAnimatableProperties) {
      EXPECT_EQ(c.keyframeFrames(q), p == q ? std::vector<int64_t>{14} : std::vector<int64_t>{})
          << toString(p) << " / " << toString(q);
      // S is expected because a keyframe made by upsertKeyframe starts out smooth.
      EXPECT_EQ(c.interpolation(q, 14), p == q ? std::optional(S) : std::nullopt);
    }
    c.setInterpolation(p, 14, H);
    EXPECT_EQ(c.interpolation(p, 14), H) << toString(p);
    c.removeKeyframe(p, 14);
    Clip bare = placed(10, 50);
    // The id is copied over so that the comparison comes down to the remaining fields, the six
    // optional tracks among them.
    bare.id = c.id;
    EXPECT_EQ(c, bare) << toString(p);  // the emptied track is gone
  }
}

TEST(ClipKeyframes, QueriesAndEditsByTimelineFrame) {
  Clip c = placed(100, 50);
  // Written straight into the track, so these frames are clip-relative: with the start at 100,
  // stored 0 and 30 are reported as 100 and 130.
  c.opacityTrack = track({{0, 1.0, L}, {30, 0.5, H}});
  EXPECT_EQ(c.keyframeFrames(AnimatableProperty::opacity), (std::vector<int64_t>{100, 130}));
  EXPECT_EQ(c.interpolation(AnimatableProperty::opacity, 130), H);
  // Lookup needs the exact frame. 131 lies one past a keyframe and finds nothing, not the nearest
  // one.
  EXPECT_EQ(c.interpolation(AnimatableProperty::opacity, 131), std::nullopt);

  // Two keyframes stored at one frame: remove takes both, setInterpolation the first.
  c.opacityTrack = track({{0, 1.0, L}, {5, 0.2, L}, {5, 0.3, L}});
  // Timeline frame 105 is clip frame 5, which matches indexes 1 and 2 of the track.
  c.setInterpolation(AnimatableProperty::opacity, 105, S);
  EXPECT_EQ(c.opacityTrack->keyframes[1].interpolationOut, S);
  EXPECT_EQ(c.opacityTrack->keyframes[2].interpolationOut, L);
  c.removeKeyframe(AnimatableProperty::opacity, 105);
  EXPECT_EQ(framesOf(c.opacityTrack), (std::vector<int64_t>{0}));

  // Removing the last keyframe takes the track off: the static value is back.
  c.opacity = 0.7;
  // Timeline frame 100 is clip frame 0, the one keyframe left after the removal above.
  c.removeKeyframe(AnimatableProperty::opacity, 100);
  EXPECT_FALSE(c.opacityTrack);
  EXPECT_EQ(c.opacityAt(120), 0.7);

  // A stored empty track goes at the next removal, even without a match.
  c.volumeTrack = KeyframeTrack<double>{};
  c.removeKeyframe(AnimatableProperty::volume, 999);
  EXPECT_FALSE(c.volumeTrack);

  // Frames whose clip-relative offset does not fit 64 bits match nothing.
  c.rotationTrack = track({{0, 1.0, L}});
  // The offset is frame minus startFrame. The smallest int64_t minus the largest is about -2^64,
  // so a plain subtraction would overflow, which is undefined behaviour for signed integers.
  c.startFrame = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(c.interpolation(AnimatableProperty::rotation, std::numeric_limits<int64_t>::min()),
            std::nullopt);
  c.removeKeyframe(AnimatableProperty::rotation, std::numeric_limits<int64_t>::min());
  c.setInterpolation(AnimatableProperty::rotation, std::numeric_limits<int64_t>::min(), H);
  c.upsertKeyframe(&Clip::rotationTrack, std::numeric_limits<int64_t>::min(), 5.0);
  // One comparison covers the last three edits: nothing was removed, the curve is still linear,
  // and no keyframe was added at a wrapped frame.
  EXPECT_EQ(c.rotationTrack, track({{0, 1.0, L}}));
}

TEST(ClipKeyframes, UpsertIsSmoothAndClipRelative) {
  Clip c = placed(100, 50);
  c.upsertKeyframe(&Clip::opacityTrack, 110, 0.5);
  // Added after the later keyframe on purpose: the track has to come out sorted by frame, not in
  // the order of insertion.
  c.upsertKeyframe(&Clip::opacityTrack, 100, 1.0);
  EXPECT_EQ(c.opacityTrack, track({{0, 1.0, S}, {10, 0.5, S}}));
  // Changed to hold first, so that the next upsert shows it replaces the whole keyframe: the value
  // becomes 0.25 and the curve goes back to smooth.
  c.opacityTrack->keyframes[1].interpolationOut = H;
  c.upsertKeyframe(&Clip::opacityTrack, 110, 0.25);
  EXPECT_EQ(c.opacityTrack->keyframes[1], (KD{10, 0.25, S}));
  // Frame 90 lies before the clip's start at 100. Upsert stores it as -10 and does not clamp or
  // refuse it; clampKeyframesToDuration is what drops such frames.
  c.upsertKeyframe(&Clip::cropTrack, 90, Crop{0.1, 0, 0, 0});
  ASSERT_TRUE(c.cropTrack);
  EXPECT_EQ(c.cropTrack->keyframes[0].frame, -10);
}

TEST(ClipKeyframes, RescaleByFactor) {
  // An out of nullopt means the track itself must be gone, which is not the same as a track that
  // is present with no keyframes.
  struct Row { double factor; std::vector<KD> in; std::optional<std::vector<KD>> out; };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<KD> three{{0, 1.0, L}, {1, 2.0, H}, {2, 3.0, S}};
  // Factors that are zero, negative or not finite leave the clip untouched, so an empty track
  // survives factor 0 but is dropped by factor 3. The saturation row multiplies half the largest
  // int64_t by 4, which would otherwise overflow.
  const Row rows[] = {
      // 0.5 rounds to 1 and 1.0 stays 1: the later keyframe wins that frame
      {0.5, three, std::vector<KD>{{0, 1.0, L}, {1, 3.0, S}}},
      {2, three, std::vector<KD>{{0, 1.0, L}, {2, 2.0, H}, {4, 3.0, S}}},
      {0, three, three},
      {-1, three, three},
      {inf, three, three},
      {std::nan(""), three, three},
      {3, {}, std::nullopt},  // a rescaled track with nothing in it goes
      {0, {}, std::vector<KD>{}},
      // past 64 bits a frame saturates
      {4, {{std::numeric_limits<int64_t>::max() / 2, 1.0, L}},
       std::vector<KD>{{std::numeric_limits<int64_t>::max(), 1.0, L}}},
  };
  for (const auto& r : rows) {
    Clip c = placed(0, 10);
    c.opacityTrack = KeyframeTrack<double>{r.in};
    c.rescaleKeyframes(r.factor);
    if (!r.out) {
      EXPECT_FALSE(c.opacityTrack) << r.factor;
      continue;
    }
    ASSERT_TRUE(c.opacityTrack) << r.factor;
    EXPECT_EQ(c.opacityTrack->keyframes, *r.out) << r.factor;
  }

  // All six tracks take part; absent ones stay absent.
  Clip all = keyedOn(AnimatableProperty::crop);
  all.upsertKeyframe(&Clip::positionTrack, 12, AnimPair{});
  // The clip starts at 10. Crop goes from clip frame 4 to 12 and reads back as 22; position goes
  // from 2 to 6 and reads back as 16. The start itself does not move.
  all.rescaleKeyframes(3);
  EXPECT_EQ(all.keyframeFrames(AnimatableProperty::crop), (std::vector<int64_t>{22}));
  EXPECT_EQ(all.keyframeFrames(AnimatableProperty::position), (std::vector<int64_t>{16}));
  EXPECT_FALSE(all.opacityTrack);
  EXPECT_FALSE(all.volumeTrack);
}

TEST(ClipKeyframes, ClampToDuration) {
  Clip c = placed(0, 50);
  // Both bounds are inclusive. With a duration of 50, frame 50 stays although the clip's last own
  // frame is 49, while -1 and 51 go.
  c.opacityTrack = track({{-1, 1.0, L}, {0, 2.0, L}, {50, 3.0, L}, {51, 4.0, L}});
  // Both keyframes lie outside the clip, so this track ends up empty and must be removed, not kept
  // as an empty one.
  c.volumeTrack = track({{-3, 0.0, L}, {60, -6.0, L}});
  c.cropTrack = KeyframeTrack<Crop>{{{25, Crop{}, L}, {70, Crop{}, L}}};
  c.clampKeyframesToDuration();
  EXPECT_EQ(framesOf(c.opacityTrack), (std::vector<int64_t>{0, 50}));
  EXPECT_FALSE(c.volumeTrack);
  ASSERT_TRUE(c.cropTrack);
  EXPECT_EQ(c.cropTrack->keyframes.size(), 1u);
  EXPECT_FALSE(c.positionTrack);
}
