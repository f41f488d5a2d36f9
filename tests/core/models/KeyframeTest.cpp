/*
 * Pins how a keyframe track samples, edits, rebases, clamps and decodes, mostly through tables of
 * inputs and expected results. Scalar tracks carry most cases, and AnimPair tracks show that the
 * same template interpolates and decodes a two-part value. Each test builds its own tracks, so no
 * state passes between tests, though within the editing test each step depends on the list left by
 * the one before.
 */
#include <gtest/gtest.h>

#include "core/models/Keyframe.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {
KeyframeTrack<double> track(std::initializer_list<Keyframe<double>> ks) { return {ks}; }
constexpr auto L = Interpolation::linear;
constexpr auto H = Interpolation::hold;
constexpr auto S = Interpolation::smooth;
}  // namespace

TEST(KeyframeTrack, Sampling) {
  struct Row { Interpolation first; int64_t frame; double expected; };
  // The outgoing curve of the left keyframe shapes the segment. Linear at 4 gives 1 - 0.4 = 0.6;
  // smooth at 2 gives 1 - (3·0.2² - 2·0.2³) = 0.896; hold keeps 1.0 through frame 9 and jumps at
  // 10. Frames outside the keys take the nearest end value.
  const Row rows[] = {
      {L, -5, 1.0}, {L, 4, 0.6}, {L, 10, 0.0}, {L, 50, 0.0},
      {S, 5, 0.5},  {S, 2, 0.896},
      {H, 0, 1.0},  {H, 9, 1.0}, {H, 10, 0.0},
  };
  for (const auto& r : rows) {
    auto t = track({{0, 1.0, r.first}, {10, 0.0, L}});
    EXPECT_NEAR(t.sample(r.frame, 99.0), r.expected, 1e-12) << r.frame;
    t.keyframes.back().interpolationOut = H;  // the last keyframe's curve never matters
    EXPECT_NEAR(t.sample(r.frame, 99.0), r.expected, 1e-12) << r.frame;
  }
  // The second argument is returned only when the track has no keyframes; a single keyframe
  // supplies its value at any frame.
  EXPECT_EQ(track({}).sample(3, 7.0), 7.0);
  EXPECT_EQ(track({{5, 2.0, L}}).sample(-100, 0.0), 2.0);

  KeyframeTrack<AnimPair> pair{{{0, {0, 10}, H}, {10, {10, 20}, L}}};
  EXPECT_EQ(pair.sample(5, {}), (AnimPair{0, 10}));
  pair.keyframes[0].interpolationOut = L;
  EXPECT_EQ(pair.sample(5, {}), (AnimPair{5, 15}));
}

TEST(KeyframeTrack, UpsertAndMove) {
  auto t = track({{0, 1.0, L}, {10, 0.0, L}});
  // Frame 10 is taken, so the whole keyframe is replaced, curve included, and the count stays at
  // two.
  t.upsert({10, 5.0, S});
  ASSERT_EQ(t.keyframes.size(), 2u);
  EXPECT_EQ(t.keyframes[1], (Keyframe<double>{10, 5.0, S}));
  t.upsert({5, 2.0, H});
  t.upsert({-1, 3.0, L});
  t.upsert({20, 4.0, L});
  std::vector<int64_t> frames;
  for (auto& k : t.keyframes) frames.push_back(k.frame);
  EXPECT_EQ(frames, (std::vector<int64_t>{-1, 0, 5, 10, 20}));

  t.move(5, 10);  // occupied: nothing
  EXPECT_EQ(t.keyframes[2].frame, 5);
  // Moving re-sorts: the frames become -1, 0, 10, 15, 20, so the moved key sits at index 3 with
  // its value and curve intact.
  t.move(5, 15);
  EXPECT_EQ(t.keyframes[3], (Keyframe<double>{15, 2.0, H}));
  t.move(99, 1);  // no keyframe there
  EXPECT_EQ(t.keyframes.size(), 5u);
}

TEST(KeyframeTrack, Rebasing) {
  using KF = Keyframe<double>;
  auto base = track({{0, 1.0, L}, {10, 0.0, L}});
  struct Row { KeyframeTrack<double> in; int64_t r; std::vector<KF> out; };
  auto lastHold = track({{0, 1.0, L}, {10, 0.0, H}});
  // Frame r becomes the new frame 0. Cutting at 4 samples 0.6 for the opening key and shifts 10 to
  // 6. When r lies before the first key, the opening key repeats the first value with a smooth
  // curve; past the end, one key keeps the last value and curve.
  const Row rows[] = {
      {base, 4, {{0, 0.6, L}, {6, 0.0, L}}},
      {base, 10, {{0, 0.0, L}}},
      {lastHold, 12, {{0, 0.0, H}}},
      {track({{5, 2.0, L}, {9, 4.0, L}}), 2, {{0, 2.0, S}, {3, 2.0, L}, {7, 4.0, L}}},
      {base, -3, {{0, 1.0, S}, {3, 1.0, L}, {13, 0.0, L}}},
  };
  for (const auto& row : rows) {
    auto got = row.in.rebased(row.r, 9.0);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->keyframes.size(), row.out.size()) << row.r;
    for (size_t i = 0; i < row.out.size(); ++i) {
      EXPECT_EQ(got->keyframes[i].frame, row.out[i].frame);
      EXPECT_NEAR(got->keyframes[i].value, row.out[i].value, 1e-12);
      EXPECT_EQ(got->keyframes[i].interpolationOut, row.out[i].interpolationOut);
    }
  }
  EXPECT_FALSE(track({}).rebased(3, 1.0));
}

TEST(KeyframeTrack, Clamping) {
  auto t = track({{-1, 1.0, L}, {0, 2.0, L}, {30, 3.0, L}, {31, 4.0, L}});
  // Both bounds are inclusive: 0 and 30 stay, -1 and 31 are dropped. If nothing remains the result
  // is empty.
  auto c = t.clamped(30);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->keyframes.size(), 2u);
  EXPECT_EQ(c->keyframes[1].frame, 30);
  EXPECT_FALSE(track({{-1, 1.0, L}, {31, 1.0, L}}).clamped(30));
  // Duplicates in a stored list collapse, the later one winning.
  auto d = track({{3, 1.0, L}, {1, 2.0, L}, {3, 5.0, H}}).clamped(10);
  ASSERT_EQ(d->keyframes.size(), 2u);
  EXPECT_EQ(d->keyframes[1], (Keyframe<double>{3, 5.0, H}));
}

TEST(KeyframeTrack, JsonStrictness) {
  auto t = track({{0, 1.0, L}, {10, 0.5, S}});
  EXPECT_EQ(*json::write(toJson(t)),
            R"({"keyframes":[{"frame":0,"value":1,"interpolationOut":"linear"},)"
            R"({"frame":10,"value":0.5,"interpolationOut":"smooth"}]})");
  auto back = decodeKeyframeTrack<double>(toJson(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);

  // Decoding is strict: one wrong-case or unknown curve name, missing key, fractional frame or
  // quoted number rejects the whole track.
  const char* bad[] = {
      R"({"keyframes":[{"frame":0,"value":1,"interpolationOut":"Linear"}]})",
      R"({"keyframes":[{"frame":0,"value":1,"interpolationOut":"ease"}]})",
      R"({"keyframes":[{"frame":0,"value":1}]})",
      R"({"keyframes":[{"frame":0.5,"value":1,"interpolationOut":"hold"}]})",
      R"({"keyframes":[{"frame":0,"value":"1","interpolationOut":"hold"}]})",
      R"({})",
  };
  for (const char* b : bad) EXPECT_FALSE(decodeKeyframeTrack<double>(*json::parse(b))) << b;
  EXPECT_FALSE(decodeKeyframeTrack<AnimPair>(
      *json::parse(R"({"keyframes":[{"frame":0,"value":{"a":1},"interpolationOut":"hold"}]})")));
  auto pair = decodeKeyframeTrack<AnimPair>(
      *json::parse(R"({"keyframes":[{"frame":2,"value":{"b":2,"a":1},"interpolationOut":"hold"}]})"));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->keyframes[0].value, (AnimPair{1, 2}));
}
