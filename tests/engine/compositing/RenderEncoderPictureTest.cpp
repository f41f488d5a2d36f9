// The compositor's encoder pictures (YUV written in its own pass, as export
// asks for them) against its packed frames of the same picture converted
// exactly: on a picture with a blurred full-frame movie, a scaled movie at
// 70 %, a logo with soft alpha and a boxed caption, every luma and chroma
// sample is the nearest level (at most 0.51 of a level from the exact
// value), for 8-bit 4:2:0 BT.709 and 10-bit 4:2:2 BT.601, every pixel
// composed. Then the export's fast paths together (decoded pixels copied
// where nothing covers them, the wide kernels, sources read ahead) against
// that reference on the same picture, frame after frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/platform/media/FramePump.h"
#include "core/platform/media/IoFixtures.h"
#include "engine/compositing/BuildFixtures.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/RenderFixtures.h"

namespace tremvalo::testing {
namespace {

constexpr int kW = 480, kH = 270;

Transform box(double x, double y, double w, double h) {
  return {(x + w / 2) / kW, (y + h / 2) / kH, w / kW, h / kH, 0, false, false};
}

// B as given (its box, opacity and blend mode), or at 70 % in its usual
// place; the caption still or animated.
struct Inset {
  Transform place = box(225, 15, 240, 135);
  double opacity = 0.7;
  std::optional<BlendMode> mode;
  TextAnimation::Preset caption = TextAnimation::Preset::none;
  // A's region instead of the sharp rectangle.
  std::optional<BlurRegion> blur;
};

// A's blur region in the reference picture: a sharp rectangle at (25, 160), 100 × 75.
const RegionRect kBlurRect{25.0 / kW, 160.0 / kH, 100.0 / kW, 75.0 / kH};

Timeline referencePicture(const Inset& inset = {}) {
  Clip caption = makeClip("caption", "", ClipType::text, 0, 30);
  caption.textContent = "Caption: three-layer composite";
  TextStyle style;
  style.fontName = "DejaVuSans-Bold";
  style.fontSize = 56;
  style.shadow.enabled = false;
  style.background = {true, {0, 0, 0, 0.5}};
  caption.textStyle = style;
  if (inset.caption != TextAnimation::Preset::none) caption.textAnimation = TextAnimation{inset.caption, 0, std::nullopt};
  caption.transform = box(0, kH - 15 - 23, kW, 23);
  Clip logo = makeClip("logo", "logo", ClipType::image, 0, 30);
  logo.transform = box(15, 15, 128, 128);
  Clip b = makeClip("B", "B", ClipType::video, 0, 30);
  b.transform = inset.place;
  b.opacity = inset.opacity;
  b.blendMode = inset.mode;
  Clip a = makeClip("A", "A", ClipType::video, 0, 30);
  BlurRegion region = BlurRegion::drawn(BlurRegion::Shape::rectangle, kBlurRect);
  region.radius = 8;
  region.feather = 0;
  a.blurRegions = std::vector<BlurRegion>{inset.blur ? *inset.blur : region};
  return makeTimeline({makeTrack(ClipType::video, {caption}), makeTrack(ClipType::video, {logo}),
                       makeTrack(ClipType::video, {b}), makeTrack(ClipType::video, {a})},
                      30, kW, kH);
}

int sample(const uint8_t* row, int x, int depth) {
  return depth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
}

// The greatest distance, in levels, of a sample from the exact value.
struct Difference {
  double luma = 0, chroma = 0;
};

// Ours against the packed frame through the textbook equations in double
// precision (video range; chroma from the mean colour of each block).
Difference compare(const VideoFrame& ours, const VideoFrame& packed, const YuvLayout& layout) {
  const bool bt709 = layout.matrix == MatrixCoefficients::bt709;
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double step = std::ldexp(1.0, layout.bitDepth - 8);
  const int d = layout.bitDepth, bw = 1 << layout.chromaShiftX, bh = 1 << layout.chromaShiftY;
  auto rgb = [&](int x, int y, int c) { return packed.pixel<uint16_t>(x, y)[c] / 65535.0; };
  auto luma = [&](double r, double g, double b) { return kr * r + kg * g + kb * b; };
  Difference worst;
  for (int y = 0; y < ours.height; ++y)
    for (int x = 0; x < ours.width; ++x) {
      const double want = step * (16 + 219 * luma(rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2)));
      const double got = sample(ours.planes[0] + ours.planeStrides[0] * y, x, d);
      worst.luma = std::max(worst.luma, std::abs(got - want));
    }
  for (int cy = 0; cy < (ours.height + bh - 1) / bh; ++cy)
    for (int cx = 0; cx < (ours.width + bw - 1) / bw; ++cx) {
      double r = 0, g = 0, b = 0;
      int n = 0;
      for (int y = cy * bh; y < std::min(ours.height, (cy + 1) * bh); ++y)
        for (int x = cx * bw; x < std::min(ours.width, (cx + 1) * bw); ++x, ++n) {
          r += rgb(x, y, 0);
          g += rgb(x, y, 1);
          b += rgb(x, y, 2);
        }
      r /= n, g /= n, b /= n;
      const double wantCb = step * (128 + 224 * (b - luma(r, g, b)) / (2 * (1 - kb)));
      const double wantCr = step * (128 + 224 * (r - luma(r, g, b)) / (2 * (1 - kr)));
      const double cb = sample(ours.planes[1] + ours.planeStrides[1] * cy, cx, d);
      const double cr = sample(ours.planes[2] + ours.planeStrides[2] * cy, cx, d);
      worst.chroma = std::max({worst.chroma, std::abs(cb - wantCb), std::abs(cr - wantCr)});
    }
  return worst;
}

// The logo the reference picture shows, made in `dir`.
std::string makeLogo(TempDir& dir) {
  return makeMedia(dir, "logo.png",
                   {"-f", "lavfi", "-i",
                    "color=c=black:s=128x128:d=1,format=rgba,geq=r='128+127*sin(X/10)':g='255*Y/H':b='255*(1-X/W)':"
                    "a='if(lt(hypot(X-64,Y-64),60),255*(1-0.6*hypot(X-64,Y-64)/60),0)'",
                    "-frames:v", "1", "-update", "1"});
}

// `timeline` built at the reference size over the movies A and B and the logo.
Expected<CompositionResult, CompositionBuilder::BuildError> buildOver(const Timeline& timeline, const std::string& a,
                                                                      const std::string& b, const std::string& logo) {
  CompositionBuilder::BuildArguments args;
  args.resolveURL = [&](const std::string& ref) -> std::optional<std::string> {
    if (ref == "A") return a;
    if (ref == "B") return b;
    if (ref == "logo") return logo;
    return std::nullopt;
  };
  args.renderSize = {kW, kH};
  return CompositionBuilder::build(timeline, args);
}

// The layout a movie's pictures decode in, as planes.
std::optional<YuvLayout> decodedLayout(const std::string& path) {
  FrameReaderOptions planes;
  planes.decodedPlanes = true;
  auto reader = FrameReader::open(path, planes);
  if (!reader) return std::nullopt;
  auto first = (*reader)->frameAt(MediaTime::zero());
  if (!first || !first->isPlanar()) return std::nullopt;
  return *first->yuv;
}

// The sources made in `dir` and the picture built from them.
// The full-frame movie A is in `aFormat`, the scaled one B in `bFormat`,
// its colour bars through the filters `bLook` adds.
Expected<CompositionResult, CompositionBuilder::BuildError> buildReferencePicture(TempDir& dir,
                                                                                  const std::string& aFormat = "yuv420p",
                                                                                  const std::string& bFormat = "yuv420p",
                                                                                  const std::string& bLook = "",
                                                                                  const Inset& inset = {},
                                                                                  const std::string& aLook = "") {
  ensureGuiApplication();
  DiskCache::setRootDirectory(dir.file("cache"));
  const std::string a = makeMedia(dir, "A.mp4", {"-f", "lavfi", "-i", "testsrc2=s=480x270:r=30:d=1" + aLook, "-c:v",
                                                 "libx264", "-pix_fmt", aFormat});
  const std::string b = makeMedia(dir, "B.mp4", {"-f", "lavfi", "-i",
                                                 "smptehdbars=s=480x270:r=30:d=1,noise=alls=10:allf=t+u" + bLook, "-c:v",
                                                 "libx264", "-pix_fmt", bFormat});
  const std::string logo = makeLogo(dir);
  return buildOver(referencePicture(inset), a, b, logo);
}

TEST(RenderEncoderPicture, MatchesThePackedFrameConvertedExactly) {
  TempDir dir;
  auto built = buildReferencePicture(dir);
  ASSERT_TRUE(built) << built.error().message;

  YuvLayout h264{8, 1, 1, false, MatrixCoefficients::bt709, false};
  YuvLayout prores{10, 1, 0, false, MatrixCoefficients::smpte170m, false};
  FrameRenderer::setDecodedCopiesEnabled(false);
  for (const YuvLayout& layout : {h264, prores}) {
    SCOPED_TRACE(layout.bitDepth);
    compose::FramePump packed(built->composition, built->videoComposition);
    compose::FramePump planar(built->composition, built->videoComposition);
    ASSERT_TRUE(planar.useEncoderLayout(layout));
    for (int k : {0, 17}) {
      SCOPED_TRACE(k);
      auto p = packed.request(MediaTime(k, 30));
      auto q = planar.request(MediaTime(k, 30));
      ASSERT_TRUE(p && q);
      const CompositorOutcome reference = (*p)->wait(), ours = (*q)->wait();
      ASSERT_EQ(reference.status, CompositorOutcome::Status::composed);
      ASSERT_EQ(ours.status, CompositorOutcome::Status::composed);
      ASSERT_TRUE(ours.frame->isPlanar());
      EXPECT_EQ(*ours.frame->yuv, layout);
      EXPECT_EQ(ours.frame->color, reference.frame->color);
      const Difference diff = compare(*ours.frame, *reference.frame, layout);
      // The nearest level; beyond half a level only by the 16-bit packing
      // of the reference and float rounding.
      EXPECT_LT(diff.luma, 0.51);
      EXPECT_LT(diff.chroma, 0.51);
    }
  }
  FrameRenderer::setDecodedCopiesEnabled(true);
}

// The largest difference between two planar pictures of one layout, per
// plane kind, and where the pictures differ at all.
struct PlaneDifference {
  int luma = 0, chroma = 0;
  int64_t lumaSamplesDiffering = 0;
};

PlaneDifference planeDifference(const VideoFrame& a, const VideoFrame& b) {
  const YuvLayout& l = *a.yuv;
  PlaneDifference d;
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? a.height : (a.height + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
    const int cols = p == 0 ? a.width : (a.width + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int diff = std::abs(sample(a.planes[p] + a.planeStrides[p] * y, x, l.bitDepth) -
                                  sample(b.planes[p] + b.planeStrides[p] * y, x, l.bitDepth));
        (p == 0 ? d.luma : d.chroma) = std::max(p == 0 ? d.luma : d.chroma, diff);
        if (p == 0 && diff) ++d.lumaSamplesDiffering;
      }
  }
  return d;
}

// For the tests of the paths that compose in RGB: the layers over a
// covering movie are not blended in its YUV while it lives.
struct YuvBlendingOff {
  YuvBlendingOff() { FrameRenderer::setYuvBlendingEnabled(false); }
  ~YuvBlendingOff() { FrameRenderer::setYuvBlendingEnabled(true); }
};

// The frame at t from `fast` as it stands, then from `reference` with every
// pixel composed by the plain kernels (and, with `convertFirst`, every
// source pixel of a scaled movie converted before it is sampled).
std::pair<CompositorOutcome, CompositorOutcome> fastAndReference(compose::FramePump& fast,
                                                                 compose::FramePump& reference, const MediaTime& t,
                                                                 bool convertFirst = false) {
  auto f = fast.request(t);
  EXPECT_TRUE(f);
  CompositorOutcome ours = f ? (*f)->wait() : CompositorOutcome{};
  FrameRenderer::setDecodedCopiesEnabled(false);
  FrameRenderer::setPlaneSamplingEnabled(!convertFirst);
  setWideKernelsEnabled(false);
  auto r = reference.request(t);
  EXPECT_TRUE(r);
  CompositorOutcome want = r ? (*r)->wait() : CompositorOutcome{};
  setWideKernelsEnabled(true);
  FrameRenderer::setPlaneSamplingEnabled(true);
  FrameRenderer::setDecodedCopiesEnabled(true);
  return {std::move(ours), std::move(want)};
}

// Export's way (decoded pixels copied where no other layer reaches, the
// logo and the caption blended over them in YUV, the blurred patch made in
// the planes, wide kernels, every source read ahead, frames taken in
// order) against every pixel composed with the plain kernels, frame by
// frame asked for on its own. The movie under everything is in the
// encoder's layout. Where both compose they agree to the bit; the copied
// pixels hold the decoded picture exactly, and so do the ones under the
// logo's and the caption's translucent pixels and around the blur's mask,
// where the reference took them through RGB and back: its chroma upsampled
// and averaged again, and colours pushed out of gamut at sharp chroma
// edges clamped. On this picture 10 % of the luma samples differ, by at
// most 28 levels (luma) and 41 (chroma), at the test pattern's colour
// edges and fine text; in the blurred patch by at most 4 levels of luma
// and, around its sharp edge, 23 of chroma.
TEST(RenderEncoderPicture, FastPathsGiveTheReferenceFrames) {
  TempDir dir;
  auto built = buildReferencePicture(dir);
  ASSERT_TRUE(built) << built.error().message;
  const MediaTime step(1, 30);
  FrameReaderOptions planes;
  planes.decodedPlanes = true;
  auto decoded = FrameReader::open(dir.file("A.mp4"), planes);
  ASSERT_TRUE(decoded);
  auto first = (*decoded)->frameAt(MediaTime::zero());
  ASSERT_TRUE(first && first->isPlanar());
  // 8-bit 4:2:0, BT.601 as an untagged picture this small reads.
  const YuvLayout h264 = *first->yuv;
  ASSERT_EQ(h264, (YuvLayout{8, 1, 1, false, MatrixCoefficients::smpte170m, false}));

  compose::FramePump fast(built->composition, built->videoComposition);
  ASSERT_TRUE(fast.useEncoderLayout(h264));
  fast.setReadAhead(step, 6);
  compose::FramePump reference(built->composition, built->videoComposition);
  ASSERT_TRUE(reference.useEncoderLayout(h264));

  PlaneDifference worst;
  for (int k = 0; k < 30; ++k) {
    SCOPED_TRACE(k);
    const auto [ours, want] = fastAndReference(fast, reference, step.multiplied(int64_t{k}));
    ASSERT_TRUE(ours.frame && want.frame);
    ASSERT_TRUE(ours.frame->isPlanar() && want.frame->isPlanar());
    const PlaneDifference d = planeDifference(*ours.frame, *want.frame);
    worst.luma = std::max(worst.luma, d.luma);
    worst.chroma = std::max(worst.chroma, d.chroma);
    worst.lumaSamplesDiffering = std::max(worst.lumaSamplesDiffering, d.lumaSamplesDiffering);

    // Between the logo and the inset movie, above the caption, nothing but
    // the movie shows.
    auto source = (*decoded)->frameAt(step.multiplied(int64_t{k}));
    ASSERT_TRUE(source && source->isPlanar());
    for (int y = 0; y < 200; ++y)
      ASSERT_EQ(std::memcmp(ours.frame->planeRow<uint8_t>(0, y) + 150, source->planeRow<uint8_t>(0, y) + 150, 70), 0)
          << y;
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < 100; ++y)
        ASSERT_EQ(std::memcmp(ours.frame->planeRow<uint8_t>(p, y) + 75, source->planeRow<uint8_t>(p, y) + 75, 35), 0)
            << y;
  }
  EXPECT_LE(worst.luma, 32);
  EXPECT_LE(worst.chroma, 48);
  EXPECT_LT(worst.lumaSamplesDiffering, int64_t{kW} * kH * 11 / 100);
  std::printf("fast paths against the reference: luma %d, chroma %d levels at most, %lld luma samples differ\n",
              worst.luma, worst.chroma, static_cast<long long>(worst.lumaSamplesDiffering));
}

// The packed frames a viewer or the image generator takes: the full-frame
// movie's pixels that nothing covers are converted straight into the
// output (wide kernels: YUV to 16-bit levels in one step), and give the
// same bits as every pixel composed with the plain kernels, for 8-bit 4:2:0
// and 10-bit 4:2:2 movies, frame after frame.
TEST(RenderEncoderPicture, PackedFramesConvertedStraightAreTheComposedOnes) {
  const YuvBlendingOff composedInRgb;
  for (const char* format : {"yuv420p", "yuv422p10le"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    auto built = buildReferencePicture(dir, format);
    ASSERT_TRUE(built) << built.error().message;
    const MediaTime step(1, 30);
    compose::FramePump fast(built->composition, built->videoComposition);
    fast.setReadAhead(step, 6);
    compose::FramePump reference(built->composition, built->videoComposition);
    for (int k = 0; k < 30; k += 7) {
      SCOPED_TRACE(k);
      const auto [ours, want] = fastAndReference(fast, reference, step.multiplied(int64_t{k}));
      ASSERT_TRUE(ours.frame && want.frame);
      ASSERT_EQ(ours.frame->format, PixelFormat::rgba16);
      ASSERT_EQ(want.frame->format, PixelFormat::rgba16);
      for (int y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(ours.frame->row(y), want.frame->row(y), size_t{8} * kW), 0) << "row " << y;
    }
  }
}

// A viewer's frame over an 8-bit 4:2:0 movie: the half-size inset movie, the logo,
// the caption and the blurred patch blended in a copy of the movie's
// planes as export blends them, and that picture converted. So the frame
// the viewer shows is, to the bit, the exported picture of the movie's
// layout converted as the movie's own pixels are, frame after frame once
// the logo's still picture is held (on its first sight it is composed in
// RGB, and the viewer's frame with it).
TEST(RenderEncoderPicture, ViewerFramesAreTheExportedPictureConverted) {
  TempDir dir;
  // B 268 rows high at half size on even rows, so it blends in YUV too.
  Inset halved;
  halved.place = box(224, 16, 240, 134);
  auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", ",crop=480:268:0:0", halved);
  ASSERT_TRUE(built) << built.error().message;
  const YuvLayout h264{8, 1, 1, false, MatrixCoefficients::smpte170m, false};
  const MediaTime step(1, 30);
  compose::FramePump viewer(built->composition, built->videoComposition);
  compose::FramePump exported(built->composition, built->videoComposition);
  ASSERT_TRUE(exported.useEncoderLayout(h264));
  for (int k = 0; k < 30; k += 3) {
    SCOPED_TRACE(k);
    auto v = viewer.request(step.multiplied(int64_t{k}));
    auto e = exported.request(step.multiplied(int64_t{k}));
    ASSERT_TRUE(v && e);
    const CompositorOutcome shown = (*v)->wait(), picture = (*e)->wait();
    ASSERT_TRUE(shown.frame && picture.frame && picture.frame->isPlanar());
    ASSERT_EQ(shown.frame->format, PixelFormat::rgba16);
    if (k == 0) continue;
    const FrameRows rows(*picture.frame, AlphaMode::straight);
    std::vector<uint16_t> converted(size_t{4} * kW);
    for (int y = 0; y < kH; ++y) {
      rows.store(0, y, kW, reinterpret_cast<uint8_t*>(converted.data()), PixelFormat::rgba16);
      ASSERT_EQ(std::memcmp(shown.frame->row(y), converted.data(), size_t{8} * kW), 0) << "row " << y;
    }
    if (k != 3) continue;
    // Not the frame composed in RGB: the layers were blended in YUV.
    const YuvBlendingOff composedInRgb;
    compose::FramePump rgb(built->composition, built->videoComposition);
    int rowsDiffering = 0;
    for (int t : {0, k}) {
      auto r = rgb.request(step.multiplied(int64_t{t}));
      ASSERT_TRUE(r);
      const CompositorOutcome composed = (*r)->wait();
      ASSERT_TRUE(composed.frame);
      if (t == k)
        for (int y = 0; y < kH; ++y)
          rowsDiffering += std::memcmp(shown.frame->row(y), composed.frame->row(y), size_t{8} * kW) != 0;
    }
    EXPECT_GT(rowsDiffering, 0);
  }
}

// The packed frames with every fast path (the scaled movie sampled from its
// planes, uncovered pixels converted straight, wide kernels, read-ahead)
// against every pixel composed the long way with the plain kernels, the
// scaled movie's source pixels converted before they are sampled. Nothing
// but the scaled movie may differ. Where its colours lie inside the RGB
// cube (the bars muted) only by rounding: 1 of 65535 for 10-bit, and for
// 8-bit the few of 65535 its converted pixels' integer levels are off;
// the noisy full bars step outside it, and clamping after sampling rather
// than before moves those pixels by up to 4.2 % of full scale (2,769 of
// 65535, a mean of 13 over the inset).
TEST(RenderEncoderPicture, ScaledMovieSampledFromItsPlanesMatchesTheConvertedOne) {
  const YuvBlendingOff composedInRgb;
  struct Case {
    const char* format;
    const char* look;
    int worst, mean;  // of 65535
  };
  const Case cases[] = {{"yuv420p", ",eq=saturation=0.4:contrast=0.6", 16, 1},
                        {"yuv422p10le", ",eq=saturation=0.4:contrast=0.6", 1, 1},
                        {"yuv420p", "", 3000, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + c.look);
    TempDir dir;
    auto built = buildReferencePicture(dir, c.format, c.format, c.look);
    ASSERT_TRUE(built) << built.error().message;
    const MediaTime step(1, 30);
    compose::FramePump fast(built->composition, built->videoComposition);
    fast.setReadAhead(step, 6);
    compose::FramePump reference(built->composition, built->videoComposition);
    // B's box, a pixel wider each way for its edge coverage.
    const PixelRect inset{224, 14, 242, 137};
    int worst = 0;
    int64_t total = 0, samples = 0;
    for (int k = 0; k < 30; k += 7) {
      SCOPED_TRACE(k);
      const auto [ours, want] = fastAndReference(fast, reference, step.multiplied(int64_t{k}), true);
      ASSERT_TRUE(ours.frame && want.frame);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint16_t* a = ours.frame->pixel<uint16_t>(x, y);
          const uint16_t* b = want.frame->pixel<uint16_t>(x, y);
          const bool inside = x >= inset.x && x < inset.maxX() && y >= inset.y && y < inset.maxY();
          for (int ch = 0; ch < 3; ++ch) {
            const int d = std::abs(int(a[ch]) - int(b[ch]));
            if (!inside) ASSERT_EQ(d, 0) << "outside the inset at " << x << ", " << y;
            worst = std::max(worst, d);
            total += d;
            samples += inside;
          }
          ASSERT_EQ(a[3], b[3]);
        }
    }
    EXPECT_LE(worst, c.worst);
    EXPECT_LE(double(total) / double(samples), c.mean);
    std::printf("%s%s: planes sampled against pixels converted: at most %d of 65535, mean %.2f\n", c.format, c.look,
                worst, double(total) / double(samples));
  }
}

// The full-frame movie made larger than the canvas, so that it is drawn
// smaller with its blur region: it is sampled from its planes as an
// unblurred one is, only its blurred area converted, against the reference
// that converts every source pixel before sampling. Where the blur changes
// it (its rectangle, clear of the caption) the pixels are the reference's
// to the bit, the blur included; elsewhere they differ by the rounding of
// sampling planes (colours kept inside the RGB cube), at most 16 of 65535,
// but for the odd pixel where upsampled chroma steps outside the cube and
// is clamped after sampling rather than before (2 samples at 2/3, by 457).
// At half size the wide kernels take the columns in pairs; at 2/3 one by
// one.
TEST(RenderEncoderPicture, BlurredMovieDrawnSmallerIsSampledFromItsPlanes) {
  const YuvBlendingOff composedInRgb;
  const char* muted = ",eq=saturation=0.4:contrast=0.6";
  for (const char* size : {",scale=960:540", ",scale=720:406"}) {
    SCOPED_TRACE(size);
    TempDir dir;
    auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", muted, {}, std::string(size) + muted);
    ASSERT_TRUE(built) << built.error().message;
    const MediaTime step(1, 30);
    compose::FramePump fast(built->composition, built->videoComposition);
    fast.setReadAhead(step, 6);
    compose::FramePump reference(built->composition, built->videoComposition);
    // The blur's rectangle, a pixel in from its edges, above the caption.
    const PixelRect blurred{26, 161, 98, 70};
    int worst = 0, worstBlurred = 0, beyondRounding = 0;
    for (int k = 0; k < 30; k += 13) {
      SCOPED_TRACE(k);
      const auto [ours, want] = fastAndReference(fast, reference, step.multiplied(int64_t{k}), true);
      ASSERT_TRUE(ours.frame && want.frame);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint16_t* a = ours.frame->pixel<uint16_t>(x, y);
          const uint16_t* b = want.frame->pixel<uint16_t>(x, y);
          const bool inside = x >= blurred.x && x < blurred.maxX() && y >= blurred.y && y < blurred.maxY();
          for (int ch = 0; ch < 4; ++ch) {
            const int d = std::abs(int(a[ch]) - int(b[ch]));
            (inside ? worstBlurred : worst) = std::max(inside ? worstBlurred : worst, d);
            if (!inside && d > 16) ++beyondRounding;
          }
        }
    }
    EXPECT_EQ(worstBlurred, 0);
    EXPECT_LE(worst, 2769);
    EXPECT_LE(beyondRounding, 8);
  }
}

// A frame's samples (packed pixels or planes) one after another.
std::vector<uint8_t> frameBytes(const VideoFrame& f) {
  std::vector<uint8_t> all;
  if (f.isPlanar()) {
    const int shiftY = f.yuv->chromaShiftY, depthBytes = f.yuv->bitDepth > 8 ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? f.height : (f.height + (1 << shiftY) - 1) >> shiftY;
      const int width = p == 0 ? f.width : (f.width + (1 << f.yuv->chromaShiftX) - 1) >> f.yuv->chromaShiftX;
      for (int y = 0; y < rows; ++y)
        all.insert(all.end(), f.planes[p] + f.planeStrides[p] * y, f.planes[p] + f.planeStrides[p] * y + width * depthBytes);
    }
  } else {
    for (int y = 0; y < f.height; ++y) all.insert(all.end(), f.row(y), f.row(y) + 8 * f.width);
  }
  return all;
}

// The whole picture composed with the AVX2 kernels and with the plain ones:
// the same bits, in the packed frame and in the encoder's picture.
TEST(RenderEncoderPicture, WideKernelsComposeTheSameBits) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  TempDir dir;
  auto built = buildReferencePicture(dir);
  ASSERT_TRUE(built) << built.error().message;
  auto compose = [&](std::optional<YuvLayout> layout, bool wide) {
    setWideKernelsEnabled(wide);
    compose::FramePump pump(built->composition, built->videoComposition);
    if (layout) EXPECT_TRUE(pump.useEncoderLayout(*layout));
    auto request = pump.request(MediaTime(17, 30));
    EXPECT_TRUE(request);
    const CompositorOutcome outcome = (*request)->wait();
    setWideKernelsEnabled(true);
    EXPECT_EQ(outcome.status, CompositorOutcome::Status::composed);
    return outcome;
  };
  for (const std::optional<YuvLayout> layout :
       {std::optional<YuvLayout>(), std::optional(YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false})}) {
    SCOPED_TRACE(layout ? "encoder picture" : "packed frame");
    const CompositorOutcome wide = compose(layout, true), plain = compose(layout, false);
    ASSERT_TRUE(wide.frame && plain.frame);
    EXPECT_TRUE(frameBytes(*wide.frame) == frameBytes(*plain.frame));
  }
}


// B at full opacity hides the movie under it, which is then not drawn
// there: the frames are the ones with every layer drawn everywhere, to the
// bit (maximum difference 0), in packed frames and encoder pictures,
// whether B is sampled from its planes, converted first, drawn at a
// fraction of a pixel or shifted by whole pixels (the blurred patch and
// the caption lying partly under it).
TEST(RenderEncoderPicture, WhatAnOpaqueInsetHidesIsLeftOutWithoutChangingAPixel) {
  struct Case {
    const char* name;
    Transform place;
    const char* look;
    bool planeSampling;
  };
  const Case cases[] = {{"sampled from its planes", box(60.25, 120.5, 240.5, 135.25), "", true},
                        {"converted first", box(60.25, 120.5, 240.5, 135.25), "", false},
                        {"shifted by whole pixels", box(61, 120, 256, 144), ",scale=256:144", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", c.look, Inset{c.place, 1.0});
    ASSERT_TRUE(built) << built.error().message;
    FrameRenderer::setPlaneSamplingEnabled(c.planeSampling);
    for (const std::optional<YuvLayout> layout :
         {std::optional<YuvLayout>(), std::optional(YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false})}) {
      SCOPED_TRACE(layout ? "encoder picture" : "packed frame");
      auto compose = [&](bool skipHidden) {
        FrameRenderer::setHiddenLayersSkipped(skipHidden);
        compose::FramePump pump(built->composition, built->videoComposition);
        if (layout) EXPECT_TRUE(pump.useEncoderLayout(*layout));
        auto request = pump.request(MediaTime(17, 30));
        EXPECT_TRUE(request);
        CompositorOutcome outcome = request ? (*request)->wait() : CompositorOutcome{};
        FrameRenderer::setHiddenLayersSkipped(true);
        return outcome;
      };
      const CompositorOutcome skipped = compose(true), drawn = compose(false);
      ASSERT_TRUE(skipped.frame && drawn.frame);
      EXPECT_TRUE(frameBytes(*skipped.frame) == frameBytes(*drawn.frame));
    }
    FrameRenderer::setPlaneSamplingEnabled(true);
  }
}

}  // namespace
}  // namespace tremvalo::testing

namespace tremvalo::testing {
namespace {

// The encoder picture of frame t from a new pump, with the layers over the
// movie blended in YUV where they allow it, or every one of them composed.
// Frames 0 … t − 1 go first, so the logo's still picture is held by then.
// An encoder picture of `layout` when given, else the viewer's packed frame.
CompositorOutcome frameAt(const CompositionResult& built, std::optional<YuvLayout> layout, int t, bool blended) {
  FrameRenderer::setYuvBlendingEnabled(blended);
  compose::FramePump pump(built.composition, built.videoComposition);
  if (layout) EXPECT_TRUE(pump.useEncoderLayout(*layout));
  CompositorOutcome outcome;
  for (int k = 0; k <= t; ++k) {
    auto request = pump.request(MediaTime(k, 30));
    EXPECT_TRUE(request);
    if (request) outcome = (*request)->wait();
  }
  FrameRenderer::setYuvBlendingEnabled(true);
  return outcome;
}

CompositorOutcome encoderFrame(const CompositionResult& built, const YuvLayout& layout, int t, bool blended) {
  return frameAt(built, layout, t, blended);
}

// The viewer's packed frame at t the same way.
CompositorOutcome viewerFrame(const CompositionResult& built, int t, bool blended) {
  return frameAt(built, std::nullopt, t, blended);
}

int planeSample(const VideoFrame& f, int p, int x, int y) { return f.planeRow<uint8_t>(p, y)[x]; }

// Whether luma pixel (x, y) lies where the logo or the caption may reach.
bool underLogoOrCaption(int x, int y) { return (x < 150 && y < 150) || y >= 220; }

// B at exactly half its size (480 × 272 into 240 × 136) at 70 %, beside
// the logo or under it, the logo with soft alpha, the boxed caption and the blurred patch,
// into 8-bit 4:2:0: blended in YUV against every layer composed in RGB.
// Inside B each sample is the nearest level of 0.7 × the mean of B's 2 × 2
// samples + 0.3 × A's. A is smoothed and both movies muted so that their
// colours stay inside the RGB cube: against the composed frame B then
// differs by at most 1 level of luma and 2 of chroma (the composed one
// upsamples chroma before averaging it again), the logo and the caption by
// 1 and 2, at their soft edges, where a chroma sample takes the mean alpha
// of its four pixels rather than the mean of four blended colours. Where
// colours leave the cube the composed frame clamps them and the
// differences grow (up to 18 levels of luma and 25 of chroma with the test
// pattern's sharp edges and B's noisy bars as they are). Beyond the layers and the blurred patch the samples are
// A's as decoded.
TEST(RenderEncoderPicture, LayersBlendedInYuvAreTheComposedOnesToAFewLevels) {
  struct Case {
    const char* name;
    PixelRect inset;
  };
  // Beside the logo, and under it (the logo then blended over B over A).
  const Case cases[] = {{"beside the logo", {224, 14, 240, 136}}, {"under the logo", {60, 40, 240, 136}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect& inset = c.inset;
    TempDir dir;
    auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", ",eq=saturation=0.4:contrast=0.6,scale=480:272,setsar=1",
                                       Inset{box(inset.x, inset.y, inset.width, inset.height), 0.7},
                                       ",gblur=sigma=2,eq=saturation=0.6");
    ASSERT_TRUE(built) << built.error().message;
    FrameReaderOptions planes;
    planes.decodedPlanes = true;
    auto a = FrameReader::open(dir.file("A.mp4"), planes);
    auto b = FrameReader::open(dir.file("B.mp4"), planes);
    ASSERT_TRUE(a && b);
    const int t = 3;
    auto aFrame = (*a)->frameAt(MediaTime(t, 30));
    auto bFrame = (*b)->frameAt(MediaTime(t, 30));
    ASSERT_TRUE(aFrame && bFrame && aFrame->isPlanar() && bFrame->isPlanar());
    ASSERT_EQ(bFrame->width, 480);
    ASSERT_EQ(bFrame->height, 272);
    const YuvLayout layout = *aFrame->yuv;

    const CompositorOutcome ours = encoderFrame(*built, layout, t, true);
    const CompositorOutcome composed = encoderFrame(*built, layout, t, false);
    ASSERT_TRUE(ours.frame && composed.frame);
    ASSERT_TRUE(ours.frame->isPlanar() && composed.frame->isPlanar());

    struct Worst {
      int bLuma = 0, bChroma = 0, overLuma = 0, overChroma = 0;
      double exact = 0;
    } worst;
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? 0 : 1;
      for (int y = 0; y < kH >> s; ++y)
        for (int x = 0; x < kW >> s; ++x) {
          const int d = std::abs(planeSample(*ours.frame, p, x, y) - planeSample(*composed.frame, p, x, y));
          const int lx = x << s, ly = y << s;
          const bool inB = lx >= inset.x && lx < inset.maxX() && ly >= inset.y && ly < inset.maxY();
          if (underLogoOrCaption(lx, ly)) {
            (p == 0 ? worst.overLuma : worst.overChroma) = std::max(p == 0 ? worst.overLuma : worst.overChroma, d);
          } else if (lx < 150 && ly >= 120) {
            // By the blurred patch, in the bands of rows that compose it.
          } else if (inB) {
            (p == 0 ? worst.bLuma : worst.bChroma) = std::max(p == 0 ? worst.bLuma : worst.bChroma, d);
            const int bx = 2 * (x - (inset.x >> s)), by = 2 * (y - (inset.y >> s));
            const double mean = (planeSample(*bFrame, p, bx, by) + planeSample(*bFrame, p, bx + 1, by) +
                                 planeSample(*bFrame, p, bx, by + 1) + planeSample(*bFrame, p, bx + 1, by + 1)) / 4.0;
            const double exact = 0.7 * mean + 0.3 * planeSample(*aFrame, p, x, y);
            worst.exact = std::max(worst.exact, std::abs(planeSample(*ours.frame, p, x, y) - exact));
          } else {
            ASSERT_EQ(planeSample(*ours.frame, p, x, y), planeSample(*aFrame, p, x, y))
                << "plane " << p << " at " << x << ", " << y;
          }
        }
    }
    EXPECT_LT(worst.exact, 0.51);
    EXPECT_LE(worst.bLuma, 1);
    EXPECT_LE(worst.bChroma, 2);
    EXPECT_LE(worst.overLuma, 1);
    EXPECT_LE(worst.overChroma, 2);
    // The logo and the caption did go through YUV.
    EXPECT_GT(worst.overLuma, 0);
    std::printf("%s, blended in YUV against composed: B luma %d, chroma %d; logo and caption luma %d, chroma %d; "
                "B from the exact blend %.2f\n",
                c.name, worst.bLuma, worst.bChroma, worst.overLuma, worst.overChroma, worst.exact);

    // The same with the wide kernels and the plain ones.
    if (wideKernelsAvailable()) {
      setWideKernelsEnabled(false);
      const CompositorOutcome plain = encoderFrame(*built, layout, t, true);
      setWideKernelsEnabled(true);
      ASSERT_TRUE(plain.frame);
      EXPECT_TRUE(frameBytes(*plain.frame) == frameBytes(*ours.frame));
    }
  }
}

// A caption typed out letter by letter is a new picture every few frames:
// blended in YUV frame after frame, each frame shows its own text, within
// a level of luma and two of chroma of the composed one (as for the still
// caption over the smoothed movie).
TEST(RenderEncoderPicture, AnAnimatedCaptionBlendedInYuvShowsEachFramesText) {
  TempDir dir;
  Inset inset;
  inset.caption = TextAnimation::Preset::typewriter;
  auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", "", inset, ",gblur=sigma=2,eq=saturation=0.6");
  ASSERT_TRUE(built) << built.error().message;
  const YuvLayout layout{8, 1, 1, false, MatrixCoefficients::smpte170m, false};
  compose::FramePump blended(built->composition, built->videoComposition);
  compose::FramePump composed(built->composition, built->videoComposition);
  ASSERT_TRUE(blended.useEncoderLayout(layout) && composed.useEncoderLayout(layout));
  int worstLuma = 0, worstChroma = 0;
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    auto ours = blended.request(MediaTime(k, 30));
    ASSERT_TRUE(ours);
    const CompositorOutcome a = (*ours)->wait();
    FrameRenderer::setYuvBlendingEnabled(false);
    auto want = composed.request(MediaTime(k, 30));
    ASSERT_TRUE(want);
    const CompositorOutcome b = (*want)->wait();
    FrameRenderer::setYuvBlendingEnabled(true);
    ASSERT_TRUE(a.frame && b.frame);
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? 0 : 1;
      for (int y = 220 >> s; y < kH >> s; ++y)
        for (int x = 0; x < kW >> s; ++x) {
          const int d = std::abs(planeSample(*a.frame, p, x, y) - planeSample(*b.frame, p, x, y));
          (p == 0 ? worstLuma : worstChroma) = std::max(p == 0 ? worstLuma : worstChroma, d);
        }
    }
  }
  EXPECT_LE(worstLuma, 1);
  EXPECT_LE(worstChroma, 2);
}

// B where it cannot be blended in YUV: turned, 10-bit, in a blend mode, at
// an odd place, at a scale other than a half. Its pixels are then the
// composed ones to the bit (beside the logo, the caption and the blurred
// patch, which are made in YUV all the same). The viewer's frame is then
// the one composed in RGB, every pixel.
TEST(RenderEncoderPicture, LayersThatCannotBeBlendedInYuvAreComposed) {
  struct Case {
    const char* name;
    const char* format;
    Inset inset;
  };
  Transform turned = box(224, 14, 240, 136);
  turned.rotation = 10;
  const Case cases[] = {
      {"turned", "yuv420p", Inset{turned, 0.7}},
      {"10-bit", "yuv420p10le", Inset{box(224, 14, 240, 136), 0.7}},
      {"multiply", "yuv420p", Inset{box(224, 14, 240, 136), 0.7, BlendMode::multiply}},
      {"at an odd place", "yuv420p", Inset{box(225, 14, 240, 136), 0.7}},
      {"at two thirds", "yuv420p", Inset{box(224, 14, 320, 182), 0.7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto built = buildReferencePicture(dir, "yuv420p", c.format, ",scale=480:272,setsar=1", c.inset);
    ASSERT_TRUE(built) << built.error().message;
    const YuvLayout layout{8, 1, 1, false, MatrixCoefficients::smpte170m, false};
    const CompositorOutcome ours = encoderFrame(*built, layout, 2, true);
    const CompositorOutcome composed = encoderFrame(*built, layout, 2, false);
    ASSERT_TRUE(ours.frame && composed.frame);
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? 0 : 1;
      for (int y = 0; y < kH >> s; ++y)
        for (int x = 0; x < kW >> s; ++x)
          if (!underLogoOrCaption(x << s, y << s) && !((x << s) < 150 && (y << s) >= 120))
            ASSERT_EQ(planeSample(*ours.frame, p, x, y), planeSample(*composed.frame, p, x, y))
                << "plane " << p << " at " << x << ", " << y;
    }
    const CompositorOutcome shown = viewerFrame(*built, 2, true), inRgb = viewerFrame(*built, 2, false);
    ASSERT_TRUE(shown.frame && inRgb.frame);
    for (int y = 0; y < kH; ++y)
      ASSERT_EQ(std::memcmp(shown.frame->row(y), inRgb.frame->row(y), size_t{8} * kW), 0) << "viewer row " << y;
  }
}

// An inset composed in RGB over the covering movie (turned, screened,
// drawn at an odd scale) into the movie's own 8-bit 4:2:0: the columns
// composed are those it reaches in whole bands of rows, but every sample
// there that the inset does not reach is A's as decoded, as it is beside
// those columns, and not A's round trip through RGB (which moves the test
// pattern's saturated colours and sharp edges by tens of levels, and would
// show the bands as rectangles around the inset). A sample counts as
// reached where any of its pixels lies within two pixels of the inset's
// rectangle turned either way. Inside the inset, to its corners, every
// sample is the one composed with every pixel of the frame composed.
TEST(RenderEncoderPicture, AroundAnInsetComposedInRgbTheMovieKeepsItsDecodedSamples) {
  struct Case {
    const char* name;
    double x, y, w, h, rotation;
    double opacity;
    std::optional<BlendMode> mode;
  };
  const Case cases[] = {
      {"turned, screened at 80 %", 230, 20, 200, 112, 12, 0.8, BlendMode::screen},
      {"turned, normal", 230, 20, 200, 112, 8, 0.7, std::nullopt},
      {"at an odd scale, unturned", 231.5, 17.25, 187.5, 105.5, 0, 1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Transform place = box(c.x, c.y, c.w, c.h);
    place.rotation = c.rotation;
    auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", ",scale=480:272,setsar=1",
                                       Inset{place, c.opacity, c.mode}, ",eq=saturation=1.8");
    ASSERT_TRUE(built) << built.error().message;
    FrameReaderOptions planes;
    planes.decodedPlanes = true;
    auto a = FrameReader::open(dir.file("A.mp4"), planes);
    ASSERT_TRUE(a);
    const int t = 2;
    auto aFrame = (*a)->frameAt(MediaTime(t, 30));
    ASSERT_TRUE(aFrame && aFrame->isPlanar());
    const CompositorOutcome ours = encoderFrame(*built, *aFrame->yuv, t, true);
    FrameRenderer::setDecodedCopiesEnabled(false);
    const CompositorOutcome composed = encoderFrame(*built, *aFrame->yuv, t, true);
    FrameRenderer::setDecodedCopiesEnabled(true);
    ASSERT_TRUE(ours.frame && ours.frame->isPlanar() && composed.frame);
    const double cx = c.x + c.w / 2, cy = c.y + c.h / 2;
    // Within `margin` of the inset's rectangle (turned the other way too
    // when `eitherWay`).
    auto within = [&](int x, int y, double margin, bool eitherWay) {
      for (const double sign : {1.0, -1.0}) {
        if (sign < 0 && !eitherWay) break;
        const double a = sign * c.rotation * M_PI / 180, dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const double u = dx * std::cos(a) + dy * std::sin(a), v = -dx * std::sin(a) + dy * std::cos(a);
        if (std::abs(u) <= c.w / 2 + margin && std::abs(v) <= c.h / 2 + margin) return true;
      }
      return false;
    };
    auto reached = [&](int x, int y) { return within(x, y, 2, true); };
    // Inside the inset, corners included, every sample is the composed one
    // (where the inset changes every pixel: screened, its black leaves A
    // as it was, and A's samples as decoded).
    int64_t inside = 0;
    for (int p = 0; p < 3 && !c.mode; ++p) {
      const int s = p == 0 ? 0 : 1;
      for (int y = 0; y < kH >> s; ++y)
        for (int x = 0; x < kW >> s; ++x) {
          bool in = true;
          for (int j = 0; j < 1 << s; ++j)
            for (int i = 0; i < 1 << s; ++i) in = in && within((x << s) + i, (y << s) + j, -2, false);
          if (!in || underLogoOrCaption(x << s, y << s)) continue;
          ASSERT_EQ(planeSample(*ours.frame, p, x, y), planeSample(*composed.frame, p, x, y))
              << "plane " << p << " at " << x << ", " << y;
          ++inside;
        }
    }
    if (!c.mode) EXPECT_GT(inside, int64_t(c.w * c.h * 0.8));
    int worst = 0;
    int64_t compared = 0;
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? 0 : 1;
      for (int y = 0; y < kH >> s; ++y)
        for (int x = 0; x < kW >> s; ++x) {
          bool skip = false;
          for (int j = 0; j < 1 << s; ++j)
            for (int i = 0; i < 1 << s; ++i) {
              const int lx = (x << s) + i, ly = (y << s) + j;
              skip = skip || reached(lx, ly) || underLogoOrCaption(lx, ly) || (lx < 150 && ly >= 120);
            }
          if (skip) continue;
          worst = std::max(worst, std::abs(planeSample(*ours.frame, p, x, y) - planeSample(*aFrame, p, x, y)));
          ++compared;
        }
    }
    EXPECT_GT(compared, int64_t{kW} * kH / 2);
    EXPECT_LE(worst, 1);
  }
}

// The samples of a planar picture, its rows' visible bytes only, as one
// 64-bit FNV-1a digest.
uint64_t planesDigest(const VideoFrame& f) {
  const YuvLayout& l = *f.yuv;
  const int bytes = l.bitDepth > 8 ? 2 : 1;
  uint64_t h = 0xcbf29ce484222325u;
  for (int p = 0; p < 3; ++p) {
    const int sx = p == 0 ? 0 : l.chromaShiftX, sy = p == 0 ? 0 : l.chromaShiftY;
    const int width = (f.width + (1 << sx) - 1) >> sx, height = (f.height + (1 << sy) - 1) >> sy;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = f.planes[p] + f.planeStrides[p] * y;
      for (int x = 0; x < width * bytes; ++x) h = (h ^ row[x]) * 0x100000001b3u;
    }
  }
  return h;
}

// Insets composed in RGB over the covering movie, into its own layout,
// give the samples they gave when every pixel of the bands of rows they
// reach was composed, to the bit: a digest of each picture, as that code
// made it (from the insets read at about their drawn size), at turns either way and of a few degrees, at odd places and
// scales, screened or normal, one under the caption (composed with it), one
// reaching past the picture's edges, and over 8-bit 4:2:2 and 10-bit 4:2:0
// movies. The caption beside the inset is composed with it where the band
// of rows holding them both reaches, so its digest is that of the bands'
// split, the same on any number of cores.
TEST(RenderEncoderPicture, InsetsComposedInRgbKeepTheirSamples) {
  struct Case {
    const char* name;
    const char* format;
    double x, y, w, h, rotation;
    double opacity;
    std::optional<BlendMode> mode;
    uint64_t digest;
  };
  const Case cases[] = {
      {"turned 8 degrees, screened at 80 %", "yuv420p", 230, 20, 200, 112, 8, 0.8, BlendMode::screen,
       0x9e7a03c11a49ac5a},
      {"turned -13 degrees, at an odd place", "yuv420p", 201.5, 31.25, 171.5, 97.5, -13, 0.7, std::nullopt,
       0xd75ca2030f130e34},
      {"turned 3 degrees, under the caption", "yuv420p", 160, 150, 240, 100, 3, 0.9, BlendMode::screen,
       0xce77331385dd5d0d},
      {"turned 40 degrees, past the edges", "yuv420p", 330, -30, 220, 140, 40, 1.0, std::nullopt, 0x65f7539626157eba},
      {"8-bit 4:2:2, turned 8 degrees, screened", "yuv422p", 230, 20, 200, 112, 8, 0.8, BlendMode::screen,
       0xc1062c1f49cb20c2},
      {"10-bit 4:2:0, turned -13 degrees", "yuv420p10le", 201.5, 31.25, 171.5, 97.5, -13, 0.7, std::nullopt,
       0xba79af2146bba440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Transform place = box(c.x, c.y, c.w, c.h);
    place.rotation = c.rotation;
    auto built = buildReferencePicture(dir, c.format, "yuv420p", ",scale=480:272,setsar=1",
                                       Inset{place, c.opacity, c.mode}, ",eq=saturation=1.8");
    ASSERT_TRUE(built) << built.error().message;
    const std::optional<YuvLayout> layout = decodedLayout(dir.file("A.mp4"));
    ASSERT_TRUE(layout);
    // With the AVX2 kernels and with the plain ones.
    for (const bool wide : {true, false}) {
      setWideKernelsEnabled(wide);
      const CompositorOutcome ours = encoderFrame(*built, *layout, 2, true);
      setWideKernelsEnabled(true);
      ASSERT_TRUE(ours.frame && ours.frame->isPlanar());
      const uint64_t digest = planesDigest(*ours.frame);
      std::printf("%s%s: %016llx\n", c.name, wide ? "" : " (plain kernels)", static_cast<unsigned long long>(digest));
      EXPECT_EQ(digest, c.digest);
    }
  }
}

// A turned inset alone over the covering movie, blended, stored and
// compared in one pass, against drawn into working rows, stored and
// compared in turn: the same picture to the bit, screened or normal, at
// full opacity (written where it hides the movie) or less, past the
// picture's edges, as a sliver narrower than the wide kernels' eight
// pixels, and beside the blurred rectangle (its blur made in the movie's
// planes). The frames are those of export and of the viewer's planes.
TEST(RenderEncoderPicture, AnInsetPassedAtOnceIsTheOneDrawnStoredAndCompared) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "no AVX2 on this CPU";
  // A's blur in a corner far from the layers composed over it, so that it
  // is made in the planes in both frames.
  BlurRegion corner = BlurRegion::drawn(BlurRegion::Shape::rectangle, {0.02, 0.955, 0.04, 0.03});
  corner.radius = 4;
  BlurRegion sharp = BlurRegion::drawn(BlurRegion::Shape::rectangle, kBlurRect);
  sharp.radius = 8;
  sharp.feather = 0;
  struct Case {
    const char* name;
    double x, y, w, h, rotation;
    double opacity;
    std::optional<BlendMode> mode;
    BlurRegion blur;
    bool inViewer;  // whether the viewer's frame passes it so (the logo is composed there)
  };
  const Case cases[] = {
      {"turned 8 degrees, screened at 80 %", 230, 20, 200, 112, 8, 0.8, BlendMode::screen, corner, true},
      {"turned -13 degrees at 70 %, at an odd place", 201.5, 31.25, 171.5, 97.5, -13, 0.7, std::nullopt, corner, true},
      {"turned 33 degrees, opaque", 250, 40, 180, 100, 33, 1.0, std::nullopt, corner, true},
      {"turned 40 degrees, past the edges", 330, -30, 220, 140, 40, 1.0, std::nullopt, corner, true},
      {"a sliver turned 5 degrees", 300, 60, 5, 120, 5, 0.9, BlendMode::screen, corner, true},
      {"beside the blurred rectangle, over pixels its blur reads", 133, 165, 80, 40, 4, 0.8, BlendMode::screen, sharp,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Transform place = box(c.x, c.y, c.w, c.h);
    place.rotation = c.rotation;
    Inset inset{place, c.opacity, c.mode};
    inset.blur = c.blur;
    auto built =
        buildReferencePicture(dir, "yuv420p", "yuv420p", ",scale=480:272,setsar=1", inset, ",eq=saturation=1.8");
    ASSERT_TRUE(built) << built.error().message;
    const std::optional<YuvLayout> layout = decodedLayout(dir.file("A.mp4"));
    ASSERT_TRUE(layout);
    for (const bool viewer : {false, true}) {
      SCOPED_TRACE(viewer ? "viewer" : "export");
      // Frame 2, after the two before it (the logo held by then).
      auto frame = [&](bool atOnce) {
        FrameRenderer::setLayersPassedAtOnce(atOnce);
        const int64_t before = FrameRenderer::spansPassedAtOnce();
        compose::FramePump pump(built->composition, built->videoComposition);
        if (viewer) {
          pump.usePlanarPreview();
          pump.fitToView(320, 180);
        } else {
          EXPECT_TRUE(pump.useEncoderLayout(*layout));
        }
        CompositorOutcome outcome;
        for (int k = 0; k <= 2; ++k)
          if (auto request = pump.request(MediaTime(k, 30))) outcome = (*request)->wait();
        FrameRenderer::setLayersPassedAtOnce(true);
        EXPECT_EQ(FrameRenderer::spansPassedAtOnce() > before, atOnce && (c.inViewer || !viewer));
        return outcome;
      };
      const CompositorOutcome once = frame(true), drawn = frame(false);
      ASSERT_TRUE(once.frame && drawn.frame);
      EXPECT_TRUE(frameBytes(*once.frame) == frameBytes(*drawn.frame));
    }
  }
}

// The covering movie's privacy blur made in the encoder picture's planes
// (luma at its resolution, chroma at its own with the sigma halved, the
// same mask, the caption blended over the patch in YUV) against the blur
// made and composed in RGB and stored back. Beyond the region's window the
// samples are A's as decoded, and for the sharp rectangle so is every
// sample its mask leaves out (the RGB path takes the whole patch it reads
// through RGB and back). Inside, the two blurs agree to a few levels: A is
// smoothed and muted so its colours stay in the RGB cube, leaving the
// chroma blurred at half resolution rather than from the full-resolution
// colours, the chroma the reference upsamples before blurring and averages
// again afterwards, and each path's rounding. Where a layer that cannot be
// blended in YUV lies over the patch (B turned), or the region pixelates,
// the patch is composed in RGB as before, to the bit. B turned beside the
// region's window, over pixels the blur only reads, leaves the patch made
// in YUV.
TEST(RenderEncoderPicture, BlurredPatchMadeInYuvIsTheComposedOneToAFewLevels) {
  BlurRegion wide = BlurRegion::drawn(BlurRegion::Shape::ellipse, kBlurRect);
  // σ 30 and 15 pixels of this 270-line picture: reduced copies of 4 and 2.
  wide.radius = 120;
  wide.feather = 12;
  BlurRegion pixelated = BlurRegion::drawn(BlurRegion::Shape::rectangle, kBlurRect);
  pixelated.style = BlurRegion::Style::pixelate;
  pixelated.radius = 24;
  // B blended in YUV beside the patch, or turned over it.
  const Transform halfSize = box(224, 14, 240, 136);
  Transform turned = box(30, 150, 100, 60);
  turned.rotation = 10;
  // Turned beside the wide blur's window, within what the blur reads.
  Transform turnedBeside = box(160, 150, 100, 60);
  turnedBeside.rotation = 10;
  struct Case {
    const char* name;
    Inset inset;
    bool inYuv;
    int luma, chroma;  // the most the two may differ
    PixelRect reaches = {224, 14, 240, 136};  // where B may reach
  };
  const Case cases[] = {
      {"sharp rectangle, σ 2", Inset{.place = halfSize}, true, 1, 2},
      {"feathered ellipse, σ 30", Inset{.place = halfSize, .blur = wide}, true, 1, 2},
      {"pixelated", Inset{.place = halfSize, .blur = pixelated}, false, 0, 0},
      {"under a turned inset", Inset{.place = turned}, false, 0, 0},
      {"beside a turned inset", Inset{.place = turnedBeside, .blur = wide}, true, 1, 2, {150, 136, 120, 88}},
  };
  // The window of every region: its rectangle and the feather's reach.
  const PixelRect window{25 - 12, 160 - 12, 100 + 24, 75 + 24};
  const PixelRect rect{25, 160, 100, 75};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto built = buildReferencePicture(dir, "yuv420p", "yuv420p", ",scale=480:272,setsar=1", c.inset,
                                       ",gblur=sigma=2,eq=saturation=0.6");
    ASSERT_TRUE(built) << built.error().message;
    FrameReaderOptions planes;
    planes.decodedPlanes = true;
    auto a = FrameReader::open(dir.file("A.mp4"), planes);
    ASSERT_TRUE(a);
    const int t = 3;
    auto aFrame = (*a)->frameAt(MediaTime(t, 30));
    ASSERT_TRUE(aFrame && aFrame->isPlanar());
    const YuvLayout layout = *aFrame->yuv;
    const CompositorOutcome ours = encoderFrame(*built, layout, t, true);
    const CompositorOutcome composed = encoderFrame(*built, layout, t, false);
    ASSERT_TRUE(ours.frame && composed.frame);
    int worst[2] = {0, 0};
    for (int p = 0; p < 3; ++p) {
      const int s = p == 0 ? 0 : 1;
      for (int y = 0; y < kH >> s; ++y)
        for (int x = 0; x < kW >> s; ++x) {
          const int got = planeSample(*ours.frame, p, x, y);
          // The luma pixels the sample covers.
          const PixelRect covers{x << s, y << s, 1 << s, 1 << s};
          if (!covers.intersected(window).isEmpty()) {
            // The caption over the patch is blended in YUV even when the
            // patch is composed (within a level of luma and two of chroma).
            if (!c.inYuv && underLogoOrCaption(x << s, y << s)) continue;
            int& w = worst[s];
            w = std::max(w, std::abs(got - planeSample(*composed.frame, p, x, y)));
            if (c.inYuv && !c.inset.blur && covers.intersected(rect).isEmpty() && !underLogoOrCaption(x << s, y << s))
              ASSERT_EQ(got, planeSample(*aFrame, p, x, y)) << "plane " << p << " at " << x << ", " << y;
          } else if (c.inYuv && !underLogoOrCaption(x << s, y << s) && covers.intersected(c.reaches).isEmpty()) {
            ASSERT_EQ(got, planeSample(*aFrame, p, x, y)) << "plane " << p << " at " << x << ", " << y;
          }
        }
    }
    EXPECT_LE(worst[0], c.luma);
    EXPECT_LE(worst[1], c.chroma);
    // The blur did change the patch.
    int changed = 0;
    for (int y = rect.y; y < rect.maxY(); ++y)
      for (int x = rect.x; x < rect.maxX(); ++x) changed += planeSample(*ours.frame, 0, x, y) != planeSample(*aFrame, 0, x, y);
    EXPECT_GT(changed, rect.width * rect.height / 5);
    std::printf("%s: blurred patch against the composed one: luma %d, chroma %d levels at most\n", c.name, worst[0],
                worst[1]);
  }
}

// A turned inset just below a sharp blurred rectangle, in its columns:
// the band of rows that composes the inset's columns over the decoded
// movie also holds the rectangle's last rows, so the blur is made and
// composed in RGB with it rather than in the planes beside it. Every row
// of the rectangle is the blur of the picture with every layer composed
// (rows of it once came out as decoded, unblurred, tens of levels off).
TEST(RenderEncoderPicture, ABlurredRectangleOverAnInsetsBandStaysBlurred) {
  BlurRegion region = BlurRegion::drawn(BlurRegion::Shape::rectangle, {300.0 / kW, 150.0 / kH, 100.0 / kW, 40.0 / kH});
  region.radius = 8;
  region.feather = 0;
  Transform place = box(310, 198, 80, 25);
  place.rotation = 3;
  Inset inset{place, 0.8, BlendMode::screen};
  inset.blur = region;
  TempDir dir;
  auto built =
      buildReferencePicture(dir, "yuv420p", "yuv420p", ",scale=480:272,setsar=1", inset, ",eq=saturation=1.8");
  ASSERT_TRUE(built) << built.error().message;
  const std::optional<YuvLayout> layout = decodedLayout(dir.file("A.mp4"));
  ASSERT_TRUE(layout);
  const CompositorOutcome ours = encoderFrame(*built, *layout, 2, true);
  const CompositorOutcome composed = encoderFrame(*built, *layout, 2, false);
  ASSERT_TRUE(ours.frame && composed.frame);
  for (int y = 150; y < 190; ++y) {
    int worst = 0;
    for (int x = 300; x < 400; ++x)
      worst = std::max(worst, std::abs(planeSample(*ours.frame, 0, x, y) - planeSample(*composed.frame, 0, x, y)));
    EXPECT_LE(worst, 2) << "row " << y;
  }
}

}  // namespace
}  // namespace tremvalo::testing

namespace tremvalo::testing {
namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The blurred patch and the word-popping caption made in YUV, frame after
// frame, pinned by the digest of their encoder pictures: the bytes these
// paths gave when they were last changed on purpose. The cases take the
// reduced copies of 1 to 16 pixels, a region cut by the picture's edge
// and two regions over one another (the second blurs what the first left);
// B is blended at half size beside them and the caption partly over the
// patch. The movies are encoded on one thread, so they are the same on any
// machine that runs the test.
TEST(RenderEncoderPicture, BlurredPatchAndCaptionMadeInYuvKeepTheirBytes) {
  BlurRegion sharp = BlurRegion::drawn(BlurRegion::Shape::rectangle, kBlurRect);
  sharp.radius = 8;
  sharp.feather = 0;
  BlurRegion wide = BlurRegion::drawn(BlurRegion::Shape::ellipse, kBlurRect);
  wide.radius = 120;
  wide.feather = 12;
  BlurRegion edge = BlurRegion::drawn(BlurRegion::Shape::ellipse, {-0.04, 0.55, 0.3, 0.5});
  edge.radius = 40;
  edge.feather = 6;
  // σ 32 and 64: reduced copies of 8 and 16 (chroma 4 and 8).
  BlurRegion wider = wide, widest = wide;
  wider.radius = 128;
  widest.radius = 256;
  BlurRegion second = BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.1, 0.5, 0.2, 0.3});
  second.radius = 50;
  second.feather = 20;
  struct Case {
    const char* name;
    std::vector<BlurRegion> regions;
    uint64_t digest;
    // The caption's letters with their soft shadow and no box: mostly
    // clear pixels between them.
    bool unboxed = false;
  };
  const Case cases[] = {
      {"sharp rectangle, σ 2", {sharp}, 0xdcc00f021cedce80ull},
      {"feathered ellipse, σ 30", {wide}, 0x78a0f2c6945f6a01ull},
      {"cut by the edge, σ 10", {edge}, 0x598379bc203ec066ull},
      {"two regions", {edge, second}, 0x53fcaf2e5d4e1381ull},
      {"caption unboxed", {wide}, 0xbbde6c900e5732b1ull, true},
      {"feathered ellipse, σ 32", {wider}, 0x853e58de261a6e47ull},
      {"feathered ellipse, σ 64", {widest}, 0xe4055c2a0983211bull},
  };
  ensureGuiApplication();
  TempDir dir;
  DiskCache::setRootDirectory(dir.file("cache"));
  const std::string a = makeMedia(dir, "A.mp4", {"-f", "lavfi", "-i", "testsrc2=s=480x270:r=30:d=1,gblur=sigma=2",
                                                 "-c:v", "libx264", "-threads", "1", "-pix_fmt", "yuv420p"});
  const std::string b = makeMedia(dir, "B.mp4", {"-f", "lavfi", "-i",
                                                 "smptehdbars=s=480x272:r=30:d=1,noise=alls=10:allf=t+u", "-c:v",
                                                 "libx264", "-threads", "1", "-pix_fmt", "yuv420p"});
  const std::string logo = makeLogo(dir);
  // The encoder's layout is the decoded one, so the patch is made in the planes.
  const std::optional<YuvLayout> decoded = decodedLayout(a);
  ASSERT_TRUE(decoded);
  const YuvLayout layout = *decoded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline = referencePicture(Inset{.place = box(224, 14, 240, 136), .caption = TextAnimation::Preset::wordPop});
    for (Track& track : timeline.tracks)
      for (Clip& clip : track.clips)
        if (clip.id == "A") {
          clip.blurRegions = c.regions;
        } else if (clip.id == "caption" && c.unboxed) {
          TextStyle style;
          style.fontName = "DejaVuSans-Bold";
          style.fontSize = 56;
          clip.textStyle = style;
        }
    auto built = buildOver(timeline, a, b, logo);
    ASSERT_TRUE(built) << built.error().message;
    // With the wide kernels and with the plain ones.
    for (const bool wideKernels : {true, false}) {
      if (!wideKernels && !wideKernelsAvailable()) continue;
      setWideKernelsEnabled(wideKernels && wideKernelsAvailable());
      compose::FramePump pump(built->composition, built->videoComposition);
      ASSERT_TRUE(pump.useEncoderLayout(layout));
      uint64_t digest = 1469598103934665603ull;
      for (int k = 0; k < 8; ++k) {
        auto request = pump.request(MediaTime(3 * k, 30));
        ASSERT_TRUE(request);
        const CompositorOutcome outcome = (*request)->wait();
        ASSERT_TRUE(outcome.frame && outcome.frame->isPlanar());
        digest = fnv1a(frameBytes(*outcome.frame), digest);
      }
      setWideKernelsEnabled(wideKernelsAvailable());
      EXPECT_EQ(digest, c.digest) << (wideKernels ? "wide kernels" : "plain kernels") << ": " << std::hex << digest;
    }
  }
}

}  // namespace
}  // namespace tremvalo::testing
