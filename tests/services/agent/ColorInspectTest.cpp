// inspect_color through the executor: a solid picture made by ImageMagick
// measured raw and as graded, the JPEG it returns read back by identify,
// and the gap's hints.
#include <QProcess>
#include <QTemporaryDir>

#include "core/models/MediaResolver.h"
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

// Checks the gap arithmetic on hand-filled Scopes, then runs inspect_color on clips and assets
// that share one flat 64x48 picture. The fixture registers that picture as an image and again as
// audio, adds an asset whose file is never written, and lays out one graded clip beside a copy
// with its effect disabled. inspect() checks the returned images and hands back only the parsed
// numbers. The raw measurement of the picture is then the yardstick for the disabled clip and the
// reference, and the level that the graded clip must exceed in luma.
TEST(ColorGap, HintsNameTheKnobsPastTheirThresholds) {
  const Scopes base{};
  // The rows pin sign and threshold together: a green bias of -0.025 gives a hint and -0.015 gives
  // none, so the limit lies between them. When several knobs are off, the hints come in a fixed
  // order: blacks, warmth, green, saturation.
  const struct {
    float black, warm, green, saturation;
    std::vector<std::string> hints;
  } cases[] = {
      {0, 0, 0, 0, {}},
      {0.05f, 0, 0, 0, {"blacks higher than ref → lower 'blacks' / deepen shadows"}},
      {0, 0, -0.025f, 0, {"more magenta than ref → 'tint' toward green"}},
      {0, 0, -0.015f, 0, {}},
      {-0.04f, -0.04f, 0.03f, -0.05f,
       {"blacks lower than ref → raise 'blacks'", "cooler than ref → warmer 'temperature'",
        "greener than ref → 'tint' toward magenta", "less saturated than ref → raise 'saturation'"}},
      {0, 0.04f, 0, 0.04f, {"warmer than ref → cooler 'temperature'", "more saturated than ref → lower 'saturation'"}},
  };
  for (const auto& c : cases) {
    Scopes s = base;
    s.lumaBlack = c.black;
    s.warmCoolBias = c.warm;
    s.greenMagentaBias = c.green;
    s.saturationMean = c.saturation;
    // The measured Scopes come first and the reference second, so a positive difference reads as
    // "higher than ref".
    const Json gap = ToolExecutor::colorGap(s, base);
    EXPECT_EQ(gap["hints"], Json(c.hints)) << gap.dump();
  }
  // Fractions become percentages (0.0123 to 1.23, 0.5 to 50), while the luma mean keeps its scale
  // and is rounded to three decimals. The comparisons are exact against double literals, so
  // rounding has to happen in double: 1.23f widened is not equal to 1.23.
  Scopes r = base;
  r.clipHigh = 0.0123f;
  r.colorfulPct = 0.5f;
  r.lumaMean = 0.45678f;
  const Json readout = ToolExecutor::colorReadout(r);
  EXPECT_EQ(readout["luma"]["clipHighPct"], 1.23);
  EXPECT_EQ(readout["luma"]["mean"], 0.457);
  EXPECT_EQ(readout["colorfulPct"], 50);
  EXPECT_EQ(ToolExecutor::colorGap(r, r)["midsRGB"], Json::parse("[0,0,0]"));
}

class ColorInspectTest : public ClipToolsTest {
 protected:
  ColorInspectTest() {
    solid_ = dir_.filePath("solid.png").toStdString();
    QProcess convert;
    convert.start("convert", {"-size", "64x48", "xc:rgb(200,40,40)", QString::fromStdString(solid_)});
    // EXPECT is used because googletest's fatal ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(convert.waitForFinished(30000));
    EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    auto image = std::make_shared<MediaAsset>("img", QUrl::fromLocalFile(QString::fromStdString(solid_)),
                                              ClipType::image, "solid", 5.0);
    // It points at the same readable picture, so a refusal of this asset can only come from its
    // audio type.
    auto sound = std::make_shared<MediaAsset>("snd", QUrl::fromLocalFile(QString::fromStdString(solid_)),
                                              ClipType::audio, "sound", 5.0);
    // The manifest lists this asset too, so looking it up succeeds and only resolving its file
    // fails.
    auto gone = std::make_shared<MediaAsset>("gone", QUrl::fromLocalFile(dir_.filePath("gone.png")), ClipType::image,
                                             "gone", 5.0);
    vm().setMediaAssets({image, sound, gone});
    MediaManifest manifest;
    for (const auto& a : vm().mediaAssets()) manifest.entries.push_back(a->toManifestEntry(std::nullopt));
    vm().setMediaManifest(manifest);
    Clip graded = clipOf("g", ClipType::image, 0, 100);
    graded.mediaRef = "img";
    graded.effects = {Effect::make("color.exposure", {{"ev", 1}})};
    // The copy differs from g only in id, position and the disabled effect, so its measurement
    // isolates the enabled flag.
    Clip off = graded;
    off.id = "off";
    off.startFrame = 100;
    off.effects->front().enabled = false;
    Clip audio = clipOf("a", ClipType::audio, 0, 100);
    audio.mediaRef = "snd";
    setTracks({trackOf("V1", ClipType::video, {graded, off}), trackOf("A1", ClipType::audio, {audio})});
    endTurn();
  }
  // The text block's JSON; the images are checked to be JPEGs identify reads.
  Json inspect(const Json& args, size_t images) {
    const ToolResult r = call("inspect_color", args);
    EXPECT_FALSE(r.isError) << text(r);
    EXPECT_EQ(r.content.size(), images + 1);
    // The images come first and the text block last. Writing the bound as i + 1 < size skips the
    // text and also holds for an empty result, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < r.content.size(); ++i) {
      EXPECT_EQ(r.content[i].kind, ToolResult::Block::Kind::image);
      EXPECT_EQ(r.content[i].mediaType, "image/jpeg");
      const QString file = dir_.filePath(QString("out%1.jpg").arg(i));
      QFile f(file);
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromBase64(QByteArray::fromStdString(r.content[i].base64)));
      // Closing flushes the bytes before the separate identify process opens the file.
      f.close();
      QProcess identify;
      identify.start("identify", {"-format", "%m %wx%h", file});
      EXPECT_TRUE(identify.waitForFinished(30000));
      EXPECT_EQ(identify.readAllStandardOutput().toStdString(), "JPEG 64x48");
    }
    // With exceptions off, malformed text gives a discarded value, and the caller's contains()
    // check then fails in place of a throw.
    return Json::parse(text(r), nullptr, false);
  }
  QTemporaryDir dir_;
  std::string solid_;
};

TEST_F(ColorInspectTest, MeasuresRawAndGradedFrames) {
  const Json raw = inspect({{"mediaRef", "img"}, {"atFrame", 7}}, 1);
  ASSERT_TRUE(raw.contains("media")) << raw.dump();
  // 200/255 is 0.784 and 40/255 is 0.157; saturation is (200 - 40) / 200 = 0.8.
  EXPECT_EQ(raw["media"]["meanRGB"], Json::parse("[0.784,0.157,0.157]"));
  EXPECT_EQ(raw["media"]["saturation"], 0.8);
  EXPECT_EQ(raw["media"]["colorfulPct"], 100);

  // The clip is measured with its enabled effects; mediaRef is then ignored.
  const Json graded = inspect({{"clipId", "g"}, {"mediaRef", "snd"}}, 1);
  ASSERT_TRUE(graded.contains("clip")) << graded.dump();
  EXPECT_GT(graded["clip"]["luma"]["mean"].get<double>(), raw["media"]["luma"]["mean"].get<double>());
  // The whole readout must match, so a disabled exposure may not shift a single number.
  EXPECT_EQ(inspect({{"clipId", "off"}}, 1)["clip"], raw["media"]);

  // Against a reference: three keys and a gap with hints.
  const Json against = inspect({{"clipId", "g"}, {"reference", "img"}}, 2);
  // The keys are clip, reference and gap; without a reference the last two are not asked for.
  EXPECT_EQ(against.size(), 3u);
  EXPECT_EQ(against["reference"], raw["media"]);
  EXPECT_GT(against["gap"]["lumaMean"].get<double>(), 0);
}

TEST_F(ColorInspectTest, Refusals) {
  // The message in each row shows which check fires. An asset with a missing file gets past the
  // lookup, so it is reported differently from an unknown reference.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {Json::object(), "Provide either clipId (measures the graded clip) or mediaRef (measures the raw asset)."},
      {{{"frame", 1}},
       "inspect_color: unknown field(s) 'frame'. Allowed: atFrame, clipId, mediaRef, reference."},
      {{{"clipId", "zz"}}, "Clip not found: zz"},
      {{{"clipId", "a"}}, "Clip a is a audio clip; inspect_color needs a video or image clip."},
      {{{"mediaRef", "snd"}}, "Медіа snd is a audio asset; inspect_color needs a video or image asset."},
      {{{"mediaRef", "nope"}}, "Медіа not found: nope"},
      {{{"clipId", "g"}, {"reference", "x"}}, "Reference not found: x"},
      {{{"clipId", "g"}, {"reference", "gone"}}, "Could not resolve a URL for gone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("inspect_color", c.args, c.message);
  }
}

}  // namespace
}  // namespace tremvalo::test
