// Colour through the working format: what the decoder gives comes out of
// the compositor unchanged, and matches FFmpeg's own YUV → RGB conversion.
#include <cmath>
#include <fstream>
#include <iterator>

#include "core/platform/media/IoFixtures.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/RenderFixtures.h"

namespace tremvalo::testing {
namespace {

TEST(RenderColor, SixteenBitValuesSurviveTheWorkingFormatExactly) {
  // Every 16-bit level, as colour of an opaque pixel and as alpha.
  const int w = 256, h = 256;
  const VideoFrame in = makeFrame(w, h, [](int x, int y) {
    const auto v = static_cast<uint16_t>(y * 256 + x);
    return Rgba16{v, uint16_t(65535 - v), v, 65535};
  });
  WorkingImage image;
  loadFrame(in, image, AlphaMode::straight);
  PixelBuffer out(w, h, PixelFormat::rgba16);
  storeFrame(image, out);
  const VideoFrame back = out.frame(MediaTime::zero(), MediaTime(1, 30));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(pixelAt(back, x, y), pixelAt(in, x, y)) << x << "," << y;
}

// Every 10-bit video-range luma level of a planar frame comes out as the
// 16-bit level nearest (Y − 64) / 876, all of them distinct: no 8-bit
// step on the way.
TEST(RenderColor, TenBitPlanarLevelsStayExact) {
  const int levels = 940 - 64 + 1;
  YuvLayout layout;
  layout.bitDepth = 10;
  const VideoFrame in = planarFrame(levels + 1, 2, layout,
                                    {[](int x, int) { return 64 + std::min(x, 876); },
                                     [](int, int) { return std::pair{512, 512}; }, {}});
  WorkingImage image;
  loadFrame(in, image, AlphaMode::straight);
  PixelBuffer out(in.width, in.height, PixelFormat::rgba16);
  storeFrame(image, out);
  const VideoFrame back = out.frame(MediaTime::zero(), MediaTime(1, 30));
  int previous = -1;
  for (int x = 0; x < levels; ++x) {
    const Rgba16 p = pixelAt(back, x, 1);
    const double exact = x / 876.0 * 65535;
    for (const uint16_t c : {p.r, p.g, p.b}) ASSERT_LE(std::abs(c - exact), 0.51) << "level " << 64 + x;
    ASSERT_GT(p.g, previous) << "level " << 64 + x;
    previous = p.g;
  }
}

// The first frame of `movie`, packed (the reader's swscale conversion) or
// as the decoder's planes.
std::optional<VideoFrame> firstFrame(const std::string& movie, bool planes) {
  auto reader = FrameReader::open(movie, {.format = PixelFormat::rgba16, .decodedPlanes = planes});
  if (!reader) return std::nullopt;
  auto frame = (*reader)->frameAt(MediaTime::zero());
  if (!frame || frame->isPlanar() != planes) return std::nullopt;
  return *frame;
}

// How far two composed rgba16 frames are apart: the worst channel
// difference and how many channels differ by more than one 8-bit level.
struct FrameDifference {
  int worst = 0;
  int off = 0;
};
FrameDifference differenceOf(const VideoFrame& a, const VideoFrame& b) {
  FrameDifference d;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const Rgba16 p = pixelAt(a, x, y), q = pixelAt(b, x, y);
      for (const int c : {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)}) {
        d.worst = std::max(d.worst, c);
        d.off += c > 257;
      }
    }
  return d;
}

// Pictures of every layout the planar path covers, tagged with each matrix
// and range, come out of the compositor as the reader's own swscale
// conversion gives them.
TEST(RenderColor, PlanarFramesMatchTheReadersConversion) {
  TempDir dir;
  struct Row {
    const char* pixFmt;
    const char* space;
    const char* range;
  };
  const Row rows[] = {
      {"yuv420p", "smpte170m", "tv"}, {"yuv422p10le", "bt2020nc", "tv"}, {"yuv444p12le", "bt709", "pc"},
      {"yuv420p10le", "bt709", "pc"}, {"yuva444p10le", "bt709", "tv"},   {"yuv420p", "", ""},
  };
  const SizeF size{96, 54};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.pixFmt) + " " + r.space + " " + r.range);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=96x54:r=30:d=0.1", "-vf",
                                     std::string("format=") + r.pixFmt, "-c:v", "ffv1"};
    if (*r.space) args.insert(args.end(), {"-colorspace", r.space, "-color_range", r.range});
    const std::string movie = makeMedia(dir, std::string(r.pixFmt) + r.space + r.range + ".mkv", args);
    std::optional<VideoFrame> frames[2];
    for (const bool planes : {false, true}) {
      const auto source = firstFrame(movie, planes);
      ASSERT_TRUE(source) << "planes " << planes;
      const CompositorOutcome out =
          composeOnce(TremvaloCompositor::make(), instructionOf({trackLayer(1, layerClip(), size)}, size),
                      MediaTime::zero(), {{1, *source}}, size);
      ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
      frames[planes] = out.frame;
    }
    // Both interpolate chroma with the same bicubic; swscale rounds and
    // clips its intermediate rows, so the odd pixel at a sharp colour edge
    // differs by a few 8-bit levels. A wrong matrix, range or siting would
    // move most pixels.
    const auto [worst, off] = differenceOf(*frames[0], *frames[1]);
    EXPECT_LE(worst, 5 * 257);
    EXPECT_LE(off, 96 * 54 * 3 / 1000) << "channels more than one 8-bit level apart";
  }
}

// A planar frame drawn through a transform gives the picture its packed
// conversion gives through the same transform: turned, shrunk far (edge
// taps clamped onto the picture's border), zoomed and cropped. Converted a
// tile at a time (sampling from the planes off), for any colours; sampled
// as levels (8-bit, the default), for colours inside the RGB cube: clamped
// after interpolating, a saturated edge's overshoot would differ.
TEST(RenderColor, TransformedPlanarFramesMatchTheirPackedConversion) {
  TempDir dir;
  Clip turned = layerClip();
  turned.transform = {0.45, 0.55, 0.6, 0.6, 20, false, false};
  Clip tiny = layerClip();
  tiny.transform = {0.8, 0.2, 0.1, 0.1, 30, false, true};
  Clip zoomed = layerClip();
  zoomed.transform = {0.5, 0.5, 2.5, 2.5, -7, true, false};
  zoomed.crop = {0.1, 0.2, 0.3, 0.05};
  for (const bool sampled : {false, true}) {
    SCOPED_TRACE(sampled ? "sampled as levels" : "converted first");
    const std::string movie =
        makeMedia(dir, sampled ? "inside.mkv" : "turned.mkv",
                  {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.1", "-vf",
                   std::string(sampled ? "eq=saturation=0.4:contrast=0.6," : "") + "format=yuv420p", "-c:v", "ffv1"});
    const SizeF size{160, 90};
    const auto packed = firstFrame(movie, false), planar = firstFrame(movie, true);
    ASSERT_TRUE(packed && planar);
    const VideoFrame frames[2] = {*packed, *planar};
    FrameRenderer::setPlaneSamplingEnabled(sampled);
    for (const Clip& clip : {turned, tiny, zoomed}) {
      SCOPED_TRACE(clip.transform.rotation);
      std::optional<VideoFrame> out[2];
      for (const bool planes : {false, true}) {
        const CompositorOutcome o =
            composeOnce(TremvaloCompositor::make(), instructionOf({trackLayer(1, clip, size)}, size),
                        MediaTime::zero(), {{1, frames[planes]}}, size);
        ASSERT_EQ(o.status, CompositorOutcome::Status::composed);
        out[planes] = o.frame;
      }
      const auto [worst, off] = differenceOf(*out[0], *out[1]);
      EXPECT_LE(worst, 5 * 257);
      EXPECT_LE(off, 160 * 90 * 3 / 100) << "channels more than one 8-bit level apart";
    }
    FrameRenderer::setPlaneSamplingEnabled(true);
  }
}

// An opaque planar frame drawn smaller is sampled from its planes; with
// its colours inside the RGB cube that gives what converting every source
// pixel first gives: at half size, shrunk unevenly and mirrored, and cropped
// at odd offsets (chroma sited from the frame's own columns, not the
// crop's), for 4:2:0 and 10-bit 4:2:2. To a level of 65535 for 10-bit; an
// 8-bit movie's pixels are converted through 16-bit integer levels, a few
// of 65535 off the exact ones.
TEST(RenderColor, PlanarFramesDrawnSmallerSampledFromThePlanesMatchTheirConvertedPixels) {
  TempDir dir;
  Clip half = layerClip();
  half.transform = {0.5, 0.5, 0.5, 0.5, 0, false, false};
  Clip mirrored = layerClip();
  mirrored.transform = {0.4, 0.6, 0.37, 0.81, 0, true, false};
  Clip cropped = layerClip();
  cropped.transform = {0.5, 0.5, 0.6, 0.45, 0, false, true};
  cropped.crop = {0.07, 0.13, 0.11, 0.03};
  for (const auto& [format, bound] : {std::pair{"yuv420p", 16}, std::pair{"yuv422p10le", 1}}) {
    SCOPED_TRACE(format);
    const std::string movie =
        makeMedia(dir, std::string(format) + ".mkv",
                  {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=0.1", "-vf",
                   std::string("eq=saturation=0.4:contrast=0.6,format=") + format, "-c:v", "ffv1"});
    const SizeF size{160, 90};
    const auto planar = firstFrame(movie, true);
    ASSERT_TRUE(planar);
    for (const Clip& clip : {half, mirrored, cropped}) {
      SCOPED_TRACE(clip.transform.width);
      std::optional<VideoFrame> out[2];
      for (const bool sampled : {false, true}) {
        FrameRenderer::setPlaneSamplingEnabled(sampled);
        const CompositorOutcome o = composeOnce(TremvaloCompositor::make(),
                                                instructionOf({trackLayer(1, clip, size)}, size), MediaTime::zero(),
                                                {{1, *planar}}, size);
        FrameRenderer::setPlaneSamplingEnabled(true);
        ASSERT_EQ(o.status, CompositorOutcome::Status::composed);
        out[sampled] = o.frame;
      }
      EXPECT_LE(differenceOf(*out[0], *out[1]).worst, bound);
    }
  }
}

TEST(RenderColor, Bt709LimitedRangeFrameMatchesFfmpegFullRangeRgba) {
  TempDir dir;
  const std::string movie = makeMedia(
      dir, "bt709.mp4",
      {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-vf", "format=yuv420p", "-c:v", "libx264", "-qp", "8",
       "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  const std::string reference = dir.file("frame.rgba");
  ASSERT_EQ(runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", movie, "-frames:v", "1",
                     "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-vf", "scale=out_range=full,format=rgba",
                     "-f", "rawvideo", reference})
                .status,
            0);
  std::ifstream file(reference, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(expected.size(), size_t{320 * 180 * 4});

  // Converted by swscale in the reader, and converted from the decoder's
  // own planes by the compositor.
  for (const bool planes : {false, true}) {
    FrameReaderOptions options;
    options.format = PixelFormat::rgba16;
    options.decodedPlanes = planes;
    auto reader = FrameReader::open(movie, options);
    ASSERT_TRUE(reader);
    auto frame = (*reader)->frameAt(MediaTime::zero());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->color.range, ColorRange::limited);
    ASSERT_EQ(frame->isPlanar(), planes);

    const SizeF size{320, 180};
    auto compositor = TremvaloCompositor::make();
    const CompositorOutcome out = composeOnce(compositor, instructionOf({trackLayer(1, layerClip(), size)}, size),
                                              MediaTime::zero(), {{1, *frame}}, size);
    ASSERT_EQ(out.status, CompositorOutcome::Status::composed);
    EXPECT_EQ(out.frame->color.matrix, MatrixCoefficients::bt709);

    int worst = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        const Rgba16 p = pixelAt(*out.frame, x, y);
        const uint16_t ours[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
          const int theirs = static_cast<unsigned char>(expected[(static_cast<size_t>(y) * 320 + x) * 4 + c]);
          worst = std::max(worst, std::abs(static_cast<int>(std::lround(ours[c] / 257.0)) - theirs));
        }
      }
    EXPECT_LE(worst, 3) << "worst difference " << worst << (planes ? " from the planes" : " through swscale");
  }
}

}  // namespace
}  // namespace tremvalo::testing
