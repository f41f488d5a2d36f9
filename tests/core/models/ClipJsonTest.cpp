/*
 * Pins down how a clip is read from and written to JSON. Small helpers turn text into a tree and
 * decode it, and the tests compare the result with a clip built in code or with exact output text.
 * They cover the defaults, the fields a clip cannot load without, the fallback for unreadable
 * optional data, and a clip with its optional parts filled in that must survive a round trip. Key
 * order and number format are part of what is checked, so a change to either in the writer fails
 * here.
 */
#include <gtest/gtest.h>

#include "core/models/Clip.h"
#include "core/models/FileCoding.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

// On bad text this records a failure and returns an empty Json so the caller can go on. Without
// that, a typo in a row meant to be rejected would look like a correct rejection.
Json parse(const std::string& text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

// Has no braces so that more fields can be appended. The fixed id lets two decoded clips compare
// equal; without one, each would get a new id.
const std::string kMinimal = R"("id":"C","mediaRef":"M","startFrame":100,"durationFrames":50)";

json::Decoded<Clip> decodeWith(const std::string& extra) {
  // The comma is added only when something follows, as JSON does not allow a trailing one.
  return decodeClip(parse("{" + kMinimal + (extra.empty() ? "" : "," + extra) + "}"));
}

}  // namespace

TEST(ClipJson, MinimalClipTakesDefaults) {
  auto c = decodeClip(parse(R"({"mediaRef":"M","startFrame":100,"durationFrames":50})"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(uuid::isValid(c->id));
  Clip expected;
  // The id is generated on decoding, so it is copied over and the comparison covers the remaining
  // fields.
  expected.id = c->id;
  expected.mediaRef = "M";
  expected.startFrame = 100;
  expected.durationFrames = 50;
  EXPECT_EQ(*c, expected);

  // A known id makes the output predictable. Optional parts that are not set, such as linkGroupId
  // or effects, are left out of the text instead of being written as null, and whole doubles print
  // without a fraction.
  c->id = "C";
  EXPECT_EQ(*json::write(toJson(*c)),
            R"({"id":"C","mediaRef":"M","mediaType":"video","sourceClipType":"video",)"
            R"("startFrame":100,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":0,)"
            R"("speed":1,"volume":1,"fadeInFrames":0,"fadeOutFrames":0,)"
            R"("fadeInInterpolation":"linear","fadeOutInterpolation":"linear","opacity":1,)"
            R"("transform":{"centerX":0.5,"centerY":0.5,"width":1,"height":1,"rotation":0,)"
            R"("flipHorizontal":false,"flipVertical":false},)"
            R"("crop":{"left":0,"top":0,"right":0,"bottom":0}})");
}

TEST(ClipJson, RequiredFieldsFail) {
  // A wrong type, a null or a fraction fails just like a missing field. 1e19 is a whole number but
  // lies above the 64-bit limit of about 9.22e18, so it must be refused, not wrapped or cut.
  const char* rows[] = {
      R"({"startFrame":0,"durationFrames":10})",
      R"({"mediaRef":"M","durationFrames":10})",
      R"({"mediaRef":"M","startFrame":0})",
      R"({"mediaRef":7,"startFrame":0,"durationFrames":10})",
      R"({"mediaRef":"M","startFrame":"0","durationFrames":10})",
      R"({"mediaRef":"M","startFrame":0.5,"durationFrames":10})",
      R"({"mediaRef":"M","startFrame":0,"durationFrames":null})",
      R"({"mediaRef":"M","startFrame":0,"durationFrames":1e19})",
      R"(["M",0,10])",
  };
  for (const char* r : rows) EXPECT_FALSE(decodeClip(parse(r))) << r;
}

// Every other field reads its default when its value is unreadable, and
// the rest of the clip still loads.
TEST(ClipJson, UnreadableFieldsTakeDefaults) {
  auto base = decodeWith("");
  ASSERT_TRUE(base);
  // The fallback applies to a whole field, not to its parts: a crop without "bottom" loses its
  // valid "left" of 0.1, and one effect without a type discards the good effect beside it. Names
  // are case-sensitive, so "Smooth" falls back to linear and "Multiply" to no blend mode. Unknown
  // keys are ignored.
  const char* rows[] = {
      R"("id":5)",
      R"("mediaType":"gif")",
      R"("sourceClipType":"Video")",
      R"("trimStartFrame":1.5)",
      R"("speed":"fast")",
      R"("volume":null)",
      R"("fadeInFrames":true)",
      R"("fadeInInterpolation":"Smooth")",
      R"("opacity":[1])",
      R"("transform":{"width":"half"})",
      R"("transform":3)",
      R"("crop":{"left":0.1,"top":0,"right":0})",
      R"("linkGroupId":5)",
      R"("textContent":null)",
      R"("textStyle":"bold")",
      R"("textAnimation":[])",
      R"("wordTimings":[{"text":"a","startFrame":0}])",
      R"("wordTimings":{"text":"a"})",
      R"("opacityTrack":{"keyframes":[{"frame":0,"value":1,"interpolationOut":"ease"}]})",
      R"("positionTrack":{"keyframes":[{"frame":0,"value":{"a":1},"interpolationOut":"hold"}]})",
      R"("cropTrack":{"keyframes":[{"frame":0,"value":{"left":1},"interpolationOut":"hold"}]})",
      R"("volumeTrack":{})",
      R"("effects":[{"type":"color.exposure"},{"enabled":true}])",
      R"("blurRegions":[{"shape":"ellipse"}])",
      R"("blendMode":"Multiply")",
      R"("unknownKey":{"anything":1})",
  };
  for (const char* r : rows) {
    auto c = decodeWith(r);
    ASSERT_TRUE(c) << r;
    // An unreadable id is replaced by a newly generated one, which can't equal the base clip's
    // "C". It is checked for validity, then overwritten so the other fields can be compared.
    if (std::string_view(r).substr(0, 5) == R"("id":)") {
      EXPECT_TRUE(uuid::isValid(c->id));
      c->id = base->id;
    }
    EXPECT_EQ(*c, *base) << r;
  }
}

TEST(ClipJson, RichClipRoundTrip) {
  using KD = Keyframe<double>;
  using KP = Keyframe<AnimPair>;
  Clip c;
  c.mediaRef = "MEDIA-1";
  c.mediaType = ClipType::text;
  c.sourceClipType = ClipType::text;
  c.startFrame = -12;
  // Larger than 32 bits can hold, so any narrowing on the way out or back shows up. The negative
  // start above and the negative fade below must likewise come back unclamped.
  c.durationFrames = 9000000000;
  c.trimStartFrame = 3;
  c.trimEndFrame = 4;
  c.speed = 1.5;
  c.volume = 0.25;
  c.fadeInFrames = 10;
  c.fadeOutFrames = -1;
  c.fadeInInterpolation = Interpolation::smooth;
  c.fadeOutInterpolation = Interpolation::hold;
  c.opacity = 0.8;
  c.transform = Transform{0.1, 0.9, 0.3, 0.4, -45.5, true, false};
  c.crop = Crop{0.01, 0.02, 0.03, 0.04};
  c.linkGroupId = "L";
  c.captionGroupId = "C";
  c.multicamGroupId = "MC";
  // Non-ASCII letters, quotes and a slash exercise the writer's escaping.
  c.textContent = "Привіт \"world\" / ok";
  TextStyle style;
  style.fontName = "Helvetica";
  style.fontSize = 72;
  style.alignment = TextStyle::Alignment::left;
  style.background.enabled = true;
  c.textStyle = style;
  c.textAnimation = TextAnimation{TextAnimation::Preset::highlightPop, 4, TextStyle::RGBA{1, 0, 0, 1}};
  c.wordTimings = std::vector<WordTiming>{{"Привіт", 0, 5}, {"world", 5, 12}};
  c.opacityTrack = KeyframeTrack<double>{{KD{0, 0.0, Interpolation::smooth}, KD{10, 1.0, Interpolation::linear}}};
  c.positionTrack = KeyframeTrack<AnimPair>{{KP{0, {0.1, 0.2}, Interpolation::hold}}};
  c.scaleTrack = KeyframeTrack<AnimPair>{{KP{2, {0.5, 0.5}, Interpolation::linear}}};
  c.rotationTrack = KeyframeTrack<double>{{KD{0, 90.0, Interpolation::linear}}};
  c.cropTrack = KeyframeTrack<Crop>{{{5, Crop{0.1, 0, 0, 0.2}, Interpolation::smooth}}};
  c.volumeTrack = KeyframeTrack<double>{{KD{0, -6.0, Interpolation::linear}, KD{30, 0.0, Interpolation::linear}}};
  Effect denoise = Effect::make("audio.denoise", {{"amount", 0.7}});
  Effect curves = Effect::make("color.curves", {});
  curves.enabled = false;
  // A string that itself contains JSON. It must come back as the same text, not as a parsed
  // object.
  curves.params["curves"].string = R"({"master":[]})";
  // With the string above, this covers parameters that hold text or a track in place of a plain
  // number.
  curves.params["mix"].track = KeyframeTrack<double>{{KD{0, 1.0, Interpolation::linear}}};
  c.effects = std::vector<Effect>{denoise, curves};
  BlurRegion region = BlurRegion::drawn(BlurRegion::Shape::polygon, RegionRect{0.1, 0.1, 0.2, 0.2});
  region.label = "face";
  region.points = std::vector<RegionPoint>{{0, 0}, {1, 0}, {0.5, 1}};
  region.startOffset = 2;
  region.rectTrack = KeyframeTrack<RegionRect>{{{0, RegionRect{0, 0, 0.5, 0.5}, Interpolation::linear}}};
  c.blurRegions = std::vector<BlurRegion>{region};
  c.blendMode = BlendMode::colorBurn;

  auto bytes = json::write(toJson(c));
  ASSERT_TRUE(bytes);
  auto back = decodeClip(parse(*bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // Writing the decoded clip again must give the same bytes, so loading and saving an unchanged
  // clip does not alter its text.
  EXPECT_EQ(*json::write(toJson(*back)), *bytes);
  std::string saved;  // as a project is saved, without the clip's tree
  // The direct writer and the tree writer are separate paths to the same format. A field added to
  // one must be added to the other, in the same place, or this comparison fails.
  ASSERT_TRUE(encoding::writeClip(saved, c, nullptr));
  EXPECT_EQ(saved, *bytes);

  // Keys in declaration order, optional ones included.
  const Json written = toJson(c);
  std::string keys;
  // Relies on the tree iterating in insertion order. Each key is followed by a space, which is why
  // the expected text ends with one.
  for (auto it = written.begin(); it != written.end(); ++it) keys += it.key() + " ";
  EXPECT_EQ(keys,
            "id mediaRef mediaType sourceClipType startFrame durationFrames trimStartFrame "
            "trimEndFrame speed volume fadeInFrames fadeOutFrames fadeInInterpolation "
            "fadeOutInterpolation opacity transform crop linkGroupId captionGroupId "
            "multicamGroupId textContent textStyle textAnimation wordTimings opacityTrack "
            "positionTrack scaleTrack rotationTrack cropTrack volumeTrack effects blurRegions "
            "blendMode ");
}
