// Sources read at the size they are drawn at (the viewer's frames): the
// block means themselves, the factor chosen, and the composed picture
// against the whole-size compose scaled down, for each kind of layer.
#include <cmath>
#include <random>

#include "RenderFixtures.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/SourceReduction.h"

namespace tremvalo::testing {
namespace {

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
  const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
  YuvLayout deep420 = yuv420;
  deep420.bitDepth = 10;
  const YuvLayout yuv444{8, 0, 0, false, MatrixCoefficients::bt709, true};
  struct Row {
    const char* what;
    YuvLayout layout;
    int k;
  };
  const Row rows[] = {{"8-bit 4:2:0 by 2", yuv420, 2},   {"8-bit 4:2:0 by 4", yuv420, 4},
                      {"10-bit 4:2:0 by 2", deep420, 2}, {"10-bit 4:2:0 by 8", deep420, 8},
                      {"8-bit 4:4:4 by 4", yuv444, 4}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const VideoFrame source = noiseFrame(64, 48, r.layout, 7);
    ReducedPicture reduced;
    const VideoFrame& f = reduced.reduce(source, r.k);
    ASSERT_EQ(f.width, 64 / r.k);
    ASSERT_EQ(f.height, 48 / r.k);
    ASSERT_EQ(f.yuv, r.layout);
    for (int p = 0; p < 3; ++p) {
      const int sx = p == 0 ? 0 : r.layout.chromaShiftX, sy = p == 0 ? 0 : r.layout.chromaShiftY;
      for (int y = 0; y < f.height >> sy; ++y)
        for (int x = 0; x < f.width >> sx; ++x) {
          int sum = 0, got = 0;
          for (int dy = 0; dy < r.k; ++dy)
            for (int dx = 0; dx < r.k; ++dx)
              sum += r.layout.bitDepth > 8 ? sampleAt<uint16_t>(source, p, x * r.k + dx, y * r.k + dy)
                                           : sampleAt<uint8_t>(source, p, x * r.k + dx, y * r.k + dy);
          got = r.layout.bitDepth > 8 ? sampleAt<uint16_t>(f, p, x, y) : sampleAt<uint8_t>(f, p, x, y);
          const int n = r.k * r.k;
          ASSERT_EQ(got, (sum + n / 2) / n) << "plane " << p << " at " << x << ", " << y;
        }
    }
  }
}

TEST(ReducedSource, TheFactorKeepsThePictureAtLeastAsLargeAsItIsDrawn) {
  const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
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
  const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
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
}

// A picture with detail at every scale: rings of rising frequency over a
// colour ramp, with sharp-edged bars.
VideoFrame detailFrame(int w, int h, const YuvLayout& layout) {
  const int top = (1 << layout.bitDepth) - 1;
  auto level = [top](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * top)); };
  return planarFrame(
      w, h, layout,
      {[=](int x, int y) {
         const double cx = x - w / 2.0, cy = y - h / 2.0;
         const double ring = 0.5 + 0.35 * std::cos((cx * cx + cy * cy) / (w * 1.5));
         const double bar = (x / 24) % 2 == 0 && y > h / 3 && y < h / 2 ? 0.3 : 0;
         return level((16 + 219 * std::clamp(ring + bar - 0.15, 0.0, 1.0)) / 255);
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

WorkingImage composed(const std::vector<LayerPlan>& layers, int w, int h,
                      const std::unordered_map<int32_t, VideoFrame>& sources, bool reduced) {
  FrameRenderer renderer;
  renderer.setSourcesReduced(reduced);
  WorkingImage canvas(w, h);
  canvas.fill(0, 0, 0, 1);
  // Twice: the second frame is drawn from what the first kept.
  for (int i = 0; i < 2; ++i) {
    canvas.fill(0, 0, 0, 1);
    renderer.composite(layers, canvas, 0, [&](int32_t id) { return &sources.at(id); }, false);
  }
  return canvas;
}

// The viewer's picture from reduced sources stays as close to the
// whole-size compose scaled down as the picture from whole sources is, for
// each kind of layer the viewer draws.
TEST(ReducedSource, TheViewersPictureStaysCloseToTheWholeSizeComposeScaledDown) {
  const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
  YuvLayout deep420 = yuv420;
  deep420.bitDepth = 10;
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
  struct Row {
    const char* what;
    std::vector<LayerPlan> layers;
  };
  const Row rows[] = {
      {"plain", {trackLayer(1, layerClip(), full)}},
      {"moved and scaled", {trackLayer(1, shifted, full)}},
      {"turned, 10-bit", {trackLayer(1, layerClip(), full), trackLayer(2, turned, full)}},
      {"blurred", {trackLayer(1, blurred, full)}},
      {"screened at 80 %", {trackLayer(1, blurred, full), trackLayer(2, screened, full)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const WorkingImage reference = boxDown(composed(r.layers, kW, kH, sources, false), kDown);
    const WorkingImage whole = composed(r.layers, kW / kDown, kH / kDown, sources, false);
    const WorkingImage reduced = composed(r.layers, kW / kDown, kH / kDown, sources, true);
    const double fromWhole = psnr(whole, reference), fromReduced = psnr(reduced, reference);
    // The fixture's sharp bars keep any resampling a few levels off.
    EXPECT_GE(fromReduced, 27) << "from whole sources " << fromWhole;
    EXPECT_GE(fromReduced, fromWhole - 1) << "reduced " << fromReduced;
    // And the reduction is taken: the two pictures are not the same.
    EXPECT_LT(psnr(whole, reduced), 99);
  }
}

// The flag follows each request: export after a viewer's frame on the
// same compositor reads its sources whole, as a fresh one does.
TEST(ReducedSource, ExportAfterAViewersFrameReadsItsSourcesWhole) {
  const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
  constexpr int kW = 256, kH = 144;
  const SizeF canvas{kW / 2, kH / 2};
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
    const int rows = p == 0 ? kH / 2 : kH / 4, bytes = p == 0 ? kW / 2 : kW / 4;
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
  const YuvLayout yuv420{8, 1, 1, false, MatrixCoefficients::bt709, false};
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
  // Sizes that do not divide evenly stay even, so 4:2:0 frames stay whole.
  const WorkingImage odd = compose(rows[0].layers, 0.3);
  EXPECT_EQ(odd.width(), 154);
  EXPECT_EQ(odd.height(), 86);
}

}  // namespace
}  // namespace tremvalo::testing
