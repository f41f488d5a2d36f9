// The compositor's encoder pictures (YUV written in its own pass, as export
// asks for them) against its packed frames of the same picture converted
// exactly: on a picture with a blurred full-frame movie, a scaled movie at
// 70 %, a logo with soft alpha and a boxed caption, every luma and chroma
// sample is the nearest level (at most 0.51 of a level from the exact
// value), for 8-bit 4:2:0 BT.709 and 10-bit 4:2:2 BT.601.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "compositing/BuildFixtures.h"
#include "compositing/CompositionBuilder.h"
#include "compositing/RenderFixtures.h"
#include "platform/media/FramePump.h"
#include "platform/media/IoFixtures.h"

namespace tremvalo::testing {
namespace {

constexpr int kW = 480, kH = 270;

Transform box(double x, double y, double w, double h) {
  return {(x + w / 2) / kW, (y + h / 2) / kH, w / kW, h / kH, 0, false, false};
}

Timeline referencePicture() {
  Clip caption = makeClip("caption", "", ClipType::text, 0, 30);
  caption.textContent = "Caption: three-layer composite";
  TextStyle style;
  style.fontName = "DejaVuSans-Bold";
  style.fontSize = 56;
  style.shadow.enabled = false;
  style.background = {true, {0, 0, 0, 0.5}};
  caption.textStyle = style;
  caption.transform = box(0, kH - 15 - 23, kW, 23);
  Clip logo = makeClip("logo", "logo", ClipType::image, 0, 30);
  logo.transform = box(15, 15, 128, 128);
  Clip b = makeClip("B", "B", ClipType::video, 0, 30);
  b.transform = box(225, 15, 240, 135);
  b.opacity = 0.7;
  Clip a = makeClip("A", "A", ClipType::video, 0, 30);
  BlurRegion region = BlurRegion::drawn(BlurRegion::Shape::rectangle, {25.0 / kW, 160.0 / kH, 100.0 / kW, 75.0 / kH});
  region.radius = 8;
  region.feather = 0;
  a.blurRegions = std::vector<BlurRegion>{region};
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

// The sources made in `dir` and the picture built from them.
Expected<CompositionResult, CompositionBuilder::BuildError> buildReferencePicture(TempDir& dir) {
  ensureGuiApplication();
  DiskCache::setRootDirectory(dir.file("cache"));
  const std::string a = makeMedia(dir, "A.mp4", {"-f", "lavfi", "-i", "testsrc2=s=480x270:r=30:d=1", "-c:v",
                                                 "libx264", "-pix_fmt", "yuv420p"});
  const std::string b = makeMedia(dir, "B.mp4", {"-f", "lavfi", "-i",
                                                 "smptehdbars=s=480x270:r=30:d=1,noise=alls=10:allf=t+u", "-c:v",
                                                 "libx264", "-pix_fmt", "yuv420p"});
  const std::string logo = makeMedia(
      dir, "logo.png",
      {"-f", "lavfi", "-i",
       "color=c=black:s=128x128:d=1,format=rgba,geq=r='128+127*sin(X/10)':g='255*Y/H':b='255*(1-X/W)':"
       "a='if(lt(hypot(X-64,Y-64),60),255*(1-0.6*hypot(X-64,Y-64)/60),0)'",
       "-frames:v", "1", "-update", "1"});
  CompositionBuilder::BuildArguments args;
  args.resolveURL = [&](const std::string& ref) -> std::optional<std::string> {
    if (ref == "A") return a;
    if (ref == "B") return b;
    if (ref == "logo") return logo;
    return std::nullopt;
  };
  args.renderSize = {kW, kH};
  return CompositionBuilder::build(referencePicture(), args);
}

TEST(RenderEncoderPicture, MatchesThePackedFrameConvertedExactly) {
  TempDir dir;
  auto built = buildReferencePicture(dir);
  ASSERT_TRUE(built) << built.error().message;

  YuvLayout h264{8, 1, 1, false, MatrixCoefficients::bt709, false};
  YuvLayout prores{10, 1, 0, false, MatrixCoefficients::smpte170m, false};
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
  auto bytes = [](const VideoFrame& f) {
    std::vector<uint8_t> all;
    if (f.isPlanar()) {
      const int shiftY = f.yuv->chromaShiftY, depthBytes = f.yuv->bitDepth > 8 ? 2 : 1;
      for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? f.height : (f.height + (1 << shiftY) - 1) >> shiftY;
        const int width = p == 0 ? f.width : (f.width + (1 << f.yuv->chromaShiftX) - 1) >> f.yuv->chromaShiftX;
        for (int y = 0; y < rows; ++y)
          all.insert(all.end(), f.planes[p] + f.planeStrides[p] * y,
                     f.planes[p] + f.planeStrides[p] * y + width * depthBytes);
      }
    } else {
      for (int y = 0; y < f.height; ++y) all.insert(all.end(), f.row(y), f.row(y) + 8 * f.width);
    }
    return all;
  };
  for (const std::optional<YuvLayout> layout :
       {std::optional<YuvLayout>(), std::optional(YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false})}) {
    SCOPED_TRACE(layout ? "encoder picture" : "packed frame");
    const CompositorOutcome wide = compose(layout, true), plain = compose(layout, false);
    ASSERT_TRUE(wide.frame && plain.frame);
    EXPECT_TRUE(bytes(*wide.frame) == bytes(*plain.frame));
  }
}

}  // namespace
}  // namespace tremvalo::testing
