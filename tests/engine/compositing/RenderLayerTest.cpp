// One layer's road: crop, placement, opacity and fades, nests, the span gate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/RenderFixtures.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo::testing {
namespace {

constexpr Rgba16 kWhite{65535, 65535, 65535, 65535};
constexpr Rgba16 kRed{65535, 0, 0, 65535};

// Red carries the column, green the row: each pixel names where it came from.
VideoFrame positionFrame(int w, int h) {
  return makeFrame(w, h, [](int x, int y) { return Rgba16{uint16_t(x * 200), uint16_t(y * 200), 0, 65535}; });
}

int columnAt(const WorkingImage& img, int x, int y) { return int(std::lround(img.pixel(x, y)[0] * 65535 / 200)); }
int rowAt(const WorkingImage& img, int x, int y) { return int(std::lround(img.pixel(x, y)[1] * 65535 / 200)); }
bool isBlack(const WorkingImage& img, int x, int y) {
  const float* p = img.pixel(x, y);
  return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

TEST(RenderLayer, CropKeepsTheMiddleInPlace) {
  const SizeF size{192, 108};
  Clip clip = layerClip();
  clip.crop = {0.25, 0, 0.25, 0};
  const WorkingImage out = renderLayers({trackLayer(1, clip, size)}, 192, 108, 0, {{1, positionFrame(192, 108)}});
  EXPECT_TRUE(isBlack(out, 47, 50));
  EXPECT_EQ(columnAt(out, 48, 50), 48);
  EXPECT_EQ(columnAt(out, 143, 50), 143);
  EXPECT_TRUE(isBlack(out, 144, 50));

  // Insets adding up to more than the picture leave a one-pixel strip.
  clip.crop = {0.7, 0, 0.6, 0};
  const WorkingImage strip = renderLayers({trackLayer(1, clip, size)}, 192, 108, 0, {{1, positionFrame(192, 108)}});
  int kept = 0;
  for (int x = 0; x < 192; ++x) kept += isBlack(strip, x, 50) ? 0 : 1;
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(columnAt(strip, 134, 50), 134);
}

TEST(RenderLayer, PortraitSourceIsCroppedAndPlacedUpright) {
  // Stored 64 × 36, shown turned 90° clockwise as 36 × 64.
  const AffineTransform portrait{0, 1, -1, 0, 36, 0};
  const SizeF shown{36, 64};
  Clip clip = layerClip();
  clip.crop = {0, 0.25, 0, 0};  // the top quarter of the upright picture
  const WorkingImage out =
      renderLayers({trackLayer(1, clip, shown, portrait)}, 36, 64, 0, {{1, positionFrame(64, 36)}});
  EXPECT_TRUE(isBlack(out, 5, 15));
  // Displayed (X, Y) shows stored (Y, 35 − X).
  EXPECT_EQ(columnAt(out, 5, 16), 16);
  EXPECT_EQ(rowAt(out, 5, 16), 30);
  EXPECT_EQ(columnAt(out, 30, 63), 63);
  EXPECT_EQ(rowAt(out, 30, 63), 5);
}

TEST(RenderLayer, PlacementScalesFlipsAndFillsEdgesWithoutDarkening) {
  const SizeF canvas{64, 36};
  Clip clip = layerClip();
  clip.transform.flipHorizontal = true;
  WorkingImage out = renderLayers({trackLayer(1, clip, canvas)}, 64, 36, 0, {{1, positionFrame(64, 36)}});
  EXPECT_EQ(columnAt(out, 0, 3), 63);
  EXPECT_EQ(columnAt(out, 63, 3), 0);

  // A half-size source scaled up to the whole canvas keeps full coverage
  // up to the canvas edge.
  out = renderLayers({trackLayer(1, layerClip(), SizeF{32, 18})}, 64, 36, 0, {{1, solidFrame(32, 18, kWhite)}});
  for (int x : {0, 31, 63}) EXPECT_NEAR(out.pixel(x, 0)[0], 1.0f, 1e-6) << x;

  // Centre (0.25, 0.25), size ½: the top-left quarter only.
  clip = layerClip();
  clip.transform = {0.25, 0.25, 0.5, 0.5, 0, false, false};
  out = renderLayers({trackLayer(1, clip, canvas)}, 64, 36, 0, {{1, solidFrame(64, 36, kWhite)}});
  EXPECT_NEAR(out.pixel(31, 17)[0], 1.0f, 1e-6);
  EXPECT_TRUE(isBlack(out, 32, 17));
  EXPECT_TRUE(isBlack(out, 31, 18));
}

TEST(RenderLayer, OpacityAndFades) {
  const SizeF size{8, 8};
  const std::unordered_map<int32_t, VideoFrame> white = {{1, solidFrame(8, 8, kWhite)}};
  Clip clip = layerClip(0, 20);
  clip.fadeInFrames = 10;
  // The first frame of a fade from zero draws nothing; half-way is half.
  EXPECT_TRUE(isBlack(renderLayers({trackLayer(1, clip, size)}, 8, 8, 0, white), 4, 4));
  EXPECT_NEAR(renderLayers({trackLayer(1, clip, size)}, 8, 8, 5, white).pixel(4, 4)[0], 0.5f, 1e-6);
  clip.fadeInInterpolation = Interpolation::smooth;
  EXPECT_NEAR(renderLayers({trackLayer(1, clip, size)}, 8, 8, 2, white).pixel(4, 4)[0], 0.104f, 1e-5);
  // An opacity keyframe track.
  Clip keyed = layerClip(0, 20);
  keyed.opacityTrack = KeyframeTrack<double>{{{0, 0.0, Interpolation::linear}, {10, 1.0, Interpolation::linear}}};
  EXPECT_NEAR(renderLayers({trackLayer(1, keyed, size)}, 8, 8, 4, white).pixel(4, 4)[0], 0.4f, 1e-6);
}

// Keyframes are stored as the agent sends them (opacity 2, frames before
// the clip); drawing bounds them: over-range opacity draws opaque, no NaN.
TEST(RenderLayer, OverRangeOpacityDrawsOpaque) {
  const SizeF size{8, 8};
  const std::unordered_map<int32_t, VideoFrame> white = {{1, solidFrame(8, 8, kWhite)}};
  Clip keyed = layerClip(0, 20);
  keyed.opacityTrack = KeyframeTrack<double>{{{-30, 2.0, Interpolation::smooth}, {400, 2.0, Interpolation::hold}}};
  Clip flat = layerClip(0, 20);
  flat.opacity = 2;
  for (const Clip& clip : {keyed, flat})
    for (int64_t frame : {0, 10, 19}) {
      const float* p = renderLayers({trackLayer(1, clip, size)}, 8, 8, frame, white).pixel(4, 4);
      for (int c = 0; c < 4; ++c) EXPECT_EQ(p[c], 1.0f) << frame;
    }
}

TEST(RenderLayer, NestIsAnOpaqueBlackCanvasWithItsChildrenGatedBySpan) {
  // White backdrop, then a nest in the top-left quarter whose only child
  // plays from frame 10 to 20.
  const SizeF canvas{64, 36};
  LayerPlan child = trackLayer(2, layerClip(10, 10), SizeF{32, 18});
  LayerPlan nest;
  nest.source = LayerPlan::Source::group({child}, SizeF{32, 18});
  Clip carrier = layerClip(0, 100);
  carrier.mediaType = ClipType::sequence;
  carrier.transform = {0.25, 0.25, 0.5, 0.5, 0, false, false};
  nest.clip = carrier;
  nest.natSize = {32, 18};
  const std::unordered_map<int32_t, VideoFrame> sources = {{1, solidFrame(64, 36, kWhite)},
                                                           {2, solidFrame(32, 18, kRed)}};
  const std::vector<LayerPlan> layers = {trackLayer(1, layerClip(0, 100), canvas), nest};

  WorkingImage out = renderLayers(layers, 64, 36, 5, sources);
  EXPECT_TRUE(isBlack(out, 10, 10));                  // the nest's empty canvas
  EXPECT_NEAR(out.pixel(40, 10)[0], 1.0f, 1e-6);      // the backdrop beside it
  out = renderLayers(layers, 64, 36, 15, sources);
  EXPECT_NEAR(out.pixel(10, 10)[0], 1.0f, 1e-6);      // the child, red
  EXPECT_EQ(out.pixel(10, 10)[1], 0.0f);
}

TEST(RenderLayer, EnabledEffectsRunInLinearLightWhereTheyAskForIt) {
  const SizeF size{8, 8};
  const std::unordered_map<int32_t, VideoFrame> grey = {{1, solidFrame(8, 8, {32768, 32768, 32768, 65535})}};
  Clip clip = layerClip();
  Effect off = Effect::make("color.exposure", {{"ev", 3}});
  off.enabled = false;
  // Exposure +1 doubles linear light: sRGB 0.5 → 0.214 → 0.428 → 0.686.
  clip.effects = std::vector<Effect>{off, Effect::make("no.such.effect", {}), Effect::make("color.exposure", {{"ev", 1}})};
  const WorkingImage out = renderLayers({trackLayer(1, clip, size)}, 8, 8, 0, grey);
  EXPECT_NEAR(out.pixel(3, 3)[0], 0.686f, 2e-3);
  EXPECT_NEAR(out.pixel(3, 3)[1], out.pixel(3, 3)[0], 1e-6);
}

// A graded layer: its first pointwise effects run on each band of rows as
// the decoded frame is converted, the rest over the picture; the pixels
// are those of the converted picture taken through the effects one after
// another, for 8- and 10-bit planes.
TEST(RenderLayer, AGradeOnADecodedFrameGivesTheEffectsOneAfterAnother) {
  const int w = 40, h = 70;
  const std::vector<Effect> grade = {
      Effect::make("color.exposure", {{"ev", 0.3}}), Effect::make("color.contrast", {{"amount", 1.15}}),
      Effect::make("color.saturation", {{"amount", 1.2}}),
      Effect::make("stylize.vignette", {{"amount", -0.5}, {"midpoint", 0.3}}),
      Effect::make("blur.sharpen", {{"amount", 0.6}}), Effect::make("color.temperature", {{"temperature", 5000}})};
  for (int depth : {8, 10}) {
    const YuvLayout layout{depth, 1, 1, false, MatrixCoefficients::bt709, false};
    const int top = (1 << depth) - 1;
    const VideoFrame frame = planarFrame(
        w, h, layout,
        {[=](int x, int y) { return (x * 37 + y * 101) % (top + 1); },
         [=](int x, int y) { return std::pair{(x * 53 + y * 7) % (top + 1), (x * 11 + y * 29) % (top + 1)}; }, {}});
    Clip clip = layerClip();
    clip.effects = grade;
    const WorkingImage got = renderLayers({trackLayer(1, clip, SizeF{double(w), double(h)})}, w, h, 0, {{1, frame}});

    WorkingImage want;
    loadFrame(frame, want, frame.alpha);
    for (const Effect& e : grade) {
      const EffectDescriptor* d = EffectRegistry::descriptor(e.type);
      applyEffect(want, ResolvedEffect{d, d->resolve(e, 0)});
    }
    float worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(got.pixel(x, y)[c] - want.pixel(x, y)[c]));
    EXPECT_LT(worst, 1e-6f) << depth << "-bit";
  }
}

TEST(RenderLayer, UnusableGeometryDrawsNothingAndNeverFails) {
  const SizeF size{8, 8};
  const std::unordered_map<int32_t, VideoFrame> white = {{1, solidFrame(8, 8, kWhite)}};
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Transform transforms[] = {{inf, 0.5, 1, 1, 0, false, false},
                                  {0.5, 0.5, 1e308, 1e308, 0, false, false},
                                  {nan, nan, 1, 1, nan, false, false},
                                  {0.5, 0.5, 0, 0, 0, false, false}};
  for (const Transform& t : transforms) {
    Clip clip = layerClip();
    clip.transform = t;
    clip.crop = {nan, 0, 0.1, inf};
    clip.blurRegions = std::vector<BlurRegion>{BlurRegion::drawn(BlurRegion::Shape::ellipse, {nan, 0, inf, 1})};
    const WorkingImage out = renderLayers({trackLayer(1, clip, size)}, 8, 8, 0, white);
    EXPECT_TRUE(isBlack(out, 4, 4)) << t.centerX << " " << t.width;
  }
}

TEST(RenderLayer, GateSkipsLayersOutsideTheirSpanOnlyWhenAsked) {
  const SizeF size{8, 8};
  const std::unordered_map<int32_t, VideoFrame> white = {{1, solidFrame(8, 8, kWhite)}};
  const std::vector<LayerPlan> later = {trackLayer(1, layerClip(10, 10), size)};
  EXPECT_TRUE(isBlack(renderLayers(later, 8, 8, 0, white, /*gate=*/true), 4, 4));
  EXPECT_FALSE(isBlack(renderLayers(later, 8, 8, 0, white, /*gate=*/false), 4, 4));
  // A missing source frame leaves the layer out.
  EXPECT_TRUE(isBlack(renderLayers(later, 8, 8, 12, {}), 4, 4));
}

// Pictures that stay the same from frame to frame are drawn from a kept
// copy from their second frame on: every frame is the same bits as a fresh
// renderer draws, for a still opaque background (written over the black),
// a shifted alpha logo and a turned, scaled inset; and a new picture is
// drawn as itself, not from the copy of the one it replaced.
TEST(RenderLayer, HeldPicturesDrawTheSameBitsAsAFreshRenderer) {
  const YuvLayout opaque{8, 1, 1, false, MatrixCoefficients::bt709, false};
  const YuvLayout withAlpha{12, 0, 0, true, MatrixCoefficients::bt709, false};
  auto noise = [](int seed, int top) {
    return [seed, top](int x, int y) { return int((x * 7919 + y * 104729 + seed * 31) % (top + 1)); };
  };
  auto still = [&](int w, int h, const YuvLayout& l, int seed) {
    const int top = (1 << l.bitDepth) - 1;
    return planarFrame(w, h, l, {noise(seed, top), [=](int x, int y) {
                                   return std::pair{noise(seed + 1, top)(x, y), noise(seed + 2, top)(x, y)};
                                 }, noise(seed + 3, top)});
  };
  const SizeF canvas{64, 36};
  Clip logo = layerClip();
  logo.transform = {(5 + 10) / 64.0, (3 + 10) / 36.0, 20 / 64.0, 20 / 36.0, 0, false, false};
  Clip inset = layerClip();
  inset.transform = {0.7, 0.6, 0.4, 0.4, 20, false, false};
  inset.opacity = 0.8;
  const std::vector<LayerPlan> layers = {trackLayer(1, layerClip(), canvas), trackLayer(2, logo, SizeF{20, 20}),
                                         trackLayer(3, inset, SizeF{31, 17})};
  std::unordered_map<int32_t, VideoFrame> sources = {
      {1, still(64, 36, opaque, 1)}, {2, still(20, 20, withAlpha, 2)}, {3, still(31, 17, opaque, 3)}};
  auto draw = [&](FrameRenderer& renderer, int64_t frame) {
    PixelBuffer out(64, 36, PixelFormat::rgba16);
    renderer.compositeOverBlack(layers, out, frame, [&](int32_t id) { return &sources.at(id); }, false);
    return std::vector<uint8_t>(out.data(), out.data() + out.stride() * out.height());
  };
  // Composed in RGB: blended in the background's YUV, the logo would be
  // composed on its first sight and blended from its held copy after.
  FrameRenderer::setYuvBlendingEnabled(false);
  FrameRenderer kept;
  for (int64_t frame = 0; frame < 4; ++frame) {
    if (frame == 3) sources[2] = still(20, 20, withAlpha, 9);  // the logo changes
    FrameRenderer fresh;
    EXPECT_TRUE(draw(kept, frame) == draw(fresh, frame)) << "frame " << frame;
  }
  FrameRenderer::setYuvBlendingEnabled(true);
}

// The turned layers both kinds of planar picture are checked with: turns
// both ways, shrunk and enlarged, part off the canvas, blended normally and
// screened at part opacity.
struct TurnedCase {
  double x, y, scale, degrees;
  BlendMode mode;
  float opacity;
};
constexpr TurnedCase kTurnedCases[] = {
    {0.5, 0.5, 0.5, 8, BlendMode::screen, 0.8f}, {0.4, 0.6, 0.5, -8, BlendMode::normal, 1},
    {0.5, 0.5, 1.3, 30, BlendMode::screen, 0.8f}, {0.9, 0.1, 0.7, -45, BlendMode::normal, 0.6f},
    {0.3, 0.5, 0.25, 171, BlendMode::screen, 1}};

std::vector<LayerPlan> turnedOverBackdrop(const TurnedCase& c) {
  Clip turned = layerClip();
  turned.transform = {c.x, c.y, c.scale, c.scale, c.degrees, false, false};
  turned.blendMode = c.mode;
  turned.opacity = c.opacity;
  return {trackLayer(1, layerClip(), SizeF{80, 60}), trackLayer(2, turned, SizeF{90, 50})};
}

// The same pixels held packed: 8-bit 4:2:0 converts through 16-bit levels,
// which rgba16 keeps exactly.
VideoFrame packedCopy(const VideoFrame& planar) {
  WorkingImage converted;
  loadFrame(planar, converted, AlphaMode::straight);
  PixelBuffer packedPixels(planar.width, planar.height, PixelFormat::rgba16);
  storeFrame(converted, packedPixels);
  return packedPixels.frame(MediaTime::zero(), MediaTime(1, 30));
}

float largestDifference(const WorkingImage& a, const WorkingImage& b) {
  float worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < 4 * a.width(); ++x) worst = std::max(worst, std::fabs(a.row(y)[x] - b.row(y)[x]));
  return worst;
}

// A planar picture whose pixels are converted before they are sampled
// (10-bit, with alpha, or any with sampling from the planes off) reads its
// taps from the rows each tile converts, straight where they lie inside
// them: the same bits as the same pixels held packed read tap by tap with
// every tap clamped.
TEST(RenderLayer, TurnedPlanarPicturesDrawAsTheirPackedPixels) {
  const YuvLayout layout{8, 1, 1, false, MatrixCoefficients::bt709, false};
  auto noise = [](int seed) { return [seed](int x, int y) { return int((x * 7919 + y * 104729 + seed * 31) % 256); }; };
  const VideoFrame planar = planarFrame(
      90, 50, layout, {noise(1), [&](int x, int y) { return std::pair{noise(2)(x, y), noise(3)(x, y)}; }, noise(4)});
  const VideoFrame packed = packedCopy(planar);
  const VideoFrame backdrop = positionFrame(80, 60);
  FrameRenderer::setPlaneSamplingEnabled(false);
  for (const TurnedCase& c : kTurnedCases) {
    SCOPED_TRACE("turned " + tremvalo::cFixed(c.degrees) + "°, scale " + tremvalo::cFixed(c.scale));
    const std::vector<LayerPlan> layers = turnedOverBackdrop(c);
    const WorkingImage fromPlanes = renderLayers(layers, 80, 60, 0, {{1, backdrop}, {2, planar}});
    const WorkingImage fromPacked = renderLayers(layers, 80, 60, 0, {{1, backdrop}, {2, packed}});
    bool same = true;
    for (int y = 0; y < 60; ++y) same = same && std::memcmp(fromPlanes.row(y), fromPacked.row(y), 80 * 16) == 0;
    EXPECT_TRUE(same);
  }
  FrameRenderer::setPlaneSamplingEnabled(true);
}

// An opaque 8-bit picture drawn turned is sampled as levels, each output
// pixel converted once: with its colours inside the RGB cube, what its
// packed pixels give to a level of 65535 or so (they are rounded to
// 16-bit levels, the samples are not). With colours far outside it (noise
// in every plane), each pixel's colour stays within 0 … its coverage.
TEST(RenderLayer, TurnedEightBitPicturesSampledAsLevelsMatchTheirPackedPixels) {
  const YuvLayout layout{8, 1, 1, false, MatrixCoefficients::bt709, false};
  // Smooth luma and chroma near neutral: inside the cube even after the
  // chroma upsampling's overshoot.
  const VideoFrame inside = planarFrame(
      90, 50, layout,
      {[](int x, int y) { return 60 + (x * 3 + y * 5) % 120; },
       [](int x, int y) { return std::pair{118 + (x + 2 * y) % 21, 120 + (3 * x + y) % 17}; }, nullptr});
  const VideoFrame packed = packedCopy(inside);
  const VideoFrame backdrop = positionFrame(80, 60);
  for (const TurnedCase& c : kTurnedCases) {
    SCOPED_TRACE("turned " + tremvalo::cFixed(c.degrees) + "°, scale " + tremvalo::cFixed(c.scale));
    const std::vector<LayerPlan> layers = turnedOverBackdrop(c);
    const WorkingImage fromPlanes = renderLayers(layers, 80, 60, 0, {{1, backdrop}, {2, inside}});
    const WorkingImage fromPacked = renderLayers(layers, 80, 60, 0, {{1, backdrop}, {2, packed}});
    EXPECT_LE(largestDifference(fromPlanes, fromPacked) * 65535, 2.0f);
  }

  auto noise = [](int seed) { return [seed](int x, int y) { return int((x * 7919 + y * 104729 + seed * 31) % 256); }; };
  const VideoFrame outside = planarFrame(
      90, 50, layout, {noise(1), [&](int x, int y) { return std::pair{noise(2)(x, y), noise(3)(x, y)}; }, nullptr});
  Clip turned = layerClip();
  turned.transform = {0.5, 0.5, 0.7, 0.7, 20, false, false};
  const WorkingImage alone = renderLayers({trackLayer(2, turned, SizeF{90, 50})}, 80, 60, 0, {{2, outside}});
  int bad = 0, covered = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const float* px = alone.pixel(x, y);
      for (int k = 0; k < 3; ++k) bad += !(px[k] >= 0 && px[k] <= px[3]);
      covered += px[3] > 0;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_GT(covered, 1000);
}

}  // namespace
}  // namespace tremvalo::testing
