/*
 * Checks what a clip yields at a given moment: fade strength, opacity, transform, and the timeline
 * frame that shows a given source time. Sampling takes timeline frames and converts them to clip
 * offsets. A track with keyframes overrides the static field, an absent or empty one leaves it in
 * charge, and fades are multiplied on top of visual opacity.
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

Clip placed(int64_t start, int64_t duration) {
  Clip c;
  c.mediaRef = "M";
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

}  // namespace

// A ramp is the distance to its edge divided by the fade length, limited to 1 and then shaped by
// the curve. Smooth at 0.2 gives 3 * 0.04 - 2 * 0.008 = 0.104. The end frame 150 still counts as
// inside, so it gives 1 without a fade-out, and 151 gives 0. A negative length acts as no fade.
TEST(ClipPlayback, FadeMultiplier) {
  struct Row { int64_t in, out; Interpolation inCurve, outCurve; int64_t frame; double expected; };
  const Row rows[] = {
      // start 100, duration 50
      {10, 0, L, L, 99, 0},   {10, 0, L, L, 100, 0},  {10, 0, L, L, 105, 0.5},
      {10, 0, L, L, 110, 1},  {10, 0, L, L, 150, 1},  {10, 0, L, L, 151, 0},
      {10, 0, S, L, 105, 0.5}, {10, 0, S, L, 102, 0.104},
      {10, 0, H, L, 102, 0.2},  // hold ramps like linear
      {0, 10, L, L, 145, 0.5}, {0, 10, L, S, 148, 0.104}, {0, 10, L, L, 150, 0},
      {-5, -5, L, L, 120, 1},
      // fades of 30 on a 40-frame clip: the lower ramp wins, never the product
      {30, 30, L, L, 10, 1.0 / 3}, {30, 30, L, L, 20, 2.0 / 3}, {30, 30, L, L, 30, 1.0 / 3},
  };
  for (const auto& r : rows) {
    // The rows with 30-frame fades use the short clip. At frame 20 both ramps stand at 20/30, so
    // the result is 2/3, where a product would give 4/9.
    Clip c = r.in == 30 ? placed(0, 40) : placed(100, 50);
    c.fadeInFrames = r.in;
    c.fadeOutFrames = r.out;
    c.fadeInInterpolation = r.inCurve;
    c.fadeOutInterpolation = r.outCurve;
    EXPECT_NEAR(c.fadeMultiplier(r.frame), r.expected, 1e-12) << r.in << "/" << r.out << " @" << r.frame;
  }
  // Offsets beyond 64 bits lie outside the clip.
  Clip far = placed(std::numeric_limits<int64_t>::max(), 10);
  EXPECT_EQ(far.fadeMultiplier(std::numeric_limits<int64_t>::min()), 0);
  Clip early = placed(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(early.fadeMultiplier(std::numeric_limits<int64_t>::max()), 0);
}

TEST(ClipPlayback, OpacityAt) {
  // Fades do not touch the opacity of an audio clip. On a visual clip this fade-in would give 0 at
  // frame 100.
  Clip audio = placed(100, 50);
  audio.mediaType = ClipType::audio;
  audio.fadeInFrames = 10;
  audio.opacity = 0.8;
  EXPECT_EQ(audio.opacityAt(100), 0.8);
  EXPECT_EQ(audio.opacityAt(0), 0.8);

  Clip still = placed(100, 50);
  still.opacity = 0.5;
  // With no fade set, the static value comes back even for frames outside the clip, here 0 and
  // 500.
  for (int64_t f : {0, 100, 149, 500}) EXPECT_EQ(still.opacityAt(f), 0.5) << f;

  // Keyframes are clip-relative; fades multiply the sampled value.
  Clip keyed = placed(100, 50);
  keyed.opacity = 0.1;
  keyed.opacityTrack = KeyframeTrack<double>{{{0, 1.0, L}, {20, 0.0, L}}};
  // Timeline frame 110 is offset 10, halfway from 1 to 0. The static 0.1 is ignored while the
  // track has keyframes.
  EXPECT_DOUBLE_EQ(keyed.opacityAt(110), 0.5);
  // The fade-out covers the last 40 of 50 frames, so it starts at frame 110 with a multiplier of
  // exactly 1.
  keyed.fadeOutFrames = 40;
  EXPECT_DOUBLE_EQ(keyed.opacityAt(110), 0.5);  // fade-out not reached yet
  EXPECT_DOUBLE_EQ(keyed.opacityAt(105), 0.75);
  keyed.opacityTrack = KeyframeTrack<double>{};
  // Frame 140 is 10 frames from the end at 150, so the multiplier is 10/40 = 0.25.
  EXPECT_DOUBLE_EQ(keyed.opacityAt(140), 0.1 * 0.25);  // empty track: the static value
}

TEST(ClipPlayback, TransformAt) {
  using KF = Keyframe<AnimPair>;
  Clip scaled = placed(100, 50);
  scaled.scaleTrack = KeyframeTrack<AnimPair>{{KF{0, {0.5, 0.5}, L}}};
  EXPECT_EQ(scaled.transformAt(120), (Transform{0.5, 0.5, 0.5, 0.5}));

  Clip moved = placed(100, 50);
  // The position track holds the top-left corner while Transform holds the centre. Corner 0.25
  // plus half the default size of 1 gives 0.75.
  moved.positionTrack = KeyframeTrack<AnimPair>{{KF{0, {0.25, 0.25}, L}}};
  EXPECT_EQ(moved.transformAt(100), (Transform{0.75, 0.75, 1, 1}));
  // An empty position track leaves the static centre in charge.
  moved.positionTrack = KeyframeTrack<AnimPair>{};
  moved.transform.centerX = 0.3;
  EXPECT_EQ(moved.transformAt(100), (Transform{0.3, 0.5, 1, 1}));

  Clip both = placed(0, 100);
  both.transform = Transform{0.5, 0.5, 1, 1, 10, true, false};
  both.positionTrack = KeyframeTrack<AnimPair>{{KF{0, {0, 0}, L}, KF{10, {0.2, 0.4}, L}}};
  both.scaleTrack = KeyframeTrack<AnimPair>{{KF{0, {1, 1}, L}, KF{10, {0.5, 0.5}, L}}};
  both.rotationTrack = KeyframeTrack<double>{{{0, 0.0, L}, {10, 90.0, L}}};
  // Halfway between the keyframes the scale is 0.75 and the corner is (0.1, 0.2). The centre adds
  // half of the sampled size, 0.375, not half of the static one, so scale has to be sampled before
  // the centre is worked out.
  auto t = both.transformAt(5);
  EXPECT_DOUBLE_EQ(t.width, 0.75);
  EXPECT_DOUBLE_EQ(t.centerX, 0.1 + 0.375);
  EXPECT_DOUBLE_EQ(t.centerY, 0.2 + 0.375);
  EXPECT_DOUBLE_EQ(t.rotation, 45);
  EXPECT_TRUE(t.flipHorizontal);  // flips are never animated
  EXPECT_FALSE(t.flipVertical);
  // Without its track, rotation falls back to the static 10 while position and scale stay
  // animated.
  both.rotationTrack.reset();
  EXPECT_EQ(both.transformAt(5).rotation, 10);
}

TEST(ClipPlayback, TimelineFrameOfSourceTime) {
  struct Row { double seconds; double speed; std::optional<int64_t> frame; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {0.5, 2, std::nullopt},  // before the trim
      {1.0, 2, 100},
      {2.0, 2, 115},
      {1.1, 2, 102},
      {5.0, 2, std::nullopt},  // frame 160 is past the clip
      {nan, 2, std::nullopt},
      {inf, 2, std::nullopt},
      {1e300, 2, std::nullopt},  // beyond 64 bits
      {1.0 + 1.0 / 3000, 0, std::nullopt},  // speed 0 counts as 0.0001: far past the end
      {1.0, 0, 100},
      {2.0, nan, std::nullopt},
  };
  for (const auto& r : rows) {
    Clip c = placed(100, 50);
    c.trimStartFrame = 30;
    c.speed = r.speed;
    EXPECT_EQ(c.timelineFrame(r.seconds, 30), r.frame) << r.seconds << " x" << r.speed;
  }
  // Halves round away from zero: 100.5 -> 101.
  EXPECT_EQ(placed(100, 50).timelineFrame(0.25, 2), 101);
}
