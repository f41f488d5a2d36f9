// What the export writes is what the system's compositor draws: a turned,
// scaled clip with a colour effect under a title, exported as ProRes,
// matches the image generator's frames of the same build and not the
// first layer's picture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ExportFixtures.h"
#include "core/models/Effect.h"
#include "core/platform/media/ImageGenerator.h"
#include "engine/compositing/CompositionBuilder.h"
#include "engine/compositing/FrameRenderer.h"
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

// The picture a composition of `timeline` draws at `frame`, built at `k`
// times the timeline's size and made k times smaller by k × k means: every
// source at its drawn size or larger there (none read reduced), so what
// reading sources reduced changes in the export shows against it.
std::vector<uint8_t> boxedDown(const Timeline& timeline,
                               const std::function<std::optional<std::string>(const std::string&)>& url, int frame,
                               int k) {
  CompositionBuilder::BuildArguments args;
  args.resolveURL = url;
  args.renderSize = {double(timeline.width * k), double(timeline.height * k)};
  auto built = CompositionBuilder::build(timeline, args);
  EXPECT_TRUE(built);
  if (!built) return {};
  ImageGenerator generator(built->composition);
  generator.setVideoComposition(built->videoComposition);
  auto drawn = generator.copyImage(MediaTime(frame, 30));
  EXPECT_TRUE(drawn);
  if (!drawn) return {};
  const VideoFrame& big = drawn->image;
  const int w = big.width / k, h = big.height / k;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0;
        for (int dy = 0; dy < k; ++dy)
          for (int dx = 0; dx < k; ++dx) sum += big.row(y * k + dy)[4 * (x * k + dx) + c];
        out[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + k * k / 2) / (k * k));
      }
  return out;
}

// A graded full-frame base under a turned, graded inset of a larger movie
// drawn at a sixth of its size, exported as H.264: the file holds every
// frame, the inset was read reduced on every one (and a small movie drawn
// larger never), and each frame looked at is the timeline's picture drawn
// at four times the size and scaled down, to within the encoder's and the
// reduction's difference.
TEST(CompositorMatchTest, AnExportWithAScaledDownGradedInsetHoldsTheTimelinesPicture) {
  TempDir dir;
  const std::string base = testing::makeMovie(dir, "base.mov", 2, 640, 360, std::nullopt);
  const std::string big = testing::makeMovie(dir, "big.mov", 2, 1280, 720, std::nullopt);
  const std::string small = testing::makeMovie(dir, "small.mov", 2, 160, 90, std::nullopt);
  struct Row {
    const char* what;
    std::string inset;
    double width;
    bool reduced;
  };
  const Row rows[] = {{"a 720p inset at 30 % of a 360p picture", big, 0.3, true},
                      {"a 90p inset at half the picture", small, 0.5, false}};
  constexpr int kFrames = 60;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto p = testing::projectOf({{r.inset, ClipType::video}, {base, ClipType::video}}, kFrames, 640, 360);
    Clip& inset = p.timeline.tracks[0].clips[0];
    inset.transform = {0.7, 0.35, r.width, r.width, 8, false, false};
    inset.effects = std::vector<Effect>{Effect::make("color.exposure", {{"ev", 0.4}})};
    p.timeline.tracks[1].clips[0].effects = std::vector<Effect>{
        Effect::make("color.exposure", {{"ev", 0.3}}), Effect::make("color.contrast", {{"amount", 1.15}}),
        Effect::make("color.saturation", {{"amount", 1.2}}),
        Effect::make("stylize.vignette", {{"amount", -0.7}, {"midpoint", 0.2}})};

    ExportService service;
    const std::string out = dir.file(std::string(r.reduced ? "reduced" : "whole") + ".mp4");
    const int64_t before = FrameRenderer::sourcesReadReduced();
    testing::runToEnd(service.exportTimeline(
        p.timeline, p.resolver, {}, ExportFormat::h264, ExportResolution::matchTimeline, FCPXMLVersion::v1_10,
        FCPXMLTarget::resolve, {}, out, true, std::nullopt, std::nullopt, {"manual", std::nullopt}));
    ASSERT_EQ(service.error(), std::nullopt);
    const int64_t reducedReads = FrameRenderer::sourcesReadReduced() - before;
    if (r.reduced)
      EXPECT_GE(reducedReads, kFrames);
    else
      EXPECT_EQ(reducedReads, 0);
    const Json counted = testing::streamOf(testing::ffprobe(out, {"-count_frames", "-select_streams", "v:0"}), "video");
    EXPECT_EQ(std::stoll(counted["nb_read_frames"].get<std::string>()), kFrames);

    const std::string insetFile = r.inset;
    const auto url = [&](const std::string& ref) {
      return std::optional<std::string>(ref == p.timeline.tracks[0].clips[0].mediaRef ? insetFile : base);
    };
    for (int frame : {5, 40}) {
      SCOPED_TRACE(frame);
      const auto exported = testing::runTool(
          {"ffmpeg", "-v", "error", "-i", out, "-vf",
           "select=eq(n\\," + std::to_string(frame) + "),scale=in_color_matrix=bt709:in_range=tv:out_range=pc",
           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
      const double db = psnr(exported.out, boxedDown(p.timeline, url, frame, 4));
      std::printf("[ reduced ] %s, frame %d: %.1f dB against the picture drawn at 4x and scaled down\n", r.what, frame,
                  db);
      EXPECT_GE(db, 34);
    }
  }
}

}  // namespace
}  // namespace tremvalo
