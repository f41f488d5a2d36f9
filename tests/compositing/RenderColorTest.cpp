// Colour through the working format: what the decoder gives comes out of
// the compositor unchanged, and matches FFmpeg's own YUV → RGB conversion.
#include <cmath>
#include <fstream>
#include <iterator>

#include "compositing/RenderFixtures.h"
#include "platform/media/IoFixtures.h"

namespace tremvalo::testing {
namespace {

TEST(RenderColor, SixteenBitValuesSurviveTheWorkingFormatExactly) {
  // Every 16-bit level, as colour of an opaque pixel and as alpha.
  const int w = 256, h = 256;
  // 256 × 256 pixels give 65536 values of y * 256 + x, so each 16-bit level occurs once in red.
  // Pixel (2, 1) holds 258, with 65277 in green, which runs the other way so that swapped channels
  // show up.
  const VideoFrame in = makeFrame(w, h, [](int x, int y) {
    const auto v = static_cast<uint16_t>(y * 256 + x);
    return Rgba16{v, uint16_t(65535 - v), v, 65535};
  });
  WorkingImage image;
  loadFrame(in, image);
  PixelBuffer out(w, h, PixelFormat::rgba16);
  storeFrame(image, out);
  const VideoFrame back = out.frame(MediaTime::zero(), MediaTime(1, 30));
  // ASSERT stops at the first wrong pixel; an EXPECT could print tens of thousands of failures.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(pixelAt(back, x, y), pixelAt(in, x, y)) << x << "," << y;
}

TEST(RenderColor, Bt709LimitedRangeFrameMatchesFfmpegFullRangeRgba) {
  TempDir dir;
  // Both sides decode this same file, so loss from the encoder cancels out and only the YUV to RGB
  // conversion is compared. The colour tags matter because the matrix and range are checked
  // further down.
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
  // 230400 bytes, one tightly packed RGBA frame. The size must hold before the loop below indexes
  // into the string.
  ASSERT_EQ(expected.size(), size_t{320 * 180 * 4});

  FrameReaderOptions options;
  options.format = PixelFormat::rgba16;
  auto reader = FrameReader::open(movie, options);
  ASSERT_TRUE(reader);
  auto frame = (*reader)->frameAt(MediaTime::zero());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->color.range, ColorRange::limited);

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
        // Plain char may be signed, in which case a byte of 200 would read as −56 without the
        // cast.
        const int theirs = static_cast<unsigned char>(expected[(static_cast<size_t>(y) * 320 + x) * 4 + c]);
        // 65535 / 255 = 257, so dividing by it takes a 16-bit level to the 8-bit scale: 32896
        // becomes 128. Alpha is left out of the comparison.
        worst = std::max(worst, std::abs(static_cast<int>(std::lround(ours[c] / 257.0)) - theirs));
      }
    }
  EXPECT_LE(worst, 3) << "worst difference " << worst;
}

}  // namespace
}  // namespace tremvalo::testing
