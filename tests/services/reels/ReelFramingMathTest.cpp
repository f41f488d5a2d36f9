/*
 * Pins down the geometry and timing rules behind reel framing with small inputs worked out by
 * hand. The first tests call pure functions that cut windows, place them into slots, build camera
 * keys and group samples into scenes. The last ones run the analyzer's choice between framings,
 * with a fixture that swaps the frame readers for functions returning prepared samples and
 * counting their calls. Rectangles are in fractions of the source frame or canvas, so 1 is its
 * full width or height.
 */
#include <gtest/gtest.h>

#include "services/reels/ReelFrameAnalyzer.h"
#include "services/reels/ReelFramingMath.h"

namespace tremvalo {
namespace {

using namespace ReelFramingMath;

// Compares field by field with a tolerance of a few rounding steps, where == on the rectangle
// would demand exact values. The checks are not fatal, so one run reports each field that differs.
void expectRect(const NormRect& got, const NormRect& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
  EXPECT_DOUBLE_EQ(got.w, want.w);
  EXPECT_DOUBLE_EQ(got.h, want.h);
}

TEST(ReelFramingMath, CoverWindows) {
  // The window keeps the target's shape, is as large as the source allows and sits in the middle.
  // In the first row the width is 0.5625 / (16 / 9) = 0.31640625 and x is (1 - 0.31640625) / 2. In
  // the last the target is wider than the source, so the height shrinks instead: 0.5625 / (4 / 3)
  // = 0.421875.
  struct Row {
    double source, target;
    NormRect want;
  } rows[] = {
      {16.0 / 9.0, 0.5625, {0.341796875, 0, 0.31640625, 1}},
      {0, 0.5625, {0, 0, 1, 1}},          // unknown source
      {0.5625, 0.5625, {0, 0, 1, 1}},     // same shape
      {9.0 / 16.0, 4.0 / 3.0, {0, 0.2890625, 1, 0.421875}},  // a wider target
  };
  for (const Row& r : rows) expectRect(coverWindow(r.source, r.target), r.want);
}

TEST(ReelFramingMath, PlacementIntoSlots) {
  // The picture is scaled so that the window fills the slot: 0.5 / 0.5 = 1. Its left edge then
  // lies at 0 - 0.25 × 1, which puts the centre at 0.25. The crop removes what falls outside the
  // slot and would otherwise cover the other half.
  const auto half = placement({0.25, 0, 0.5, 1}, {0, 0, 0.5, 1});
  EXPECT_DOUBLE_EQ(half.transform.width, 1);
  EXPECT_DOUBLE_EQ(half.transform.height, 1);
  EXPECT_DOUBLE_EQ(half.transform.centerX, 0.25);
  EXPECT_DOUBLE_EQ(half.transform.centerY, 0.5);
  EXPECT_EQ(half.crop, (Crop{0.25, 0, 0.25, 0}));
  const auto whole = placement({0.25, 0, 0.5, 1}, {0, 0, 1, 1});
  // No crop is needed when the slot is the whole canvas, because the canvas edge cuts off the
  // rest.
  EXPECT_EQ(whole.crop, Crop{});
  EXPECT_DOUBLE_EQ(whole.transform.centerX, 0.5);
  EXPECT_EQ(placement({0, 0, 1, 1}, {0, 0, 1, 1}).transform, Transform{});
  // A window without area just fills the slot.
  const auto empty = placement({0.3, 0.3, 0, 0.5}, {0, 0.5, 1, 0.5});
  // A scale derived from a zero width would not be finite, so the clip takes the slot's own box:
  // 0.5 + 0.5 / 2 = 0.75.
  EXPECT_DOUBLE_EQ(empty.transform.centerY, 0.75);
  EXPECT_DOUBLE_EQ(empty.transform.height, 0.5);
}

TEST(ReelFramingMath, CameraKeysHoldThenMove) {
  const NormRect A{0.1, 0, 0.3, 1}, B{0.6, 0, 0.3, 1};
  // A move lasts 0.65 s and ends at the sample that asks for it, so the old window is held until
  // 1.0 - 0.65 = 0.35.
  EXPECT_EQ(trackKeys({{0, A}, {1.0, B}}, 0.055, 0.65),
            (std::vector<TrackKey>{{0, A}, {0.35, A}, {1.0, B}}));
  // Here the hold would end at 0.5 - 0.65, before the first key, so the extra key is dropped and
  // the move takes the whole half second.
  EXPECT_EQ(trackKeys({{0, A}, {0.5, B}}, 0.055, 0.65), (std::vector<TrackKey>{{0, A}, {0.5, B}}));
  EXPECT_TRUE(trackKeys({{0, std::nullopt}, {1, std::nullopt}}, 0.055, 0.65).empty());
  EXPECT_EQ(trackKeys({{2, A}}, 0.055, 0.65).size(), 1u);
  // A shift of exactly the deadzone, or a change of height alone, is no move.
  const NormRect C{0.25, 0, 0.5, 1}, shifted{0.5, 0, 0.5, 1}, taller{0.25, 0, 0.5, 0.5};
  // These fractions are exact in binary, so the shift equals the deadzone to the last bit. With
  // other decimals, rounding could decide the result.
  EXPECT_EQ(trackKeys({{0, C}, {1, shifted}, {2, taller}}, 0.25, 0.65).size(), 1u);
}

TEST(ReelFramingMath, PushIn) {
  const std::vector<TrackKey> one{{0, {0.25, 0, 0.5, 1}}};
  // A zoom of 1 or a range without length has nothing to animate, and the keys come back
  // unchanged.
  EXPECT_EQ(applyPunchIn(one, {0, 2}, 1), one);
  EXPECT_EQ(applyPunchIn(one, {2, 2}, 1.06), one);
  // The added key at the end of the range has both sides divided by the zoom, which keeps the
  // shape, and shares the first key's centre.
  const auto keys = applyPunchIn(one, {0, 2}, 1.06);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], one[0]);
  EXPECT_DOUBLE_EQ(keys[1].time, 2);
  EXPECT_DOUBLE_EQ(keys[1].window.w, 0.5 / 1.06);
  EXPECT_DOUBLE_EQ(keys[1].window.h, 1 / 1.06);
  EXPECT_DOUBLE_EQ(keys[1].window.midX(), 0.5);
  EXPECT_NEAR(keys[1].window.midY(), 0.5, 1e-12);
}

TEST(ReelFramingMath, MedianAndDuets) {
  // The median is taken for each field separately, and of two values the larger one wins. The
  // result can therefore be a rectangle that is in neither input.
  expectRect(median({{0.1, 0.5, 0.2, 0.3}, {0.4, 0.2, 0.1, 0.6}}), {0.4, 0.5, 0.2, 0.6});
  const NormRect left{0.2, 0.3, 0.1, 0.2}, right{0.5, 0.3, 0.1, 0.2}, near{0.3, 0.3, 0.1, 0.2};
  // The order of faces within a frame does not matter; they are told apart by x. Two faces in two
  // frames of three are enough.
  const auto duet = duetFaces({{right, left}, {left, right}, {left}});
  ASSERT_TRUE(duet);
  EXPECT_EQ(duet->left, left);
  EXPECT_EQ(duet->right, right);
  // The faces show up together just as often as in the case above, but their centres are 0.1 apart
  // instead of 0.3, too close for a duet.
  EXPECT_FALSE(duetFaces({{left, near}, {near, left}, {left}}));
  // Two faces in only one frame of five is no duet.
  EXPECT_FALSE(duetFaces({{left, right}, {left}, {left}, {}, {}}));
}

TEST(ReelFramingMath, SpokenTextRegion) {
  const NormRect key{0.1, 0.1, 0.2, 0.05}, spoken{0.6, 0.8, 0.3, 0.05}, beside{0.1, 0.17, 0.2, 0.05};
  // A keyword of 5 letters (10) beats a spoken word of 9 (9).
  auto region = spokenTextRegion({{spoken, "Subscribe"}, {key, "price"}}, {"subscribe"}, {"PRICE"});
  ASSERT_TRUE(region);
  EXPECT_EQ(*region, key);
  // A nearby candidate is merged; one far away is not.
  region = spokenTextRegion({{key, "pricing"}, {beside, "plans!"}, {spoken, "plans"}}, {"Pricing,", "plans"}, {});
  ASSERT_TRUE(region);
  // The two boxes are 0.02 apart and are joined from 0.1 to 0.17 + 0.05, so 0.12 high. The third
  // box also matches a spoken word, but it lies too far down.
  expectRect(*region, {0.1, 0.1, 0.2, 0.12});
  EXPECT_FALSE(spokenTextRegion({{key, "price"}}, {}, {}));
  // Both words match, yet two letters are too few to count.
  EXPECT_FALSE(spokenTextRegion({{key, "an ok"}}, {"an", "ok"}, {}));
}

TEST(ReelFramingMath, SceneRuns) {
  // A lone run is kept even when it is shorter than the minimum, as there is no neighbour to join.
  EXPECT_EQ(sceneRuns({{0, 1}, {1, 1}}, 3.5), (std::vector<SceneRun>{{0, 1, 1}}));
  // 1 for 4 s, 0 for 1 s, 2 for 4 s: the short run joins the previous one.
  std::vector<FaceCount> counts;
  for (int i = 0; i <= 4; ++i) counts.push_back({double(i), 1});
  counts.push_back({5, 0});
  for (int i = 6; i <= 10; ++i) counts.push_back({double(i), 2});
  // Borders lie halfway between samples. The run without faces spans 4.5 to 5.5, under the 3.5 s
  // minimum, so the first scene is extended to 5.5.
  EXPECT_EQ(sceneRuns(counts, 3.5), (std::vector<SceneRun>{{0, 5.5, 1}, {5.5, 10, 2}}));
  // Three faces count as two. The last run ends at the last sample, not half a step later.
  EXPECT_EQ(sceneRuns({{0, 1}, {1, 1}, {2, 3}, {3, 0}}, 0.1),
            (std::vector<SceneRun>{{0, 1.5, 1}, {1.5, 2.5, 2}, {2.5, 3, 0}}));
  EXPECT_TRUE(sceneRuns({}, 3.5).empty());
}

TEST(ReelFrameAnalyzerMath, WindowsOfFacesAndScreens) {
  const double c = 0.5625 / (16.0 / 9.0);
  // The window is 0.5 high and c × 0.5 wide. It is centred on the face at x 0.5, and the face's
  // middle, 0.285, sits 0.42 down the window: 0.285 - 0.21 = 0.075.
  expectRect(*ReelFrameAnalyzer::faceWindow({{0.45, 0.2, 0.1, 0.17}}, c), {0.4208984375, 0.075, 0.158203125, 0.5});
  EXPECT_FALSE(ReelFrameAnalyzer::faceWindow({}, c));
  const auto zoom = ReelFrameAnalyzer::screenZoom({0.3, 0.4, 0.2, 0.1}, c);
  // The height follows from the shape: 0.3 / c = 0.948. Centred on the region at y 0.45, the
  // window would start above the frame, so y is held at 0. The start window is as large as the
  // cover window but already centred on the region's x 0.4.
  expectRect(zoom.to, {0.25, 0, 0.3, 0.9481481481481481});
  expectRect(zoom.from, {0.241796875, 0, 0.31640625, 1});
}

TEST(ReelFrameAnalyzerMath, SampleTimes) {
  const auto t = ReelFrameAnalyzer::sampleTimes({5, 15.1});
  ASSERT_EQ(t.size(), 26u);
  EXPECT_DOUBLE_EQ(t.front(), 5);
  // At 0.4 s there would be 181 samples. 91 means a step of 0.8 s, so long ranges are sampled more
  // thinly.
  EXPECT_EQ(ReelFrameAnalyzer::sampleTimes({0, 72}).size(), 91u);
  EXPECT_EQ(ReelFrameAnalyzer::sampleTimes({3, 3.2}), std::vector<double>{3});
}

// The dispatch over samples the test builds; no frame is read.
class AnalyzerDispatch : public ::testing::Test {
 protected:
  ReelFrameAnalyzer::SourceInfo source{"/nowhere/missing.mp4", 1920, 1080};
  int faceCalls = 0;
  int screenCalls = 0;
  ReelFrameAnalyzer::FrameSamples samples;
  std::optional<NormRect> region;
  bool cancelSampling = false;

  // The functions capture the fixture and read its fields when called, so a test can change region
  // or samples between two runs. They must not outlive the fixture.
  ReelFrameAnalyzer::Readers readers() {
    ReelFrameAnalyzer::Readers r;
    r.sampleFaces = [this](const auto&, auto, const CancellationToken&)
        -> Expected<ReelFrameAnalyzer::FrameSamples, CancellationError> {
      ++faceCalls;
      if (cancelSampling) return unexpected(CancellationError{});
      return samples;
    };
    r.screenRegion = [this](const auto&, auto, const auto&, const auto&, const CancellationToken&) {
      ++screenCalls;
      return region;
    };
    return r;
  }
  // A failed analysis is recorded and gives an empty framing, so nothing is read from a missing
  // value. A following at(0) then throws instead of reading past the end.
  ReelSegmentFraming run(ReelFrameTemplate t, ReelFrameAnalyzer::Range range = {0, 10}) {
    auto framing = ReelFrameAnalyzer::analyze(source, range, t, 0.5625, {}, {}, CancellationToken(), readers());
    EXPECT_TRUE(framing);
    return framing ? *framing : ReelSegmentFraming{};
  }
};

TEST_F(AnalyzerDispatch, FillReadsNothingAndScreenWithoutRegionFills) {
  EXPECT_EQ(run(ReelFrameTemplate::fill).scenes,
            (std::vector<ReelSegmentFraming::Scene>{{0, 10, ReelSegmentFraming::Fill{}}}));
  EXPECT_EQ(faceCalls + screenCalls, 0);
  EXPECT_TRUE(std::holds_alternative<ReelSegmentFraming::Fill>(run(ReelFrameTemplate::screen).scenes.at(0).mode));
  // The screen framing asks for a text region alone and does not look for faces.
  EXPECT_EQ(faceCalls, 0);
  region = NormRect{0.3, 0.4, 0.2, 0.1};
  EXPECT_TRUE(
      std::holds_alternative<ReelSegmentFraming::ScreenZoom>(run(ReelFrameTemplate::screen).scenes.at(0).mode));
}

TEST_F(AnalyzerDispatch, SpeakerWithoutFacesPushesIntoTheCoverWindow) {
  samples.times = {0, 0.4, 0.8};
  samples.faces = {{}, {}, {}};
  const auto scenes = run(ReelFrameTemplate::speaker).scenes;
  ASSERT_EQ(scenes.size(), 1u);
  const auto& keys = std::get<ReelSegmentFraming::Single>(scenes[0].mode).keys;
  ASSERT_EQ(keys.size(), 2u);
  const NormRect cover = coverWindow(16.0 / 9.0, 0.5625);
  EXPECT_EQ(keys[0], (TrackKey{0, cover}));
  EXPECT_DOUBLE_EQ(keys[1].time, 10);
  EXPECT_DOUBLE_EQ(keys[1].window.w, cover.w / 1.06);
  EXPECT_DOUBLE_EQ(keys[1].window.midX(), cover.midX());
}

TEST_F(AnalyzerDispatch, AutoSplitsIntoScenesThatCoverTheSegment) {
  // One face for 5 s, nobody for 5 s: a single scene, then a screen scene.
  for (int i = 0; i <= 25; ++i) {
    // The 26 samples run from 2 to 12.0 and the last with a face is at 6.8. The scenes therefore
    // meet at 7.0, halfway to the next sample, and the second is stretched past the last sample to
    // the segment's end at 12.1.
    samples.times.push_back(2 + i * 0.4);
    samples.faces.push_back(i < 13 ? std::vector<NormRect>{{0.45, 0.2, 0.1, 0.17}} : std::vector<NormRect>{});
  }
  const auto scenes = run(ReelFrameTemplate::automatic, {2, 12.1}).scenes;
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_DOUBLE_EQ(scenes[0].lower, 2);
  EXPECT_DOUBLE_EQ(scenes[1].upper, 12.1);
  EXPECT_DOUBLE_EQ(scenes[0].upper, scenes[1].lower);
  EXPECT_TRUE(std::holds_alternative<ReelSegmentFraming::Single>(scenes[0].mode));
  EXPECT_TRUE(std::holds_alternative<ReelSegmentFraming::Fill>(scenes[1].mode));
  // Just the faceless scene looks for text. It finds no region here and so becomes a fill.
  EXPECT_EQ(screenCalls, 1);
  // Duet with one person visible falls back to single mode.
  EXPECT_TRUE(std::holds_alternative<ReelSegmentFraming::Single>(run(ReelFrameTemplate::duet).scenes.at(0).mode));
}

TEST_F(AnalyzerDispatch, CancelledSamplingFails) {
  // The token passed in is not cancelled; the error comes from the reader and has to be handed on.
  cancelSampling = true;
  auto framing = ReelFrameAnalyzer::analyze(source, {0, 10}, ReelFrameTemplate::automatic, 0.5625, {}, {},
                                            CancellationToken(), readers());
  EXPECT_FALSE(framing);
}

}  // namespace
}  // namespace tremvalo
