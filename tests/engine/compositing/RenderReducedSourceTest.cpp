// Sources read at the size they are drawn at (the viewer's frames): the
// block means themselves, the factor chosen, and the composed picture
// against the whole-size compose scaled down, for each kind of layer.
#include <sched.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "RenderFixtures.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/SourceReduction.h"
#include "engine/compositing/TremvaloCompositor.h"

namespace tremvalo::testing {
namespace {

// The layouts the cases are made in.
const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout deep420{10, 1, 1, false, MatrixCoefficients::bt709, false};
const YuvLayout yuv444{8, 0, 0, false, MatrixCoefficients::bt709, true};

template <class T>
int sampleAt(const VideoFrame& f, int p, int x, int y) {
  return f.planeRow<T>(p, y)[x];
}

// Noise planes: every block mean is different, so a misplaced block shows.
VideoFrame noiseFrame(int w, int h, const YuvLayout& layout, uint32_t seed) {
  std::mt19937 rng(seed);
  const int top = (1 << layout.bitDepth) - 1;
  std::vector<int> luma(size_t(w) * h), cb(size_t(w) * h), cr(size_t(w) * h);
  for (auto* v : {&luma, &cb, &cr})
    for (int& s : *v) s = int(rng() % uint32_t(top + 1));
  return planarFrame(w, h, layout,
                     {[=](int x, int y) { return luma[size_t(y) * w + x]; },
                      [=](int x, int y) { return std::pair{cb[size_t(y) * w + x], cr[size_t(y) * w + x]}; }, {}});
}

TEST(ReducedSource, EachSampleIsTheRoundedMeanOfItsBlockInEveryPlane) {
  struct Row {
    const char* what;
    YuvLayout layout;
    int k;
    int width = 64;
    bool fullChroma = false;  // chroma reduced by k / 2 into a 4:4:4 picture
  };
  // 136 wide: rows of whole wide steps and a rest, in luma and chroma.
  const Row rows[] = {{"8-bit 4:2:0 by 2", yuv420, 2},
                      {"8-bit 4:2:0 by 2, 136 wide", yuv420, 2, 136},
                      {"8-bit 4:2:0 by 4", yuv420, 4},
                      {"8-bit 4:2:0 by 4, 136 wide", yuv420, 4, 136},
                      {"10-bit 4:2:0 by 2", deep420, 2},
                      {"10-bit 4:2:0 by 8", deep420, 8},
                      {"8-bit 4:4:4 by 4", yuv444, 4},
                      {"8-bit 4:2:0 by 2, chroma kept", yuv420, 2, 64, true},
                      {"8-bit 4:2:0 by 4, chroma halved, 136 wide", yuv420, 4, 136, true},
                      {"8-bit 4:2:0 by 8, chroma quartered", yuv420, 8, 64, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const VideoFrame source = noiseFrame(r.width, 48, r.layout, 7);
    ReducedPicture reduced;
    const VideoFrame& f = reduced.reduce(source, r.k, r.fullChroma);
    ASSERT_EQ(f.width, r.width / r.k);
    ASSERT_EQ(f.height, 48 / r.k);
    YuvLayout made = r.layout;
    if (r.fullChroma) made.chromaShiftX = made.chromaShiftY = 0;
    ASSERT_EQ(f.yuv, made);
    EXPECT_TRUE(reduced.holds(source, r.k, r.fullChroma));
    EXPECT_FALSE(reduced.holds(source, r.k, !r.fullChroma));
    for (int p = 0; p < 3; ++p) {
      const int sx = p == 0 ? 0 : made.chromaShiftX, sy = p == 0 ? 0 : made.chromaShiftY;
      // The block of the source's plane each sample is the mean of.
      const int k = p > 0 && r.fullChroma ? r.k / 2 : r.k;
      for (int y = 0; y < f.height >> sy; ++y)
        for (int x = 0; x < f.width >> sx; ++x) {
          int sum = 0, got = 0;
          for (int dy = 0; dy < k; ++dy)
            for (int dx = 0; dx < k; ++dx)
              sum += r.layout.bitDepth > 8 ? sampleAt<uint16_t>(source, p, x * k + dx, y * k + dy)
                                           : sampleAt<uint8_t>(source, p, x * k + dx, y * k + dy);
          got = r.layout.bitDepth > 8 ? sampleAt<uint16_t>(f, p, x, y) : sampleAt<uint8_t>(f, p, x, y);
          const int n = k * k;
          ASSERT_EQ(got, (sum + n / 2) / n) << "plane " << p << " at " << x << ", " << y;
        }
    }
  }
}

TEST(ReducedSource, TheFactorKeepsThePictureAtLeastAsLargeAsItIsDrawn) {
  YuvLayout withAlpha = yuv420;
  withAlpha.hasAlpha = true;
  struct Row {
    const char* what;
    YuvLayout layout;
    int width, height;
    double sx, sy;
    int k;
  };
  const Row rows[] = {
      {"2160p fitted to 1080p", yuv420, 3840, 2160, 1920.0 / 3840, 1080.0 / 2160, 2},
      {"a little over half", yuv420, 3840, 2160, 0.51, 0.51, 1},
      {"the larger axis decides", yuv420, 3840, 2160, 0.2, 0.5, 2},
      {"a fifth", yuv420, 3840, 2160, 0.2, 0.2, 4},
      {"a tenth", yuv420, 3840, 2160, 0.1, 0.1, 8},
      {"no more than 8", yuv420, 3840, 2160, 0.01, 0.01, 8},
      {"drawn larger", yuv420, 1920, 1080, 2, 2, 1},
      {"mirrored", yuv420, 3840, 2160, -0.5, 0.5, 2},
      {"blocks that do not tile the chroma", yuv420, 1080, 1080, 0.1, 0.1, 4},
      {"an odd width", yuv420, 3838, 2160, 0.25, 0.25, 1},
      {"with alpha", withAlpha, 3840, 2160, 0.25, 0.25, 1},
      {"nothing drawn", yuv420, 3840, 2160, 0, 0, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(reductionFactor(r.layout, r.width, r.height, r.sx, r.sy), r.k) << r.what;
}

TEST(ReducedSource, APictureKeptByItsFrameIsNeverWrittenOver) {
  const VideoFrame first = noiseFrame(32, 32, yuv420, 1), second = noiseFrame(32, 32, yuv420, 2);
  ReducedPicture reduced;
  const VideoFrame kept = reduced.reduce(first, 2);
  const std::vector<uint8_t> before(kept.planes[0], kept.planes[0] + kept.planeStrides[0] * kept.height);
  // The same picture again is the same frame, owner and all.
  EXPECT_TRUE(reduced.holds(first, 2));
  EXPECT_EQ(reduced.reduce(first, 2).planeOwner, kept.planeOwner);
  EXPECT_FALSE(reduced.holds(first, 4));
  const VideoFrame next = reduced.reduce(second, 2);
  EXPECT_NE(next.planeOwner, kept.planeOwner);
  EXPECT_NE(next.planes[0], kept.planes[0]);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), kept.planes[0]));
  // A picture fitted from block means is held as that, not as the means
  // nor as the source fitted whole.
  ReducedPicture fitted;
  const VideoFrame once = fitted.fit(first, 12, 12, 2);
  EXPECT_TRUE(fitted.holdsFitted(first, 12, 12, 2));
  EXPECT_EQ(fitted.fit(first, 12, 12, 2).planeOwner, once.planeOwner);
  EXPECT_FALSE(fitted.holdsFitted(first, 12, 12));
  EXPECT_FALSE(fitted.holds(first, 2));
  EXPECT_FALSE(fitted.holdsFitted(second, 12, 12, 2));
}

// Rings of rising frequency with sharp-edged bars over them, 0 … 1, at
// pixel (x, y) of a w × h picture.
double ringsAndBars(int x, int y, int w, int h) {
  const double cx = x - w / 2.0, cy = y - h / 2.0;
  const double ring = 0.5 + 0.35 * std::cos((cx * cx + cy * cy) / (w * 1.5));
  const double bar = (x / 24) % 2 == 0 && y > h / 3 && y < h / 2 ? 0.3 : 0;
  return std::clamp(ring + bar - 0.15, 0.0, 1.0);
}

// A picture with detail at every scale: rings of rising frequency over a
// colour ramp, with sharp-edged bars.
VideoFrame detailFrame(int w, int h, const YuvLayout& layout) {
  const int top = (1 << layout.bitDepth) - 1;
  auto level = [top](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * top)); };
  return planarFrame(
      w, h, layout,
      {[=](int x, int y) {
         return level((16 + 219 * ringsAndBars(x, y, w, h)) / 255);
       },
       [=](int x, int y) {
         return std::pair{level((16 + 224.0 * x / (w >> layout.chromaShiftX)) / 255),
                          level((16 + 224.0 * y / (h >> layout.chromaShiftY)) / 255)};
       },
       {}});
}

// The canvas made k times smaller by k × k means.
WorkingImage boxDown(const WorkingImage& big, int k) {
  WorkingImage small(big.width() / k, big.height() / k);
  for (int y = 0; y < small.height(); ++y)
    for (int x = 0; x < small.width(); ++x) {
      float s[4] = {};
      for (int dy = 0; dy < k; ++dy)
        for (int dx = 0; dx < k; ++dx)
          for (int c = 0; c < 4; ++c) s[c] += big.pixel(x * k + dx, y * k + dy)[c];
      for (int c = 0; c < 4; ++c) small.pixel(x, y)[c] = s[c] / float(k * k);
    }
  return small;
}

double psnr(const WorkingImage& a, const WorkingImage& b) {
  double se = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.pixel(x, y)[c]) - b.pixel(x, y)[c];
        se += d * d;
      }
  const double mse = se / (double(a.width()) * a.height() * 3);
  return mse > 0 ? 10 * std::log10(1 / mse) : 99;
}

using Reading = FrameRenderer::SourceReading;

WorkingImage composed(const std::vector<LayerPlan>& layers, int w, int h,
                      const std::unordered_map<int32_t, VideoFrame>& sources, Reading reading) {
  FrameRenderer renderer;
  renderer.setSourceReading(reading);
  WorkingImage canvas(w, h);
  canvas.fill(0, 0, 0, 1);
  // Twice: the second frame is drawn from what the first kept.
  for (int i = 0; i < 2; ++i) {
    canvas.fill(0, 0, 0, 1);
    renderer.composite(layers, canvas, 0, [&](int32_t id) { return &sources.at(id); }, false);
  }
  return canvas;
}

// The picture from reduced sources, a viewer's and an export's, stays as
// close to the whole-size compose scaled down as the picture from whole
// sources is, for each kind of layer drawn, graded and blurred ones too.
TEST(ReducedSource, ThePictureStaysCloseToTheWholeSizeComposeScaledDown) {
  constexpr int kW = 512, kH = 288, kDown = 4;
  const SizeF full{kW, kH};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, detailFrame(kW, kH, yuv420)},
                                                        {2, detailFrame(kW, kH, deep420)}};
  Clip blurred = layerClip();
  blurred.blurRegions = std::vector<BlurRegion>{BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.125, 0.185, 0.25, 0.33})};
  Clip turned = layerClip();
  turned.transform = {0.68, 0.4, 0.5, 0.5, 8, false, false};
  Clip screened = turned;
  screened.opacity = 0.8;
  screened.blendMode = BlendMode::screen;
  Clip shifted = layerClip();
  shifted.transform = {0.55, 0.45, 0.8, 0.8, 0, false, false};
  // A grade of pointwise effects, applied to the reduced picture.
  const std::vector<Effect> grade = {Effect::make("color.exposure", {{"ev", 0.3}}),
                                     Effect::make("color.contrast", {{"amount", 1.15}}),
                                     Effect::make("color.saturation", {{"amount", 1.2}}),
                                     Effect::make("stylize.vignette", {{"amount", -0.7}, {"midpoint", 0.2}})};
  Clip graded = blurred;
  graded.effects = grade;
  Clip gradedInset = turned;
  gradedInset.effects = grade;
  // Effects with lengths, taken in proportion on the reduced picture.
  auto with = [](std::vector<Effect> effects) {
    Clip c = layerClip();
    c.effects = std::move(effects);
    return c;
  };
  const Clip gaussian = with({Effect::make("blur.gaussian", {{"radius", 6}})});
  const Clip sharpened = with({Effect::make("blur.sharpen", {{"amount", 0.8}})});
  const Clip moving = with({Effect::make("blur.motion", {{"radius", 10}, {"angle", 30}})});
  const Clip glowing = with({Effect::make("stylize.glow", {{"intensity", 0.5}, {"radius", 12}, {"threshold", 0.6}})});
  const Clip denoised = with({Effect::make("blur.noiseReduction", {{"amount", 0.5}})});
  const Clip grained = with({Effect::make("stylize.grain", {{"amount", 0.3}, {"size", 1.5}})});
  const Clip clear = with({Effect::make("detail.clarity", {{"clarity", 0.4}}),
                           Effect::make("color.contrast", {{"amount", 1.15}}),
                           Effect::make("blur.sharpen", {{"amount", 0.4}})});
  struct Row {
    const char* what;
    std::vector<LayerPlan> layers;
    // Blurs and sharpening hide what drawing the whole picture down
    // loses, so the whole sources' picture is nearly exact there; the
    // reduced one then stays as close as the plain layer's reduced picture.
    bool lengths = false;
  };
  const Row rows[] = {
      {"plain", {trackLayer(1, layerClip(), full)}},
      {"graded and blurred", {trackLayer(1, graded, full)}},
      {"a graded turned inset, 10-bit", {trackLayer(1, layerClip(), full), trackLayer(2, gradedInset, full)}},
      {"gaussian blur", {trackLayer(1, gaussian, full)}, true},
      {"sharpened, 10-bit", {trackLayer(2, sharpened, full)}, true},
      {"motion blur", {trackLayer(1, moving, full)}, true},
      {"glow", {trackLayer(1, glowing, full)}, true},
      {"noise reduction", {trackLayer(1, denoised, full)}, true},
      {"noise reduction, 10-bit", {trackLayer(2, denoised, full)}, true},
      {"grain", {trackLayer(1, grained, full)}, true},
      {"clarity, contrast and sharpening", {trackLayer(1, clear, full)}, true},
      {"moved and scaled", {trackLayer(1, shifted, full)}},
      {"turned, 10-bit", {trackLayer(1, layerClip(), full), trackLayer(2, turned, full)}},
      {"turned, 8-bit (its chroma reduced by half as much)", {trackLayer(2, layerClip(), full), trackLayer(1, turned, full)}},
      {"blurred", {trackLayer(1, blurred, full)}},
      {"screened at 80 %", {trackLayer(1, blurred, full), trackLayer(2, screened, full)}},
  };
  for (const Reading reading : {Reading::viewer, Reading::asDrawn}) {
    SCOPED_TRACE(reading == Reading::viewer ? "viewer" : "export");
    double plainReduced = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      const WorkingImage reference = boxDown(composed(r.layers, kW, kH, sources, Reading::whole), kDown);
      const WorkingImage whole = composed(r.layers, kW / kDown, kH / kDown, sources, Reading::whole);
      const WorkingImage reduced = composed(r.layers, kW / kDown, kH / kDown, sources, reading);
      const double fromWhole = psnr(whole, reference), fromReduced = psnr(reduced, reference);
      if (std::string_view(r.what) == "plain") plainReduced = fromReduced;
      // The fixture's sharp bars keep any resampling a few levels off.
      EXPECT_GE(fromReduced, 27) << "from whole sources " << fromWhole;
      if (r.lengths)
        EXPECT_GE(fromReduced, plainReduced - 1) << "from whole sources " << fromWhole;
      else
        EXPECT_GE(fromReduced, fromWhole - 1) << "reduced " << fromReduced;
      // And the reduction is taken: the two pictures are not the same.
      EXPECT_LT(psnr(whole, reduced), 99);
    }
  }
}

// Export reads a source reduced where it is drawn at a half or less of its
// size, graded or not, and reads it whole where it is drawn larger, where
// it is drawn at exactly half unturned and ungraded (its 2 × 2 blocks are
// then blended as they are), and where the canvas does not show it at all
// (then nothing of it is drawn).
TEST(ReducedSource, ExportReducesASourceOnlyWhereItIsDrawnAtHalfItsSizeOrLess) {
  constexpr int kW = 256, kH = 144;
  const SizeF full{kW, kH};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, detailFrame(kW, kH, yuv420)}};
  auto inset = [](double scale, std::vector<Effect> effects = {}, double x = 0.5, double rotation = 0) {
    Clip c = layerClip();
    c.transform = {x, 0.5, scale, scale, rotation, false, false};
    if (!effects.empty()) c.effects = std::move(effects);
    return c;
  };
  const Effect exposure = Effect::make("color.exposure", {{"ev", 0.4}});
  struct Row {
    const char* what;
    Clip clip;
    bool reduced;
  };
  const Row rows[] = {
      {"at 40 %, graded", inset(0.4, {exposure}), true},
      {"at half, turned, graded", inset(0.5, {exposure}, 0.5, 8), true},
      {"at a quarter", inset(0.25), true},
      {"at exactly half, unturned (blended from its blocks as it is)", inset(0.5), false},
      {"at exactly half, unturned, graded", inset(0.5, {exposure}), true},
      {"at a quarter, blurred (by 2 only)", inset(0.25, {Effect::make("blur.gaussian", {{"radius", 6}})}), true},
      {"at its own size", inset(1), false},
      {"a little over half", inset(0.6, {exposure}), false},
      {"scaled up", inset(1.5, {exposure}), false},
      {"outside the canvas", inset(0.3, {exposure}, 3.0), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FrameRenderer renderer;
    WorkingImage canvas(kW, kH);
    canvas.fill(0, 0, 0, 1);
    const int64_t before = FrameRenderer::sourcesReadReduced();
    renderer.composite(
        {trackLayer(1, r.clip, full)}, canvas, 0, [&](int32_t id) { return &sources.at(id); }, false);
    EXPECT_EQ(FrameRenderer::sourcesReadReduced() - before, r.reduced ? 1 : 0);
    if (std::string_view(r.what) == "outside the canvas")
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_EQ(canvas.pixel(x, y)[0], 0.0f) << x << ", " << y;
  }
}

// The reading follows each request: export after a viewer's frame on the
// same compositor reads its sources as a fresh one does (on a canvas a
// little under half the movie's size, which a viewer fits to its canvas
// from the block means and export samples from them).
TEST(ReducedSource, ExportAfterAViewersFrameReadsItsSourcesAsAFreshCompositorDoes) {
  constexpr int kW = 256, kH = 144, kCanvasW = 120, kCanvasH = 68;
  const SizeF canvas{kCanvasW, kCanvasH};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, detailFrame(kW, kH, yuv420)}};
  const auto instruction = instructionOf({trackLayer(1, layerClip(), SizeF{kW, kH})}, canvas);
  auto request = [&](const std::shared_ptr<Compositor>& compositor, bool viewer) {
    auto context = std::make_shared<RenderContext>();
    context->renderSize = canvas;
    context->pixelFormat = compositor->outputPixelFormat();
    if (viewer)
      context->planarPreview = true;
    else
      context->encoderLayout = yuv420;
    auto r = std::make_shared<CompositionRequest>(MediaTime::zero(), instruction, sources, context);
    compositor->startRequest(r);
    return r->wait();
  };
  auto used = TremvaloCompositor::make();
  ASSERT_EQ(request(used, true).status, CompositorOutcome::Status::composed);
  const CompositorOutcome after = request(used, false), fresh = request(TremvaloCompositor::make(), false);
  ASSERT_TRUE(after.frame && fresh.frame && after.frame->isPlanar() && fresh.frame->isPlanar());
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? kCanvasH : kCanvasH / 2, bytes = p == 0 ? kCanvasW : kCanvasW / 2;
    for (int y = 0; y < rows; ++y)
      ASSERT_EQ(std::memcmp(after.frame->planes[p] + after.frame->planeStrides[p] * y,
                            fresh.frame->planes[p] + fresh.frame->planeStrides[p] * y, size_t(bytes)),
                0)
          << "plane " << p << " row " << y;
  }
}

// A viewer's frame composed through the compositor at a reduced render
// scale is the full-size frame scaled down: every layer lands where it did
// relative to the picture (a layer a pixel off loses several dB), at an
// even size a 4:2:0 picture can take.
TEST(ViewerScale, AFrameAtTheViewersSizeIsTheFullSizeFrameScaledDown) {
  ensureGuiApplication();
  constexpr int kW = 512, kH = 288, kDown = 4;
  const SizeF full{kW, kH};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, detailFrame(kW, kH, yuv420)},
                                                        {2, detailFrame(kW * 2, kH * 2, yuv420)}};
  Clip blurred = layerClip();
  blurred.blurRegions = std::vector<BlurRegion>{BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.125, 0.185, 0.25, 0.33})};
  Clip cropped = layerClip();
  cropped.crop = Crop{0.1, 0.2, 0.15, 0.1};
  Clip inset = layerClip();
  inset.transform = {0.72, 0.3, 0.35, 0.35, 12, false, false};
  Clip words = layerClip();
  words.mediaType = words.sourceClipType = ClipType::text;
  words.textContent = "Субтитри 42";
  words.textStyle = TextStyle{};
  words.transform = {0.5, 0.8, 0.8, 0.2, 0, false, false};
  LayerPlan caption;
  caption.source = LayerPlan::Source::text();
  caption.clip = std::move(words);
  caption.natSize = full;
  struct Row {
    const char* what;
    std::vector<LayerPlan> layers;
    double minPsnr;
  };
  const Row rows[] = {
      {"plain", {trackLayer(1, layerClip(), full)}, 33},
      {"blurred region", {trackLayer(1, blurred, full)}, 33},
      {"cropped", {trackLayer(1, cropped, full)}, 26},
      {"picture in picture, turned, 2x source", {trackLayer(1, layerClip(), full), trackLayer(2, inset, full)}, 27},
      {"caption over a movie", {trackLayer(1, layerClip(), full), caption}, 26},
  };
  auto compose = [&](const std::vector<LayerPlan>& layers, double scale) {
    auto compositor = TremvaloCompositor::make();
    auto context = std::make_shared<RenderContext>();
    context->renderSize = full;
    context->renderScale = scale;
    context->pixelFormat = compositor->outputPixelFormat();
    context->planarPreview = true;
    auto request =
        std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf(layers, full), sources, context);
    compositor->startRequest(request);
    const CompositorOutcome out = request->wait();
    WorkingImage image;
    if (out.frame) loadFrame(*out.frame, image, AlphaMode::straight);
    return image;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const WorkingImage reference = boxDown(compose(r.layers, 1.0), kDown);
    const WorkingImage small = compose(r.layers, 1.0 / kDown);
    ASSERT_EQ(small.width(), kW / kDown);
    ASSERT_EQ(small.height(), kH / kDown);
    // Measured 36 dB plain or blurred, 28-30 with sharp edges (crop,
    // inset, glyphs) resampled once rather than twice.
    EXPECT_GE(psnr(small, reference), r.minPsnr);
  }
  // Sizes that do not divide evenly stay even, so 4:2:0 frames stay whole,
  // and are rounded down, so a frame made for a view fits in it.
  const WorkingImage odd = compose(rows[0].layers, 0.3);
  EXPECT_EQ(odd.width(), 152);
  EXPECT_EQ(odd.height(), 86);
}


// An encoder picture of `layout` at w × h with `layers` drawn into it by
// `renderer`, as export draws it.
struct Exported {
  EncoderPicture picture;
  VideoFrame frame;
};
Exported exported(FrameRenderer& renderer, const std::vector<LayerPlan>& layers, int w, int h,
                  const std::unordered_map<int32_t, VideoFrame>& sources, const YuvLayout& layout) {
  RenderContext shape;
  shape.renderSize = SizeF{double(w), double(h)};
  shape.encoderLayout = layout;
  shape.encoderPool = nullptr;
  Exported e{shape.newEncoderPicture(), {}};
  renderer.compositeOverBlack(layers, e.picture, 0, [&](int32_t id) { return &sources.at(id); }, false);
  e.frame = e.picture.frame({}, {});
  return e;
}

// detailFrame's rings, bars and ramps muted so that every colour stays
// inside the RGB cube: what the composed picture clamps there is no
// difference of sampling.
VideoFrame mutedFrame(int w, int h, const YuvLayout& layout) {
  return planarFrame(
      w, h, layout,
      {[=](int x, int y) {
         return int(std::lround(80 + 96 * ringsAndBars(x, y, w, h)));
       },
       [=](int x, int y) {
         return std::pair{int(std::lround(112 + 32.0 * x / (w >> layout.chromaShiftX))),
                          int(std::lround(112 + 32.0 * y / (h >> layout.chromaShiftY)))};
       },
       {}});
}

// How two 8-bit 4:2:0 pictures of one size differ: the largest difference
// of luma and of chroma, and how many luma samples are more than a level
// apart.
struct Difference {
  int luma = 0, chroma = 0;
  int64_t beyondALevel = 0;
};
Difference difference(const VideoFrame& a, const VideoFrame& b) {
  Difference d;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p == 0 ? a.height : a.height / 2); ++y)
      for (int x = 0; x < (p == 0 ? a.width : a.width / 2); ++x) {
        const int e = std::abs(sampleAt<uint8_t>(a, p, x, y) - sampleAt<uint8_t>(b, p, x, y));
        (p == 0 ? d.luma : d.chroma) = std::max(p == 0 ? d.luma : d.chroma, e);
        if (p == 0 && e > 1) ++d.beyondALevel;
      }
  return d;
}

// The movie alone, or the viewer's layers: the movie with a blurred region
// and a turned inset screened at 80 % over it.
std::vector<LayerPlan> movieLayers(bool layersOver, SizeF full) {
  Clip blurred = layerClip();
  blurred.blurRegions = std::vector<BlurRegion>{BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.125, 0.185, 0.25, 0.33})};
  Clip screened = layerClip();
  screened.transform = {0.68, 0.4, 0.5, 0.5, 8, false, false};
  screened.opacity = 0.8;
  screened.blendMode = BlendMode::screen;
  std::vector<LayerPlan> layers{trackLayer(1, layersOver ? blurred : layerClip(), full)};
  if (layersOver) layers.push_back(trackLayer(2, screened, full));
  return layers;
}

// The movie (muted, inside the RGB cube) and the inset (10-bit) of
// movieLayers(), w × h each.
std::unordered_map<int32_t, VideoFrame> movieSources(int w, int h) {
  return {{1, mutedFrame(w, h, yuv420)}, {2, detailFrame(w, h, deep420)}};
}

// The same picture with every pixel composed in RGB (no planes taken as
// they are), its sources read as `reading` reads them.
Exported composedInRgb(const std::vector<LayerPlan>& layers, int w, int h,
                       const std::unordered_map<int32_t, VideoFrame>& sources, const YuvLayout& layout,
                       Reading reading) {
  FrameRenderer::setDecodedCopiesEnabled(false);
  FrameRenderer reference;
  reference.setSourceReading(reading);
  Exported e = exported(reference, layers, w, h, sources, layout);
  FrameRenderer::setDecodedCopiesEnabled(true);
  return e;
}

// Within the bounds a row allows, printed as measured.
void expectWithin(const Difference& d, const Difference& bound, const char* what, const char* against) {
  std::printf("%s, against %s: luma %d, chroma %d levels at most, %lld luma samples beyond a level\n", what, against,
              d.luma, d.chroma, static_cast<long long>(d.beyondALevel));
  EXPECT_LE(d.luma, bound.luma);
  EXPECT_LE(d.chroma, bound.chroma);
  EXPECT_LE(d.beyondALevel, bound.beyondALevel);
}

bool samePlanes(const VideoFrame& a, const VideoFrame& b) {
  const Difference d = difference(a, b);
  return d.luma == 0 && d.chroma == 0;
}

// Export reads a movie covering the canvas at half or a quarter of its
// size as its block means, and takes their planes as they are where
// nothing lies over it. At half its size each canvas pixel's bilinear taps
// are the 2 × 2 block under it: against the source read whole and composed
// in RGB, a level apart (the mean's rounding; chroma kept in its plane, not
// upsampled and subsampled again). With layers over it, against the same
// sources composed in RGB: along the edge of a blurred region, whose mask
// is then drawn at the canvas's pixels, a few samples further.
TEST(ReducedSource, AnExportTakesAMovieCoveringTheCanvasAtHalfItsSizeOrLessAsItsBlockMeans) {
  constexpr int kW = 256, kH = 144;
  struct Row {
    const char* what;
    int k;
    bool layersOver;
    Difference bound;  // from the composed picture
  };
  const Row rows[] = {{"at half its size", 2, false, {1, 1, 0}},
                      {"at a quarter of its size", 4, false, {1, 1, 0}},
                      {"blurred, a turned inset screened over it", 2, true, {12, 1, kW * kH / 200}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const SizeF full{double(kW * r.k), double(kH * r.k)};
    const std::unordered_map<int32_t, VideoFrame> sources = movieSources(kW * r.k, kH * r.k);
    const std::vector<LayerPlan> layers = movieLayers(r.layersOver, full);
    FrameRenderer renderer;
    const Exported ours = exported(renderer, layers, kW, kH, sources, yuv420);
    if (!r.layersOver) {
      ReducedPicture means;
      EXPECT_TRUE(samePlanes(ours.frame, means.reduce(sources.at(1), r.k)));
    }
    // At a quarter the whole source's taps are the middle 2 × 2 of each
    // 4 × 4 block, not its mean: against the picture composed from the
    // means instead.
    const Reading reference = r.k == 2 && !r.layersOver ? Reading::whole : Reading::asDrawn;
    const Exported composed = composedInRgb(layers, kW, kH, sources, yuv420, reference);
    expectWithin(difference(ours.frame, composed.frame), r.bound, r.what, "the sources composed in RGB");
  }
}

// A graded movie under a full-frame opaque one is never read (nor graded)
// where the one over it covers every pixel unchanged: the export's picture
// is the one with every layer drawn, to the bit. Where the one over it lets
// anything through, or leaves a column bare, it is read.
TEST(ReducedSource, ALayerHiddenUnderAFullFramePictureIsNeverRead) {
  constexpr int kW = 128, kH = 72;
  const SizeF full{kW, kH};
  const std::unordered_map<int32_t, VideoFrame> sources{{1, detailFrame(kW, kH, yuv420)},
                                                        {2, mutedFrame(kW, kH, yuv420)}};
  Clip graded = layerClip();
  graded.effects = std::vector<Effect>{Effect::make("color.exposure", {{"ev", 0.3}})};
  auto over = [](double opacity, double x, std::optional<BlendMode> mode = std::nullopt) {
    Clip c = layerClip();
    c.opacity = opacity;
    c.transform.centerX = x;
    c.blendMode = mode;
    return c;
  };
  struct Row {
    const char* what;
    Clip top;
    bool read;
  };
  const Row rows[] = {{"covered", over(1, 0.5), false},
                      {"at 99 %", over(0.99, 0.5), true},
                      {"screened", over(1, 0.5, BlendMode::screen), true},
                      {"a pixel to the right", over(1, 0.5 + 1.0 / kW), true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<LayerPlan> layers{trackLayer(1, graded, full), trackLayer(2, r.top, full)};
    int asked = 0;
    auto render = [&](bool skipHidden) {
      FrameRenderer::setHiddenLayersSkipped(skipHidden);
      FrameRenderer renderer;
      RenderContext shape;
      shape.renderSize = full;
      shape.encoderLayout = yuv420;
      shape.encoderPool = nullptr;
      Exported e{shape.newEncoderPicture(), {}};
      renderer.compositeOverBlack(
          layers, e.picture, 0,
          [&](int32_t id) {
            asked += id == 1;
            return &sources.at(id);
          },
          false);
      FrameRenderer::setHiddenLayersSkipped(true);
      e.frame = e.picture.frame({}, {});
      return e;
    };
    const Exported drawn = render(false);
    asked = 0;
    const Exported ours = render(true);
    EXPECT_EQ(asked > 0, r.read);
    EXPECT_TRUE(samePlanes(ours.frame, drawn.frame));
  }
}

// A frame whose picture is the one before (a held frame; a 24 fps movie on a
// 30 fps timeline repeats every fourth) is exported as that one was, at the
// canvas size and read reduced alike: not drawn through RGB from a copy
// kept of the picture.
TEST(ReducedSource, AnExportedFrameRepeatingThePictureBeforeIsThatPicture) {
  constexpr int kW = 256, kH = 144;
  for (const int k : {1, 2}) {
    SCOPED_TRACE(k);
    const std::unordered_map<int32_t, VideoFrame> sources{{1, detailFrame(kW * k, kH * k, yuv420)}};
    const std::vector<LayerPlan> layers{trackLayer(1, layerClip(), SizeF{double(kW * k), double(kH * k)})};
    FrameRenderer renderer;
    const Exported first = exported(renderer, layers, kW, kH, sources, yuv420);
    for (int again = 0; again < 2; ++again)
      EXPECT_TRUE(samePlanes(exported(renderer, layers, kW, kH, sources, yuv420).frame, first.frame)) << again;
  }
}


// Every plane resampled at its own sample positions, bilinearly, to the
// nearest level (weights in 1/256ths: within a level of the exact mix).
TEST(ReducedSource, AFittedPictureIsEachPlaneResampledBilinearly) {
  struct Row {
    const char* what;
    YuvLayout layout;
    int w, h;
  };
  const Row rows[] = {{"8-bit, smaller", yuv420, 50, 36},
                      {"10-bit, smaller", deep420, 50, 36},
                      {"8-bit, under half", yuv420, 20, 16},
                      {"8-bit, the same size", yuv420, 64, 48}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const VideoFrame source = noiseFrame(64, 48, r.layout, 3);
    ReducedPicture fitted;
    const VideoFrame& f = fitted.fit(source, r.w, r.h);
    ASSERT_EQ(f.width, r.w);
    ASSERT_EQ(f.height, r.h);
    EXPECT_TRUE(fitted.holdsFitted(source, r.w, r.h));
    auto at = [&](const VideoFrame& v, int p, int x, int y) {
      return r.layout.bitDepth > 8 ? sampleAt<uint16_t>(v, p, x, y) : sampleAt<uint8_t>(v, p, x, y);
    };
    for (int p = 0; p < 3; ++p) {
      const int n = p == 0 ? 1 : 2;
      const int m = 64 / n, mh = 48 / n, ow = r.w / n, oh = r.h / n;
      for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
          const double sx = std::clamp((x + 0.5) * m / ow - 0.5, 0.0, m - 1.0);
          const double sy = std::clamp((y + 0.5) * mh / oh - 0.5, 0.0, mh - 1.0);
          const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, m - 1), y1 = std::min(y0 + 1, mh - 1);
          const double ax = sx - x0, ay = sy - y0;
          const double want = (1 - ay) * ((1 - ax) * at(source, p, x0, y0) + ax * at(source, p, x1, y0)) +
                              ay * ((1 - ax) * at(source, p, x0, y1) + ax * at(source, p, x1, y1));
          ASSERT_LE(std::abs(at(f, p, x, y) - want), r.layout.bitDepth > 8 ? 4.0 : 1.0)
              << "plane " << p << " at " << x << ", " << y;
        }
    }
    // The wide kernels' columns are the plain loop's to the bit.
    if (wideKernelsAvailable()) {
      setWideKernelsEnabled(false);
      ReducedPicture plain;
      const VideoFrame& p = plain.fit(source, r.w, r.h);
      setWideKernelsEnabled(true);
      for (int q = 0; q < 3; ++q)
        for (int y = 0; y < (q == 0 ? r.h : r.h / 2); ++y)
          ASSERT_EQ(std::memcmp(p.planes[q] + p.planeStrides[q] * y, f.planes[q] + f.planeStrides[q] * y,
                                size_t(q == 0 ? r.w : r.w / 2) * (r.layout.bitDepth > 8 ? 2 : 1)),
                    0)
              << "plane " << q << " row " << y;
    }
  }
}

// FNV-1a over every plane's samples, row by row, padding left out.
uint64_t planesDigest(const VideoFrame& f) {
  uint64_t h = 1469598103934665603ull;
  const int bytes = f.yuv->bitDepth > 8 ? 2 : 1;
  for (int p = 0; p < 3; ++p) {
    const int sx = p == 0 ? 0 : f.yuv->chromaShiftX, sy = p == 0 ? 0 : f.yuv->chromaShiftY;
    for (int y = 0; y < f.height >> sy; ++y) {
      const uint8_t* row = f.planes[p] + f.planeStrides[p] * y;
      for (int x = 0; x < (f.width >> sx) * bytes; ++x) h = (h ^ row[x]) * 1099511628211ull;
    }
  }
  return h;
}

// The fitted planes to the bit, with and without the wide kernels, made
// from the block means and straight from the source: the digests of the
// pictures these sizes have always given (odd chroma widths and heights, the
// viewer's canvas, under half the width where the wide columns stop).
TEST(ReducedSource, AFittedPictureKeepsItsBytes) {
  struct Row {
    const char* what;
    YuvLayout layout;
    int sourceWidth, sourceHeight, k, w, h;
    uint64_t digest;
  };
  const Row rows[] = {
      {"8-bit 4:2:0, halved", yuv420, 148, 92, 2, 70, 42, 0x22449aff82de4fcbull},
      {"8-bit 4:2:0, halved, to under half", yuv420, 148, 92, 2, 30, 18, 0x8e1b6c483f4a13bbull},
      {"8-bit 4:2:0, halved, a little larger", yuv420, 148, 92, 2, 78, 50, 0xef4de23fba593fe4ull},
      {"8-bit 4:2:0, quartered", yuv420, 296, 184, 4, 70, 42, 0x8fbaf65a7c14f377ull},
      {"8-bit 4:2:0, by 8", yuv420, 592, 368, 8, 70, 42, 0xabeb002db25d857cull},
      {"8-bit 4:2:0, whole", yuv420, 150, 94, 1, 138, 86, 0x23c560cccdaa6859ull},
      {"10-bit 4:2:0, halved", deep420, 148, 92, 2, 70, 42, 0x1ca9d3c01c6ba824ull},
      {"8-bit 4:4:4, halved", yuv444, 146, 94, 2, 69, 45, 0x1758acba048caa0cull},
      {"1080p on the viewer's canvas", yuv420, 1920, 1080, 2, 896, 504, 0xe77f15fb636529e7ull},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const VideoFrame source = noiseFrame(r.sourceWidth, r.sourceHeight, r.layout, 11);
    for (const bool wide : {true, false}) {
      if (wide && !wideKernelsAvailable()) continue;
      SCOPED_TRACE(wide ? "wide kernels" : "plain loops");
      setWideKernelsEnabled(wide);
      ReducedPicture means, fitted, direct;
      const VideoFrame& reduced = r.k > 1 ? means.reduce(source, r.k) : source;
      EXPECT_EQ(planesDigest(fitted.fit(reduced, r.w, r.h)), r.digest) << "from the block means";
      EXPECT_EQ(planesDigest(direct.fit(source, r.w, r.h, r.k)), r.digest) << "from the source";
    }
    setWideKernelsEnabled(true);
  }
}

// A viewer's frame of a movie covering its canvas drawn smaller (block
// means first where it is drawn at half its size or less): the movie is
// resampled to the canvas in its own levels and its planes taken as they
// are where nothing lies over it. Against the same reduced source sampled
// and composed in RGB, a level of luma apart, chroma a few (kept in its
// plane rather than upsampled and subsampled again); with the viewer's
// layers over it, along the blurred region's edge a few samples further.
TEST(ReducedSource, AViewersCoveringMovieIsResampledInItsOwnLevels) {
  constexpr int kW = 224, kH = 126;
  struct Row {
    const char* what;
    int sourceWidth, sourceHeight;
    bool layersOver;
    Difference bound;  // from the source sampled and composed in RGB
  };
  const Row rows[] = {{"a little smaller", 256, 144, false, {1, 1, 0}},
                      {"under half its size", 512, 288, false, {1, 1, 0}},
                      {"blurred, a turned inset screened over it", 512, 288, true, {16, 1, kW * kH / 200}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const SizeF full{double(r.sourceWidth), double(r.sourceHeight)};
    const std::unordered_map<int32_t, VideoFrame> sources = movieSources(r.sourceWidth, r.sourceHeight);
    const std::vector<LayerPlan> layers = movieLayers(r.layersOver, full);
    FrameRenderer renderer;
    renderer.setSourceReading(FrameRenderer::SourceReading::viewer);
    const Exported ours = exported(renderer, layers, kW, kH, sources, yuv420);
    if (!r.layersOver) {
      const int k = reductionFactor(yuv420, r.sourceWidth, r.sourceHeight, double(kW) / r.sourceWidth,
                                    double(kH) / r.sourceHeight);
      ReducedPicture means, fitted;
      const VideoFrame& reduced = k > 1 ? means.reduce(sources.at(1), k) : sources.at(1);
      EXPECT_TRUE(samePlanes(ours.frame, fitted.fit(reduced, kW, kH)));
    }
    const Exported composed = composedInRgb(layers, kW, kH, sources, yuv420, Reading::viewer);
    expectWithin(difference(ours.frame, composed.frame), r.bound, r.what, "the source sampled and composed in RGB");
  }
}

// CPU time the row pool's threads have been given so far, in clock ticks.
long long rowPoolTicks() {
  long long ticks = 0;
  for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "tremvalo-rows") continue;
    std::ifstream stat(task.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Past the name in parentheses: state, then utime and stime as the
    // 12th and 13th fields.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) rest >> field;
    long long user = 0, system = 0;
    rest >> user >> system;
    ticks += user + system;
  }
  return ticks;
}

// A player's frames at about a viewer's size asked for one after another
// (playback) are drawn on the compositor's worker alone, the row pool's
// threads left to sleep, and give the samples the same frame drawn through
// the pool gives. The first after a pause, those later requests wait for,
// an encoder's and larger frames go to the pool.
TEST(ViewerScale, AViewersFramesInARunAreDrawnOnTheCompositorsWorkerAloneAsThePoolDrawsThem) {
  constexpr int64_t kMs = 1'000'000;
  struct Row {
    const char* what;
    bool planarPreview;
    std::optional<YuvLayout> encoderLayout;
    double scale;
    int64_t sinceLastNs;
    bool waiting, alone;
  };
  const Row rows[] = {{"a viewer's frame of 960 × 540", true, std::nullopt, 0.5, 16 * kMs, false, true},
                      {"a viewer's frame of 1280 × 720", true, std::nullopt, 2.0 / 3, 16 * kMs, false, true},
                      {"a viewer's frame of 1920 × 1080", true, std::nullopt, 1, 16 * kMs, false, false},
                      {"the first frame a compositor draws", true, std::nullopt, 0.5, -1, false, false},
                      {"a frame after a pause", true, std::nullopt, 0.5, 100 * kMs, false, false},
                      {"a frame at 24 fps", true, std::nullopt, 0.5, 42 * kMs, false, true},
                      {"a frame others wait for", true, std::nullopt, 0.5, 16 * kMs, true, false},
                      {"an encoder's frame of 960 × 540", false, YuvLayout(yuv420), 0.5, 16 * kMs, false, false},
                      {"a packed frame of 960 × 540", false, std::nullopt, 0.5, 16 * kMs, false, false}};
  for (const Row& r : rows) {
    RenderContext context;
    context.renderSize = SizeF{1920, 1080};
    context.renderScale = r.scale;
    context.planarPreview = r.planarPreview;
    context.encoderLayout = r.encoderLayout;
    EXPECT_EQ(TremvaloCompositor::composesAlone(context, r.sinceLastNs, r.waiting), r.alone) << r.what;
  }

  constexpr int kW = 960, kH = 540;
  const SizeF full{2 * kW, 2 * kH};
  const std::unordered_map<int32_t, VideoFrame> sources = movieSources(2 * kW, 2 * kH);
  const std::vector<LayerPlan> layers = movieLayers(true, full);
  auto compositor = TremvaloCompositor::make();
  auto context = std::make_shared<RenderContext>();
  context->renderSize = full;
  context->renderScale = 0.5;
  context->pixelFormat = compositor->outputPixelFormat();
  context->planarPreview = true;
  auto composeOne = [&] {
    auto request =
        std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf(layers, full), sources, context);
    compositor->startRequest(request);
    return request->wait();
  };
  // The first, after nothing, goes to the pool.
  ASSERT_TRUE(composeOne().frame);
  const long long before = rowPoolTicks();
  std::optional<VideoFrame> shown;
  // Enough frames (the blur and the inset drawn again each time) that a
  // pool drawing them is given tens of its threads' ticks (about 70 here);
  // on a machine loaded enough that a frame starts more than a pause after
  // the one before, that one frame goes to the pool, a tick or so.
  for (int i = 0; i < 150; ++i) {
    const CompositorOutcome out = composeOne();
    ASSERT_TRUE(out.frame && out.frame->isPlanar());
    shown = out.frame;
  }
  EXPECT_LE(rowPoolTicks() - before, 2);
  FrameRenderer pooled;
  pooled.setSourceReading(FrameRenderer::SourceReading::viewer);
  EXPECT_TRUE(samePlanes(*shown, exported(pooled, layers, kW, kH, sources, *shown->yuv).frame));

  // Asked for all at once, the frames behind the first wait for it: those
  // go to the pool, and come out the same.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0 || CPU_COUNT(&cores) < 2) return;
  const long long queued = rowPoolTicks();
  std::vector<std::shared_ptr<CompositionRequest>> requests;
  for (int i = 0; i < 150; ++i) {
    requests.push_back(
        std::make_shared<CompositionRequest>(MediaTime::zero(), instructionOf(layers, full), sources, context));
    compositor->startRequest(requests.back());
  }
  for (const auto& request : requests) {
    const CompositorOutcome out = request->wait();
    ASSERT_TRUE(out.frame && out.frame->isPlanar());
    ASSERT_TRUE(samePlanes(*out.frame, *shown));
  }
  EXPECT_GT(rowPoolTicks(), queued);
}

}  // namespace
}  // namespace tremvalo::testing
