// A build made the way the program makes one, with no compositor named,
// draws through the system's compositor: frames captured and exported show
// the clip's transform, its effect and a text clip above it.
#include "core/platform/media/Exporter.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/ImageGenerator.h"
#include "engine/compositing/BuildFixtures.h"
#include "engine/compositing/RenderFixtures.h"

namespace tremvalo::testing {
namespace {

constexpr int kWidth = 160, kHeight = 90;

struct Rgb8 {
  int r, g, b;
};

Rgb8 at(const VideoFrame& f, int x, int y) {
  const uint8_t* p = f.pixel<uint8_t>(x, y);
  return {p[0], p[1], p[2]};
}

// A red movie shrunk into the left half and turned grey, with white text
// on the right.
Timeline layeredTimeline() {
  Clip text = makeClip("t", "", ClipType::text, 0, 30);
  text.textContent = "HI";
  TextStyle style;
  style.fontSize = 400;  // of a 1080-line canvas: about 33 px here
  style.shadow.enabled = false;
  text.textStyle = style;
  text.transform = {0.75, 0.5, 0.4, 0.5, 0, false, false};
  Clip red = makeClip("v", "red", ClipType::video, 0, 30);
  red.transform = {0.25, 0.5, 0.5, 0.5, 0, false, false};
  red.effects = std::vector<Effect>{Effect::make("color.saturation", {{"amount", 0}})};
  return makeTimeline({makeTrack(ClipType::video, {text}), makeTrack(ClipType::video, {red})}, 30, kWidth,
                      kHeight);
}

// What each of the three shows on a frame.
void expectTransformEffectAndText(const VideoFrame& f) {
  const Rgb8 inside = at(f, 40, 45);
  EXPECT_GT(inside.r, 20) << "the clip is missing from its box";
  EXPECT_NEAR(inside.r, inside.g, 8) << "the saturation effect was not applied";
  EXPECT_NEAR(inside.g, inside.b, 8);
  const Rgb8 outside = at(f, 40, 8);
  EXPECT_LT(outside.r + outside.g + outside.b, 12) << "the clip was not shrunk into its box";
  int white = 0;
  for (int y = 20; y < 70; ++y)
    for (int x = 88; x < 152; ++x) {
      const Rgb8 p = at(f, x, y);
      white += p.r > 200 && p.g > 200 && p.b > 200;
    }
  EXPECT_GT(white, 20) << "no text drawn";
}

TEST(RenderPlainBuild, CapturedAndExportedFramesShowTransformEffectAndText) {
  ensureGuiApplication();
  TempDir dir;
  DiskCache::setRootDirectory(dir.file("cache"));
  const std::string red = makeMedia(dir, "red.mp4",
                                    {"-f", "lavfi", "-i", "color=c=red:s=160x90:r=30:d=1", "-c:v", "libx264",
                                     "-pix_fmt", "yuv420p"});
  CompositionBuilder::BuildArguments args;
  args.resolveURL = [&](const std::string& ref) -> std::optional<std::string> {
    return ref == "red" ? std::optional(red) : std::nullopt;
  };
  args.renderSize = {kWidth, kHeight};
  auto built = CompositionBuilder::build(layeredTimeline(), args);
  ASSERT_TRUE(built) << built.error().message;

  {
    SCOPED_TRACE("frame capture");
    ImageGenerator generator(built->composition);
    generator.setVideoComposition(built->videoComposition);
    generator.setOutputPixelFormat(PixelFormat::rgba8);
    auto image = generator.copyImage(MediaTime(5, 30));
    ASSERT_TRUE(image) << image.error().message;
    expectTransformEffectAndText(image->image);
  }
  {
    SCOPED_TRACE("export");
    auto exporter = Exporter::create(built->composition, kExportPresetHighestQuality);
    ASSERT_TRUE(exporter);
    const std::string out = dir.file("out.mp4");
    (*exporter)->setOutputPath(out);
    (*exporter)->setVideoComposition(built->videoComposition);
    (*exporter)->setAudioMix(built->audioMix);
    auto done = (*exporter)->exportSynchronously();
    ASSERT_TRUE(done) << done.error().message;
    auto reader = FrameReader::open(out);
    ASSERT_TRUE(reader) << reader.error().message;
    auto frame = (*reader)->frameAt(MediaTime(5, 30));
    ASSERT_TRUE(frame) << frame.error().message;
    expectTransformEffectAndText(*frame);
  }
}

}  // namespace
}  // namespace tremvalo::testing
