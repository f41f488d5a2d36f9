// What the export writes is what the system's compositor draws: a turned,
// scaled clip with a colour effect under a title, exported as ProRes,
// matches the image generator's frames of the same build and not the
// first layer's picture.
#include <gtest/gtest.h>

#include <cmath>

#include "ExportFixtures.h"
#include "core/models/Effect.h"
#include "core/platform/media/ImageGenerator.h"
#include "engine/compositing/CompositionBuilder.h"
#include "services/export/ExportService.h"

namespace tremvalo {
namespace {

using testing::TempDir;

// PSNR of the luma (BT.709 weights) of two packed RGBA8 pictures: the
// movie's chroma is subsampled, so colour edges differ by design.
double psnr(const std::string& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  const auto luma = [](const uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
  double sum = 0;
  const size_t n = a.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    const double d = luma(reinterpret_cast<const uint8_t*>(a.data()) + 4 * i) - luma(b.data() + 4 * i);
    sum += d * d;
  }
  const double mse = sum / double(n);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> packed(const VideoFrame& f) {
  std::vector<uint8_t> out;
  for (int y = 0; y < f.height; ++y) out.insert(out.end(), f.row(y), f.row(y) + 4 * f.width);
  return out;
}

TEST(CompositorMatchTest, ExportMatchesTheImageGeneratorOfTheSameBuild) {
  TempDir dir;
  const std::string movie = testing::makeMovie(dir, "clip.mov", 2, 640, 360, std::nullopt);
  auto p = testing::projectOf({{movie, ClipType::video}}, 60, 640, 360);
  Clip& picture = p.timeline.tracks[0].clips[0];
  picture.transform = {0.55, 0.45, 0.6, 0.6, 20, false, false};
  picture.effects = std::vector<Effect>{Effect::make("color.exposure", {{"exposure", 0.5}, {"gamma", 1}})};
  Clip title;
  title.id = "title";
  title.mediaType = title.sourceClipType = ClipType::text;
  title.durationFrames = 60;
  title.textContent = "Hello";
  title.transform = {0.5, 0.8, 0.6, 0.2, 0, false, false};
  Track top;
  top.type = ClipType::video;
  top.clips = {title};
  p.timeline.tracks.insert(p.timeline.tracks.begin(), top);

  ExportService service;
  const std::string out = dir.file("out.mov");
  testing::runToEnd(service.exportTimeline(p.timeline, p.resolver, {}, ExportFormat::prores,
                                           ExportResolution::matchTimeline, FCPXMLVersion::v1_10,
                                           FCPXMLTarget::resolve, {}, out, true, std::nullopt, std::nullopt,
                                           {"manual", std::nullopt}));
  ASSERT_EQ(service.error(), std::nullopt);

  CompositionBuilder::BuildArguments args;
  args.resolveURL = [&](const std::string&) { return std::optional<std::string>(movie); };
  args.renderSize = {640, 360};
  auto built = CompositionBuilder::build(p.timeline, args);
  ASSERT_TRUE(built);
  ImageGenerator system(built->composition);
  system.setVideoComposition(built->videoComposition);
  ImageGenerator firstLayer(built->composition);  // the engine's own fallback
  for (int frame : {10, 30, 50}) {
    SCOPED_TRACE(frame);
    const auto exported = testing::runTool({"ffmpeg", "-v", "error", "-i", out, "-vf", "select=eq(n\\," +
                                            std::to_string(frame) + "),scale=in_color_matrix=bt709:in_range=tv:out_range=pc", "-frames:v", "1", "-f", "rawvideo",
                                            "-pix_fmt", "rgba", "-"});
    auto drawn = system.copyImage(MediaTime(frame, 30));
    auto plain = firstLayer.copyImage(MediaTime(frame, 30));
    ASSERT_TRUE(drawn);
    ASSERT_TRUE(plain);
    EXPECT_GE(psnr(exported.out, packed(drawn->image)), 35);
    EXPECT_LT(psnr(exported.out, packed(plain->image)), 25);
  }
}

}  // namespace
}  // namespace tremvalo
