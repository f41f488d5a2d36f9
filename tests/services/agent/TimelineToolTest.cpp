// get_timeline: clip rows without defaults, folded keyframes, effects,
// blur regions and grades; caption groups; the document around them
// (window, gaps, linked sound, empty timeline, timelines) on a real session.
#include <gtest/gtest.h>

#include <filesystem>

#include <QTemporaryDir>

#include "ExecutorFixture.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/media/IoFixtures.h"
#include "core/utilities/JsonNumberRounding.h"
#include "services/agent/tools/GradeState.h"

namespace tremvalo::test {
namespace {

// Keys are sorted and nothing is indented, so two values with the same content give the same bytes
// whatever order their keys were added in. Expected texts in these tests must therefore list keys
// alphabetically and leave slashes unescaped.
std::string text(const Json& j) { return *json::write(j, {.pretty = false, .sortedKeys = true, .escapeSlashes = false}); }

// Encodes the clip first, because compactClip works on the JSON form. The grades map is keyed by
// clip id, and a clip without an entry gets a row with no colour data from here.
Json row(const Clip& c, const std::map<std::string, Json>& grades = {}) {
  return ToolExecutor::compactClip(toJson(c), {}, grades);
}

// V can't be deduced from a braced list of keys, so callers name it, as in track<double>({...}).
template <class V>
KeyframeTrack<V> track(std::vector<Keyframe<V>> keys) {
  KeyframeTrack<V> t;
  t.keyframes = std::move(keys);
  return t;
}

// Each clip departs from the defaults in one respect, and the whole row is compared as text, so a
// key that should have been left out fails the test as surely as a missing one. The last two
// numbers given to clipOf are start and length: 30 and 90 give frames [30,120], with the end
// exclusive.
TEST(ClipRowTest, DefaultsFoldedKeyframesAndTypesLeaveOnlyWhatDiffers) {
  Clip video = clipOf("v", ClipType::video, 30, 90);
  Clip audio = clipOf("a", ClipType::audio, 0, 10);
  Clip other = clipOf("o", ClipType::video, 0, 10);
  // The source type is written when it differs from the clip's own type. The audio clip above
  // shows mediaType without sourceClipType, while this one shows sourceClipType without mediaType,
  // since video is the type left unsaid.
  other.sourceClipType = ClipType::image;
  Clip title = clipOf("t", ClipType::text, 0, 10);
  // Neither trim may reach the row, because a text clip's trims are dropped even when they are
  // set.
  title.trimStartFrame = 4;
  title.trimEndFrame = 2;

  Clip faded = clipOf("f", ClipType::video, 0, 10);
  // The two values differ by 0.0002 and still count as constant, so the track folds into a plain
  // opacity of 0.5 and the keyframes key disappears.
  faded.opacityTrack = track<double>({{0, 0.5}, {20, 0.5002}});
  Clip dimmed = faded;
  // With a stored opacity of 0.8 beside the constant track, folding would have to lose one of the
  // two numbers. The row keeps both the 0.8 and the keyframes.
  dimmed.opacity = 0.8;
  Clip still = clipOf("s", ClipType::video, 0, 10);
  // A single scale key of 1 by 1 changes nothing and is left out. The rotation key is just as
  // constant, but it stays in keyframes with its interpolation and is not folded as opacity is.
  still.scaleTrack = track<AnimPair>({{0, {1, 1}}});
  still.rotationTrack = track<double>({{0, 15, Interpolation::hold}});
  Clip cropped = clipOf("c", ClipType::video, 0, 10);
  // Folds like opacity, and the crop object then names just the one edge that isn't zero.
  cropped.cropTrack = track<Crop>({{0, Crop{0.31, 0, 0, 0}}});
  Clip moving = clipOf("m", ClipType::video, 0, 10);
  // A key is flattened to frame, values, interpolation. Smooth is the unsaid interpolation, so the
  // first key ends after its values and the second adds "linear". The key at frame 30 is listed
  // although the clip is 10 frames long.
  moving.positionTrack =
      track<AnimPair>({{0, {0, 0}, Interpolation::smooth}, {30, {0.25, -0.1}, Interpolation::linear}});
  Clip quick = clipOf("q", ClipType::video, 0, 10);
  // The row keeps all five decimals. Rounding to three belongs to the finished document, as
  // NumbersAreRoundedAndOtherTimelinesListed shows with the same number.
  quick.speed = 1.23456;
  // The transform object holds just the fields that differ from the default, here the width.
  quick.transform.width = 0.5;

  struct Row {
    const char* what;
    Clip clip;
    const char* want;
  } rows[] = {
      {"all defaults", video, R"({"frames":[30,120],"id":"v","mediaRef":"media-v"})"},
      {"audio of audio", audio, R"({"frames":[0,10],"id":"a","mediaRef":"media-a","mediaType":"audio"})"},
      {"other source", other, R"({"frames":[0,10],"id":"o","mediaRef":"media-o","sourceClipType":"image"})"},
      {"text drops trims", title, R"({"frames":[0,10],"id":"t","mediaRef":"media-t","mediaType":"text"})"},
      {"constant opacity folds", faded, R"({"frames":[0,10],"id":"f","mediaRef":"media-f","opacity":0.5})"},
      {"constant opacity over a stored one stays",
       dimmed, R"({"frames":[0,10],"id":"f","keyframes":{"opacity":[[0,0.5,"linear"],[20,0.5002,"linear"]]},)"
               R"("mediaRef":"media-f","opacity":0.8})"},
      {"neutral scale goes, a constant turn stays", still,
       R"({"frames":[0,10],"id":"s","keyframes":{"rotation":[[0,15,"hold"]]},"mediaRef":"media-s"})"},
      {"constant crop folds", cropped, R"({"crop":{"left":0.31},"frames":[0,10],"id":"c","mediaRef":"media-c"})"},
      {"smooth keyframes carry no interpolation", moving,
       R"({"frames":[0,10],"id":"m","keyframes":{"position":[[0,0,0],[30,0.25,-0.1,"linear"]]},"mediaRef":"media-m"})"},
      {"speed and transform", quick,
       R"({"frames":[0,10],"id":"q","mediaRef":"media-q","speed":1.23456,"transform":{"width":0.5}})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(text(row(r.clip)), r.want);
  }
}

// Covers what a row makes of the three lists that would be long if copied whole: ordinary effects
// become type and parameters, colour stages become the grade, and blur regions get timeline frames
// in place of clip offsets.
TEST(ClipRowTest, EffectsBlurRegionsAndGradesAreCondensed) {
  Clip c = clipOf("e", ClipType::video, 100, 60);
  Effect blur = Effect::make("blur.gaussian", {{"radius", 8}});
  // A disabled effect stays in the list with enabled false. An enabled one carries no such key, as
  // the vignette shows.
  blur.enabled = false;
  Effect vignette = Effect::make("stylize.vignette", {});
  // An animated parameter is reported by the word "animated" in place of a number, so its keys do
  // not appear in the row.
  vignette.params["amount"].track = track<double>({{0, 0.2}, {10, 0.4}});
  c.effects = {Effect::make("color.exposure", {{"ev", 0.5}}), blur, vignette};
  BlurRegion plain;
  plain.id = "r1";
  // Offsets count from the clip's start. With the clip at frame 100, offsets 10 and 40 come out as
  // frames [110,140].
  plain.startOffset = 10;
  plain.endOffset = 40;
  BlurRegion polygon;
  // No offsets are set here, so the region covers the whole clip, [100,160]. Its shape, feather
  // and disabled state are written because they differ from the plain region's, while the
  // polygon's points are not listed.
  polygon.id = "r2";
  polygon.shape = BlurRegion::Shape::polygon;
  polygon.points = std::vector<RegionPoint>{{0, 0}, {1, 0}, {0, 1}};
  polygon.feather = 4;
  polygon.enabled = false;
  c.blurRegions = {plain, polygon};
  // The grade is handed in under the clip's id "e". Under another id the row would have no color
  // to compare. Dereferencing colorObject is valid because the exposure stage gives it something
  // to return.
  const Json out = row(c, {{"e", *ToolExecutor::colorObject(c.effects)}});
  EXPECT_EQ(text(out["color"]), R"({"exposure":0.5})");
  EXPECT_EQ(text(out["effects"]), R"([{"enabled":false,"params":{"radius":8},"type":"blur.gaussian"},)"
                                  R"({"params":{"amount":"animated"},"type":"stylize.vignette"}])");
  EXPECT_EQ(text(out["blurRegions"]),
            R"([{"frames":[110,140],"id":"r1","radius":30,"rect":{"h":0,"w":0,"x":0,"y":0}},)"
            R"({"enabled":false,"feather":4,"frames":[100,160],"id":"r2","radius":30,)"
            R"("rect":{"h":0,"w":0,"x":0,"y":0},"shape":"polygon"}])");

  // With a colour stage as the sole effect the whole effects key must vanish, even though no grade
  // is passed in this call.
  c.effects = {Effect::make("color.saturation", {{"amount", 1.2}})};
  EXPECT_FALSE(row(c).contains("effects")) << "colour stages travel only as the grade";
}

// Builds caption rows for one group, ten frames each and end to end from frame 0, so n captions
// span [0, 10n]. Each pair gives the clip id and the font size, and the font size is the sole
// difference in look between them.
std::vector<Json> members(const std::vector<std::pair<std::string, double>>& looks) {
  std::vector<Json> rows;
  int64_t at = 0;
  for (const auto& [id, size] : looks) {
    Clip c = clipOf(id, ClipType::text, at, 10);
    c.mediaRef.clear();  // captions have no media
    at += 10;
    c.captionGroupId = "G";
    c.textContent = "caption " + id;
    // The style is optional and must be given a value before its font size can be set.
    c.textStyle = TextStyle{};
    c.textStyle->fontSize = size;
    rows.push_back(row(c));
  }
  return rows;
}

// A tie between looks is settled by which one reaches the winning count first. In A B B A, B has
// two at the third caption and A gets its second at the fourth, so 40 is shared and captions 1 and
// 4 deviate. In A B A B, A gets there first.
TEST(CaptionGroupTest, TheLookReachingTheHighestCountFirstIsShared) {
  struct Row {
    const char* order;
    std::vector<std::pair<std::string, double>> looks;
    double shared;
    std::vector<std::string> deviants;
  } rows[] = {{"A B B A", {{"1", 96}, {"2", 40}, {"3", 40}, {"4", 96}}, 40, {"1", "4"}},
              {"A B A B", {{"1", 96}, {"2", 40}, {"3", 96}, {"4", 40}}, 96, {"2", "4"}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.order);
    auto g = ToolExecutor::captionGroup("G", members(r.looks), std::nullopt, false);
    // Two of the four captions are counted because the deviants are left out, yet the frame range
    // below still spans all four.
    EXPECT_EQ(g.group["clipCount"], 2);
    EXPECT_EQ(text(g.group["frameRange"]), "[0,40]");
    // 96 is the default font size, so when that look wins there is no textStyle to state. Testing
    // for the missing key checks this, where reading fontSize from it would not.
    if (r.shared == 96) EXPECT_FALSE(g.group["shared"].contains("textStyle")) << "the default style is no part of it";
    else EXPECT_EQ(g.group["shared"]["textStyle"]["fontSize"], r.shared);
    std::vector<std::string> deviants;
    for (const Json& d : g.deviants) deviants.push_back(d["id"]);
    EXPECT_EQ(deviants, r.deviants);
  }

  // 250 captions pass the limit of 200 rows per answer, so the list is cut and the note gives both
  // numbers. Together they end at frame 2500, well before the window used next.
  std::vector<std::pair<std::string, double>> many;
  for (int i = 0; i < 250; ++i) many.emplace_back("c" + std::to_string(i), 96);
  auto detailed = ToolExecutor::captionGroup("G", members(many), std::nullopt, true);
  EXPECT_EQ(detailed.group["clips"].size(), 200u);
  EXPECT_EQ(detailed.group["clipsNote"], "Showing 200 of 250 caption clips. Page with startFrame/endFrame.");
  // A window beyond every caption gives an empty list, not an error, and the note still names the
  // full 250 so a caller can tell that the window was at fault.
  auto outside = ToolExecutor::captionGroup("G", members(many), std::pair<int64_t, int64_t>{5000, 6000}, true);
  EXPECT_TRUE(outside.group["clips"].empty());
  EXPECT_EQ(outside.group["clipsNote"], "Showing 0 of 250 caption clips. Page with startFrame/endFrame.");
  // The same window without detail: there is no caption in it to preview, so the key is missing
  // altogether.
  EXPECT_FALSE(ToolExecutor::captionGroup("G", members(many), std::pair<int64_t, int64_t>{5000, 6000}, false)
                   .group.contains("textPreview"));

  Clip longOne = clipOf("l", ClipType::text, 0, 10);
  longOne.captionGroupId = "G";
  // The middle letter takes two bytes in UTF-8. The preview is 60 characters plus an ellipsis: 15
  // + 1 + 44. Counting bytes would leave one y fewer, and a cut inside the letter would produce
  // broken text.
  longOne.textContent = std::string(15, 'x') + "ї" + std::string(59, 'y');  // 75 characters
  auto single = ToolExecutor::captionGroup("G", {row(longOne)}, std::nullopt, false);
  EXPECT_EQ(single.group["textPreview"], std::string(15, 'x') + "ї" + std::string(44, 'y') + "…");
  EXPECT_EQ(single.group["clipsNote"],
            "Per-clip rows omitted — re-read with captionDetail:true for [\"clipId\", \"startFrame\", \"endFrame\", "
            "\"text\"] rows; get_transcript has the spoken words.");
}

// Calls the tool through the executor as a whole, so argument checks, id shortening and rounding
// are part of what these tests see.
class GetTimelineTest : public ExecutorTest {
 protected:
  // Returns the parsed document of a call that must succeed. It uses EXPECT because the fatal
  // ASSERT forms can't be used in a function that returns a value. After a failure the parse still
  // runs, on the error text.
  Json timeline(Json args = Json::object()) {
    ToolResult r = call("get_timeline", std::move(args));
    EXPECT_FALSE(r.isError) << r.firstText();
    return Json::parse(r.firstText());
  }
  // The counterpart for calls that must fail: it returns the raw message and does not parse it.
  std::string refusal(Json args) {
    ToolResult r = call("get_timeline", std::move(args));
    EXPECT_TRUE(r.isError);
    return r.firstText();
  }
};

// The first track has clips at [0,30), [30,60), [90,100) and [200,300), so it holds one touching
// pair, two gaps and a clip that ends exactly where the later window begins.
TEST_F(GetTimelineTest, WindowsListTheClipsTheyMeetAndRefuseEmptyRanges) {
  Track v = trackOf("V1", ClipType::video,
                    {clipOf("a", ClipType::video, 0, 30), clipOf("b", ClipType::video, 30, 30),
                     clipOf("c", ClipType::video, 90, 10), clipOf("d", ClipType::video, 200, 100)});
  Track w = trackOf("V2", ClipType::video, {clipOf("x", ClipType::video, 0, 50), clipOf("y", ClipType::video, 60, 10)});
  // Both flags are set against the default so that they appear in the second track's text. The
  // first track's clips and gaps stay unaffected by them.
  w.muted = true;
  w.syncLocked = false;
  setTracks({v, w});
  const Json all = timeline();
  EXPECT_FALSE(all.contains("window"));
  EXPECT_EQ(all["totalFrames"], 300);
  // Clips a and b touch at 30 and leave no gap between them. On the second track the space from 70
  // to the timeline's end is not reported either: a gap lies between two clips.
  EXPECT_EQ(text(all["tracks"][0]["gaps"]), "[[60,90],[100,200]]");
  EXPECT_FALSE(all["tracks"][0].contains("totalClips"));
  EXPECT_EQ(text(all["tracks"][1]), R"({"clips":[{"frames":[0,50],"id":"x","mediaRef":"media-x"},)"
                                    R"({"frames":[60,70],"id":"y","mediaRef":"media-y"}],"gaps":[[50,60]],)"
                                    R"("index":1,"label":"V1","muted":true,"role":"content","syncLocked":false,"type":"video"})");

  // A missing end defaults to the timeline's length, so the window is [100,300]. totalClips
  // appears now that clips may be left out, while gaps are still those of the whole track: [50,60]
  // is listed although it lies before the window.
  const Json from100 = timeline({{"startFrame", 100}});
  EXPECT_EQ(text(from100["window"]), "[100,300]");
  EXPECT_EQ(from100["tracks"][0]["clips"].size(), 1u) << "[90, 100) ends where the window starts";
  EXPECT_EQ(from100["tracks"][0]["totalClips"], 4);
  EXPECT_FALSE(from100["tracks"][1].contains("clips"));
  EXPECT_EQ(text(from100["tracks"][1]["gaps"]), "[[50,60]]");
  // The track was built with the name V2, so the label comes from its position and not from that
  // name.
  EXPECT_EQ(from100["tracks"][1]["label"], "V1") << "labels count from the bottom track";

  EXPECT_EQ(refusal({{"startFrame", 50}, {"endFrame", 50}}),
            "Invalid window [50, 50): startFrame must be less than endFrame");
  // The start defaults to 0, so an end of 0 gives the empty window [0, 0) and is refused like an
  // explicit one.
  EXPECT_EQ(refusal({{"endFrame", 0}}), "Invalid window [0, 0): startFrame must be less than endFrame");
  // An argument the tool does not know is an error and is not ignored. The message is checked just
  // for the tool's name.
  EXPECT_NE(refusal({{"start", 1}}).find("get_timeline"), std::string::npos);
}

// Three link groups show when sound moves into its picture's row: L1 has equal frames, L2 has
// sound shifted by five frames, and L3 has one picture with two sounds.
TEST_F(GetTimelineTest, LinkedSoundFoldsIntoItsPictureAndGapsIgnoreCaptions) {
  Clip pic = clipOf("p", ClipType::video, 0, 100);
  Clip snd = clipOf("s", ClipType::audio, 0, 100);
  pic.linkGroupId = snd.linkGroupId = "L1";
  Clip pic2 = clipOf("p2", ClipType::video, 200, 50);
  Clip late = clipOf("s2", ClipType::audio, 205, 50);
  pic2.linkGroupId = late.linkGroupId = "L2";
  Clip pic3 = clipOf("p3", ClipType::video, 300, 10);
  Clip snd3a = clipOf("s3a", ClipType::audio, 300, 10), snd3b = clipOf("s3b", ClipType::audio, 300, 10);
  pic3.linkGroupId = snd3a.linkGroupId = snd3b.linkGroupId = "L3";
  Clip caption = clipOf("cap", ClipType::text, 120, 20);
  caption.captionGroupId = "G";
  setTracks({trackOf("V1", ClipType::video, {pic, pic2, pic3}), trackOf("T1", ClipType::text, {caption}),
             trackOf("A1", ClipType::audio, {snd, late, snd3a}), trackOf("A2", ClipType::audio, {snd3b})});
  const Json doc = timeline();
  const Json& clips = doc["tracks"][0]["clips"];
  // Sound with the same frames needs just its id and track. The shifted one below adds its own
  // frames, [205,255] against the picture's [200,250].
  EXPECT_EQ(text(clips[0]["audio"]), R"({"id":"s","track":2})");
  // Once the sound is inside the picture's row the link id says nothing more, so it goes. It stays
  // in L3, where the clips remain in separate rows.
  EXPECT_FALSE(clips[0].contains("linkGroupId"));
  EXPECT_EQ(text(clips[1]["audio"]), R"({"frames":[205,255],"id":"s2","track":2})");
  EXPECT_EQ(clips[2]["linkGroupId"], "L3") << "three members do not fold";
  // Counts the sounds of this track that were folded away, s and s2. Without this number the track
  // would seem to hold s3a alone.
  EXPECT_EQ(doc["tracks"][2]["linkedClips"], 2);
  ASSERT_EQ(doc["tracks"][2]["clips"].size(), 1u);
  EXPECT_EQ(doc["tracks"][2]["clips"][0]["id"], "s3a");
  EXPECT_EQ(text(doc["tracks"][0]["gaps"]), "[[100,200],[250,300]]") << "the caption does not split the gap";
  EXPECT_EQ(doc["tracks"][1]["captionGroups"][0]["clipCount"], 1);
}

// An empty timeline gets a hint that depends on the library: with usable media it names add_clips,
// without any it asks for an import. The first half relies on the one asset the fixture provides.
TEST_F(GetTimelineTest, AnEmptyTimelinePointsAtTheLibraryOrAtImport) {
  setTracks({trackOf("V1", ClipType::video)});
  Json doc = timeline();
  EXPECT_EQ(doc["empty"], true);
  ASSERT_EQ(doc["unusedLibraryMedia"].size(), 1u);
  EXPECT_EQ(text(doc["unusedLibraryMedia"][0]),
            R"({"durationSeconds":10,"id":"11111111","name":"Asset 11111111","type":"video"})");
  EXPECT_NE(doc["emptyHint"].get<std::string>().find("add_clips"), std::string::npos);

  // Replaces the library with a single text asset. Text does not count as usable media, so the
  // second hint must appear although the library is not literally empty.
  vm().setMediaAssets({});
  asset("t1", ClipType::text, 0);
  doc = timeline();
  EXPECT_FALSE(doc.contains("unusedLibraryMedia"));
  EXPECT_EQ(doc["emptyHint"], "Таймлайн порожній і в бібліотеці немає медіа. Попроси користувача імпортувати відео "
                              "(Імпорт) перед обробкою. Не крути цикл.");
  EXPECT_EQ(doc["canGenerate"], false);
  // Replaces the list with the active timeline alone, whatever the fixture had set up, so that the
  // timelines key has to go.
  vm().setTimelines({vm().activeTimeline()});
  EXPECT_FALSE(timeline().contains("timelines")) << "a single timeline lists no others";
}

TEST_F(GetTimelineTest, NumbersAreRoundedAndOtherTimelinesListed) {
  Clip c = clipOf("q", ClipType::video, 0, 10);
  // Three decimals are kept, so 1.23456 comes out as 1.235.
  c.speed = 1.23456;
  setTracks({trackOf("V1", ClipType::video, {c})});
  Timeline second;
  second.id = "T2";
  second.name = "Second";
  vm().setTimelines({vm().activeTimeline(), second});
  const Json doc = timeline();
  EXPECT_EQ(text(doc["tracks"][0]["clips"][0]["speed"]), "1.235");
  ASSERT_EQ(doc["timelines"].size(), 2u);
  EXPECT_EQ(doc["timelines"][0]["active"], true);
  // Just the active timeline carries the key. The others leave it out and do not say false.
  EXPECT_FALSE(doc["timelines"][1].contains("active"));
  EXPECT_EQ(doc["timelines"][1]["name"], "Second");
}

// The steps build on each other: names, counts and the active timeline all depend on the calls
// made before them, so moving a block changes what later ones expect.
TEST_F(GetTimelineTest, TimelinesAreCreatedCopiedAndSwitchedAsUndoableSteps) {
  setTracks({trackOf("V1", ClipType::video, {clipOf("a", ClipType::video, 0, 450)}), trackOf("V2", ClipType::video),
             trackOf("A1", ClipType::audio)});
  // With one timeline left, the next one created must be called "Timeline 2".
  vm().setTimelines({vm().activeTimeline()});
  vm().renameTimeline(vm().activeTimelineId(), "Main");
  endTurn();
  // Taken as a copy while Main is active. Each creation below switches the active timeline, and
  // the full id is needed to come back to Main.
  const std::string mainId = vm().activeTimelineId();
  // Parses the answer of a call that must succeed, for more than one tool. The call's error text
  // becomes the failure message.
  auto result = [&](const char* tool, Json args) {
    ToolResult r = call(tool, std::move(args));
    EXPECT_FALSE(r.isError) << r.firstText();
    return Json::parse(r.firstText());
  };
  // The whole state is compared as text after one undo and one redo, so creating the timeline and
  // switching to it must form a single step.
  const std::string before = json();
  Json made = result("create_timeline", Json::object());
  EXPECT_EQ(made["name"], "Timeline 2");
  EXPECT_EQ(made["note"], "Empty and now active; all edit tools target it.");
  // The answer holds a shortened id, so it can be a prefix of the real one but need not equal it.
  EXPECT_TRUE(vm().activeTimelineId().starts_with(made["timelineId"].get<std::string>())) << "ids come back shortened";
  EXPECT_TRUE(vm().activeTimeline().tracks.empty());
  EXPECT_EQ(undoName(), "New Timeline");
  const std::string after = json();
  undo().undo();
  EXPECT_EQ(json(), before);
  undo().redo();
  EXPECT_EQ(json(), after);

  // Row order matters, because each copy stays in the project. After "Main copy" and "Main copy 2"
  // the renamed copy uses up no number, so the blank name, treated as no name, gives "Main copy
  // 3".
  struct Row {
    const char* what;
    Json args;
    const char* name;
  } rows[] = {{"first copy", {{"from", mainId}}, "Main copy"},
              {"second copy", {{"from", mainId}}, "Main copy 2"},
              {"renamed copy", {{"from", mainId}, {"name", "Short cut"}}, "Short cut"},
              {"blank name keeps the copy's", {{"from", mainId}, {"name", "   "}}, "Main copy 3"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Json copy = result("create_timeline", r.args);
    EXPECT_EQ(copy["name"], r.name);
    EXPECT_EQ(copy["note"], "Duplicated \"Main\" and switched to the copy. Its clip and track ids are new — re-read "
                            "get_timeline before editing.");
  }
  // Taken before the two failing calls. Neither an unknown source id nor an unknown argument may
  // leave a new timeline behind.
  const size_t count = vm().timelines().size();
  ToolResult unknown = call("create_timeline", {{"from", "nope"}});
  EXPECT_EQ(unknown.firstText(), "No timeline with id 'nope'. get_media lists the project's timelines.");
  EXPECT_TRUE(call("create_timeline", {{"fps", 30}}).isError);
  EXPECT_EQ(vm().timelines().size(), count);

  Json switched = result("set_active_timeline", {{"timelineId", mainId}});
  EXPECT_TRUE(mainId.starts_with(switched["timelineId"].get<std::string>()));
  // The id is generated and would not fit a fixed text. It is checked as a prefix above and
  // removed, so the rest can be compared whole: 450 frames from the one clip, three tracks
  // counting the two empty ones.
  switched.erase("timelineId");
  EXPECT_EQ(text(switched), R"({"active":true,"fps":30,"name":"Main","note":"Re-read get_timeline — clip and track )"
                            R"(ids from the previous timeline no longer apply.","totalFrames":450,"trackCount":3})");
  EXPECT_EQ(vm().activeTimelineId(), mainId);
  // Switching to the timeline that is already active succeeds and says so in the note. It is not
  // an error.
  EXPECT_EQ(result("set_active_timeline", {{"timelineId", mainId}})["note"], "Already the active timeline.");
  // An empty id is refused as if it were missing, rather than looked up and reported as unknown.
  EXPECT_EQ(call("set_active_timeline", {{"timelineId", ""}}).firstText(), "timelineId is required");
}

// The range is cut into equal slices and the middle of each is taken, rounded down. From 100 to
// 160 the default six slices are ten frames wide, giving 105, 115 and so on. A range of five
// frames allows just five slices, whose centres 0.5, 1.5... round down to 0 to 4.
TEST(InspectTimelineTest, FramesArePickedAtSliceCentresAndRefusedOutsideTheTimeline) {
  struct Row {
    const char* what;
    Json args;
    // Left empty in the rows that expect an error, where no frames are returned to compare.
    std::vector<int64_t> frames;
    const char* error;
  } rows[] = {
      {"nothing: frame 0", Json::object(), {0}, nullptr},
      {"six slices", {{"startFrame", 100}, {"endFrame", 160}}, {105, 115, 125, 135, 145, 155}, nullptr},
      {"limited by the span", {{"startFrame", 0}, {"endFrame", 5}}, {0, 1, 2, 3, 4}, nullptr},
      {"one frame", {{"startFrame", 10}, {"endFrame", 11}}, {10}, nullptr},
      {"at most twelve", {{"startFrame", 0}, {"endFrame", 120}, {"maxFrames", 50}}, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95, 105, 115}, nullptr},
      {"at least one", {{"startFrame", 0}, {"endFrame", 120}, {"maxFrames", -3}}, {60}, nullptr},
      {"end cut to the length", {{"startFrame", 298}, {"endFrame", 5000}}, {298, 299}, nullptr},
      {"listed, sorted, repeats kept", {{"frames", {30, 10, 10.7}}}, {10, 10, 30}, nullptr},
      {"a lone number is no list", {{"frames", 30}, {"startFrame", 7}}, {7}, nullptr},
      {"end at the start", {{"startFrame", 40}, {"endFrame", 40}}, {}, "endFrame must be greater than startFrame (40)."},
      {"start outside", {{"startFrame", 300}}, {}, "startFrame 300 out of range [0, 300)."},
      {"a string in the list", {{"frames", Json::array({10, "x"})}}, {}, "frames must be a non-empty array of integers."},
      {"an empty list", {{"frames", Json::array()}}, {}, "frames must be a non-empty array of integers."},
      {"thirteen", {{"frames", std::vector<int>(13, 1)}}, {}, "frames accepts at most 12 entries per call."},
      {"first bad entry named", {{"frames", {5, -1, 99999}}}, {}, "frame -1 out of range [0, 300)."},
  };
  // All rows use a length of 300. maxFrames is brought into 1 to 12: 50 becomes 12 slices of ten
  // frames, and -3 becomes one slice with its centre at 60. Listed frames lose their fraction, so
  // 10.7 becomes a second 10.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    try {
      EXPECT_EQ(ToolExecutor::inspectFrames(r.args, 300), r.frames);
      // Reached when nothing was thrown, so a row that names an error fails here.
      EXPECT_EQ(r.error, nullptr);
    } catch (const ToolError& e) {
      // Stops the test before the comparison below would read a null text, and prints the
      // unexpected message.
      ASSERT_NE(r.error, nullptr) << e.message;
      EXPECT_EQ(e.message, r.error);
    }
  }
  // With no frames at all even the default frame 0 lies outside the range.
  EXPECT_THROW(ToolExecutor::inspectFrames(Json::object(), 0), ToolError);
  // The longer side is brought down to 512 and the other follows: 1080 × 512 / 1920 = 288. The
  // upright case mirrors it, and 400 by 300 already fits and is not enlarged.
  for (auto [w, h, ww, hh] : {std::tuple{1920, 1080, 512.0, 288.0}, {1080, 1920, 288.0, 512.0}, {400, 300, 400.0, 300.0}}) {
    Timeline t;
    t.width = w;
    t.height = h;
    EXPECT_EQ(ToolExecutor::inspectImageLimit(t), (SizeF{ww, hh}));
  }
}

// Each frame must list what is visible at it. The tracks therefore include two things that must
// not be listed, a hidden video track and a sound, and a caption group spread over two tracks that
// must be listed once, by its group id.
TEST_F(GetTimelineTest, InspectedFramesAreLabelledJpegsWithTheClipsShown) {
  Clip title = clipOf("title", ClipType::text, 0, 100);
  title.textContent = "Hello";
  title.textStyle = TextStyle{};
  Clip c1 = clipOf("cap1", ClipType::text, 50, 50), c2 = clipOf("cap2", ClipType::text, 50, 50);
  c1.captionGroupId = c2.captionGroupId = "G";
  c1.textContent = c2.textContent = "words";
  Track hidden = trackOf("V3", ClipType::video, {clipOf("h", ClipType::video, 0, 100)});
  hidden.hidden = true;
  setTracks({trackOf("V1", ClipType::video, {title, c1}), trackOf("V2", ClipType::video, {c2}), hidden,
             trackOf("A1", ClipType::audio, {clipOf("snd", ClipType::audio, 0, 100)})});
  // Asked for as 60, 10 and answered as 10, 60. The content is one image per frame, followed by
  // one text block that describes them.
  ToolResult r = call("inspect_timeline", {{"frames", {60, 10}}});
  ASSERT_FALSE(r.isError) << r.firstText();
  ASSERT_EQ(r.content.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(r.content[i].kind, ToolResult::Block::Kind::image);
    EXPECT_EQ(r.content[i].mediaType, "image/jpeg");
    // Naming the format makes the decoder treat the data as JPEG, so the check covers the bytes
    // and not just the declared media type.
    const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(r.content[i].base64)), "JPEG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(512, 288));
    // The label band darkens the top left; the text's white shows in it.
    int darkest = 255, brightest = 0;
    for (int x = 0; x < 20; ++x)
      for (int y = 0; y < 16; ++y) {
        darkest = std::min(darkest, qGray(image.pixel(x, y)));
        brightest = std::max(brightest, qGray(image.pixel(x, y)));
      }
    EXPECT_LT(darkest, 40);
    EXPECT_GT(brightest, 180);
  }
  const Json meta = Json::parse(r.content[2].text);
  // At frame 10 the title stands alone. At 60 both captions are showing and appear as the single
  // entry G.
  EXPECT_EQ(text(meta), R"({"fps":30,"frames":[{"clips":["title"],"frame":10},{"clips":["title","G"],"frame":60}],)"
                        R"("height":288,"totalFrames":100,"width":512})");
  // The range is half open, so the length itself, 100, is already outside.
  EXPECT_EQ(call("inspect_timeline", {{"startFrame", 100}}).firstText(), "startFrame 100 out of range [0, 100).");
}

// A clip whose file name is not UTF-8 is drawn from its own bytes and
// listed in its frame.
TEST_F(GetTimelineTest, AClipWhoseFileNameIsNotUtf8IsDrawnInItsFrame) {
  // Removes the directory with both videos when the test ends, whichever way it ends.
  QTemporaryDir dir;
  const std::string plain = dir.path().toStdString() + "/red.mp4";
  // Two seconds of plain red at 30 frames per second. This is an ASSERT because nothing below
  // means anything without the file.
  ASSERT_EQ(testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                              "color=red:s=320x180:r=30:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain})
                .status,
            0);
  // In UTF-8, e9 must be followed by continuation bytes and "-" is none, while ff and fe occur in
  // no valid text. The video is made under a plain name first and copied, so the odd name matters
  // just to the code being tested.
  const std::string odd = dir.path().toStdString() + "/caf\xe9-\xff\xfe.mp4";
  std::filesystem::copy_file(plain, odd);
  MediaManifest manifest = vm().mediaManifest();
  MediaManifestEntry e;
  e.id = "ODD";
  e.name = filename::textOf("caf\xe9-\xff\xfe");
  e.type = ClipType::video;
  // The path is stored as raw bytes, while the name above goes through textOf. A path rebuilt from
  // the readable name could not find the file again.
  e.source = MediaSource::external(odd);
  e.duration = 2;
  manifest.entries.push_back(e);
  vm().setMediaManifest(manifest);
  std::vector<MediaAssetRef> assets = vm().mediaAssets();
  // The same id has to be in both the manifest and the asset list. The asset gets the path as a
  // file URL built from the raw bytes.
  assets.push_back(std::make_shared<MediaAsset>("ODD", filename::fileUrl(odd), ClipType::video, e.name, 2.0));
  vm().setMediaAssets(assets);
  Clip clip = clipOf("o", ClipType::video, 0, 60);
  clip.mediaRef = "ODD";
  setTracks({trackOf("V1", ClipType::video, {clip})});
  const ToolResult r = call("inspect_timeline", {{"frames", {30}}});
  ASSERT_FALSE(r.isError) << r.firstText();
  ASSERT_EQ(r.content.size(), 2u);
  EXPECT_EQ(Json::parse(r.content[1].text)["frames"][0]["clips"], Json::array({"o"}));
  const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(r.content[0].base64)), "JPEG");
  // The centre is clear of the label in the top left corner. The limits are loose because video
  // and JPEG compression both shift the colour a little, and the low green value rules out a white
  // or grey picture.
  const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
  EXPECT_GT(qRed(centre), 200);
  EXPECT_LT(qGreen(centre), 60);
}

// Follows a grade in each direction: state to effect stages, stages back to state, stages to the
// colour object, and the object back to state. Values that change nothing and malformed input are
// tried on the way.
TEST(ColorGradeTest, StatesWriteCanonicalStagesAndReadBack) {
  // The id is removed so that the text depends on type, parameters and the enabled flag alone.
  auto effectText = [](const std::vector<Effect>& effects) {
    Json list = Json::array();
    for (const Effect& e : effects) {
      Json j = toJson(e);
      j.erase("id");
      list.push_back(j);
    }
    return text(list);
  };
  GradeState tint;
  // Tint shares its stage with temperature, so setting just the tint also writes the neutral
  // temperature, 6500.
  tint.tint = 20;
  GradeState lift;
  // Hue and amount are an angle and a length, stored as x and y: 0.2 × cos 180° = -0.2 and 0.2 ×
  // sin 180° = 0. The exact comparisons below hold because the tiny remainder of the sine is
  // rounded off.
  lift.shadowsHue = 180;
  lift.shadowsAmount = 0.2;
  GradeState exposure;
  // Exactly half of the last kept decimal. It goes to -0.001 and not to 0, which would lose the
  // stage.
  exposure.exposure = -0.0005;
  GradeState identity;
  identity.curve = GradeCurve{{{0, 0}, {1, 1}}, {}, {}, {}};
  // 0.50005 is within tolerance of the neutral 0.5, so the hue curve counts as flat and writes no
  // stage.
  identity.hueCurves = HueCurves{{{0.5, 0.50005}}, {}, {}};
  struct Row {
    const char* what;
    GradeState state;
    const char* stack;
  } rows[] = {
      {"empty", GradeState{}, "[]"},
      {"lone tint", tint,
       R"([{"enabled":true,"params":{"temperature":{"value":6500},"tint":{"value":20}},"type":"color.temperature"}])"},
      {"rounded away from zero", exposure, R"([{"enabled":true,"params":{"ev":{"value":-0.001}},"type":"color.exposure"}])"},
      {"neutral curves write nothing", identity, "[]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(effectText(r.state.buildStack()), r.stack);
  }

  const std::vector<Effect> wheels = lift.buildStack();
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].params.at("lift_x").value, -0.2);
  EXPECT_EQ(wheels[0].params.at("lift_y").value, 0.0);
  // One stage holds the wheels for all ranges, so the untouched ones are written with their
  // neutral values, here a gamma of 1.
  EXPECT_EQ(wheels[0].params.at("gamma_m").value, 1.0);
  const GradeState back = GradeState::fromEffects(wheels);
  // Compared with a tolerance, because hue and amount are worked out again from x and y.
  EXPECT_NEAR(*back.shadowsHue, 180, 1e-9);
  EXPECT_NEAR(*back.shadowsAmount, 0.2, 1e-12);
  // Untouched mids have no offset and so no direction. The hue is absent rather than 0, which
  // would be a real angle.
  EXPECT_FALSE(back.midsHue);
  EXPECT_EQ(text(*ToolExecutor::colorObject(wheels)), R"({"shadowsAmount":0.2,"shadowsHue":180})");

  // Reading: a later stage wins, disabled ones count, bad curve texts and
  // a LUT without a path read as absent.
  Effect off = Effect::make("color.exposure", {{"ev", 1}});
  off.enabled = false;
  Effect badCurve;
  badCurve.type = "color.curves";
  badCurve.params["curve"].string = "{\"master\":[]}";
  Effect lut = Effect::make("color.lut", {{"intensity", 0.4}});
  const GradeState read = GradeState::fromEffects(std::vector<Effect>{Effect::make("color.exposure", {{"ev", 0.5}}), off, badCurve, lut});
  // The disabled stage comes second with an exposure of 1, and it replaces the 0.5 of the enabled
  // one before it.
  EXPECT_EQ(read.exposure, 1.0);
  EXPECT_FALSE(read.curve);
  EXPECT_FALSE(read.lutPath);
  // The intensity is read even though the LUT has no path.
  EXPECT_EQ(read.lutIntensity, 0.4);
  // With no colour stage among the effects there is no object at all, which differs from an empty
  // one.
  EXPECT_FALSE(ToolExecutor::colorObject(std::vector<Effect>{Effect::make("blur.gaussian", {})}));
  // A stage that is present is reported even at its neutral values. Clip rows, by contrast, leave
  // their defaults out.
  EXPECT_EQ(text(*ToolExecutor::colorObject(std::vector<Effect>{Effect::make("color.temperature", {{"temperature", 6500}, {"tint", 0}})})),
            R"({"temperature":6500,"tint":0})");

  // The object read back.
  const GradeState parsed = GradeState::fromColorObject(Json::parse(
      R"({"exposure":"high","masterCurve":[[0,0],[0.5],[1,1,9]],"hueCurvesRaw":{"hueVsSat":[[0.1,0.50001]]},"lut":{"strength":0.5}})"));
  // Text where a number belongs makes the field absent and raises no error.
  EXPECT_FALSE(parsed.exposure);
  ASSERT_TRUE(parsed.curve);
  // Points are judged one by one: [0.5] is dropped for want of a second number, and [1,1,9] keeps
  // its first two.
  EXPECT_EQ(parsed.curve->master, (std::vector<CurvePoint>{{0, 0}, {1, 1}}));
  EXPECT_TRUE(parsed.curve->red.empty());
  EXPECT_FALSE(parsed.hueCurves);
  EXPECT_FALSE(parsed.lutPath);
  EXPECT_TRUE(parsed.buildStack().empty()) << "an identity master writes no stage, nor a LUT without a path";
}

}  // namespace
}  // namespace tremvalo::test

namespace tremvalo::test {
namespace {

// Every kind of row on one timeline: plain and keyframed clips, linked
// sound (equal, shifted, trimmed, faded, keyframed, with effects), graded
// and blurred pictures, styled and animated captions with word timings, a
// caption whose look differs, odd numbers, and track flags.
std::vector<Track> variedTracks() {
  std::vector<Clip> pictures, sounds, captions, overlay;
  for (int i = 0; i < 12; ++i) {
    Clip v = clipOf("v" + std::to_string(i), ClipType::video, i * 100, 90);
    v.trimStartFrame = i * 3;
    Clip a = clipOf("a" + std::to_string(i), ClipType::audio, i * 100, 90);
    a.trimStartFrame = v.trimStartFrame;
    // Even numbers are linked to their sound and odd ones are not. The cases that alter sound
    // within a linked pair therefore have even numbers.
    if (i % 2 == 0) v.linkGroupId = a.linkGroupId = "L" + std::to_string(i);
    switch (i) {
      case 1: v.speed = 1.23456; a.speed = 2; break;
      case 2: a.startFrame += 5; a.trimEndFrame = 4; a.volume = 0.4567; break;
      case 4: a.fadeInFrames = 12; a.fadeOutInterpolation = Interpolation::smooth; break;
      case 6: a.volumeTrack = track<double>({{0, -6}, {30, 0, Interpolation::linear}}); break;
      case 8: a.effects = {Effect::make("audio.denoise", {{"amount", 0.6}})}; v.opacity = 0.3333333; break;
      case 10:
        v.effects = {Effect::make("color.exposure", {{"ev", 0.25}}), Effect::make("blur.gaussian", {{"radius", 4}})};
        break;
      case 3: v.positionTrack = track<AnimPair>({{0, {0.1, 0.2}}, {40, {0.3, 0.2}, Interpolation::hold}}); break;
      case 5: {
        BlurRegion r;
        r.id = "r5";
        r.startOffset = 3;
        v.blurRegions = {r};
        break;
      }
      case 7: v.transform.centerX = 0.25; v.transform.flipHorizontal = true; v.crop.top = 0.1; break;
      case 9: v.sourceClipType = ClipType::image; v.blendMode = BlendMode::multiply; v.fadeOutFrames = 8; break;
      // JSON has no number for NaN, so this clip makes both ways of building a row agree on a
      // value that can't be written as it is.
      case 11: v.multicamGroupId = "M1"; v.speed = std::nan(""); break;
    }
    pictures.push_back(v);
    sounds.push_back(a);
  }
  Clip unlinked = clipOf("a-late", ClipType::audio, 2000, 40);
  // A link group with a single member: there is no picture to fold this sound into.
  unlinked.linkGroupId = "solo";
  sounds.push_back(unlinked);
  for (int i = 0; i < 6; ++i) {
    Clip c = clipOf("c" + std::to_string(i), ClipType::text, 50 + i * 60, 45);
    c.mediaRef.clear();
    // The first five captions form one group and the last stands alone in a second, so groups of
    // differing size share a track.
    c.captionGroupId = i < 5 ? "G1" : "G2";
    // Quotes, a slash and a letter outside ASCII make differences in escaping show up in the byte
    // comparison.
    c.textContent = "line " + std::to_string(i) + " \"quoted\" / ї";
    c.textStyle = TextStyle{};
    c.textStyle->fontSize = 64;
    c.textStyle->color = {1, 0.5, 0.25, 1};
    c.transform.width = 0.8;
    c.transform.centerY = 0.85;
    c.wordTimings = std::vector<WordTiming>{{"line", 0, 10}, {std::to_string(i), 10, 20}};
    // Caption 2 differs from the group in style and caption 3 in animation, while the other three
    // of G1 agree and set the shared look.
    if (i == 2) c.textStyle->isItalic = true;
    if (i == 3) {
      c.textAnimation = TextAnimation{};
      c.textAnimation->preset = TextAnimation::Preset::wordPop;
    }
    captions.push_back(c);
  }
  Clip title = clipOf("t", ClipType::text, 10, 30);
  title.textContent = "Title";
  title.textStyle = TextStyle{};
  title.trimStartFrame = 5;
  overlay.push_back(title);
  Clip still = clipOf("s", ClipType::image, 400, 20);
  still.scaleTrack = track<AnimPair>({{0, {1, 1}}});
  overlay.push_back(still);

  Track cap = trackOf("T1", ClipType::text, captions);
  Track top = trackOf("V2", ClipType::video, overlay);
  top.role = TrackRole::overlay;
  top.hidden = true;
  Track pic = trackOf("V1", ClipType::video, pictures);
  pic.syncLocked = false;
  Track snd = trackOf("A1", ClipType::audio, sounds);
  snd.muted = true;
  return {cap, top, pic, snd, trackOf("A2", ClipType::audio)};
}

// get_timeline writes its rows from the clips; change reports shape the
// encoded clips. Both must give the same rows, and the document the bytes
// one sorted, rounded write of it would give.
TEST_F(GetTimelineTest, TheDocumentWrittenFromTheModelMatchesTheEncodedTimelinePath) {
  setTracks(variedTracks());
  Timeline second;
  second.id = "T2";
  second.name = "Second";
  vm().setTimelines({vm().activeTimeline(), second});
  // The calls cover no arguments, caption detail, a closed window and an open-ended window with
  // detail, since each changes which rows are written.
  const Json argsTable[] = {Json::object(), Json{{"captionDetail", true}}, Json{{"startFrame", 120}, {"endFrame", 480}},
                            Json{{"startFrame", 300}, {"captionDetail", true}}};
  for (const Json& args : argsTable) {
    SCOPED_TRACE(args.dump());
    const ToolResult direct = call("get_timeline", args);
    ASSERT_FALSE(direct.isError) << direct.firstText();
    // The expected document starts from the answer itself and has just its tracks replaced. The
    // tracks are thus checked for content, and the remaining fields for key order and rounding.
    Json expected = Json::parse(direct.firstText());
    expected["tracks"] = ToolExecutor::compactTracks(toJson(vm().activeTimeline())["tracks"], vm(),
                                                     ToolExecutor::frameWindow(args), args.value("captionDetail", false));
    EXPECT_EQ(direct.firstText(), text(roundJSONFloatingPointNumbers(expected, 3)));
  }
}

// A change report shapes a clip that stands alone from the clip itself and
// a linked one through the tracks it shapes; either way its row is the
// whole timeline's row of that clip.
TEST_F(GetTimelineTest, ChangeReportRowsMatchTheWholeTimelinesRows) {
  std::vector<Track> tracks = variedTracks();
  // Picture 9 has an odd number and so no link, which sends it down the path that shapes a clip
  // from the clip itself, this time with a grade.
  tracks[2].clips[9].effects = {Effect::make("color.exposure", {{"ev", -0.5}})};  // graded, unlinked
  setTracks(tracks);
  const Timeline& active = vm().activeTimeline();
  const Json rows = ToolExecutor::compactTracks(toJson(active)["tracks"], vm(), std::nullopt, true, false);
  size_t compared = 0;
  for (size_t ti = 0; ti < active.tracks.size(); ++ti) {
    // Falls back to an empty list, since a track whose rows are all folded or grouped may have no
    // clips key.
    const Json listed = rows[ti].value("clips", Json::array());
    for (size_t ci = 0; ci < active.tracks[ti].clips.size(); ++ci) {
      const std::string& id = active.tracks[ti].clips[ci].id;
      const Json* expected = nullptr;
      for (const Json& row : listed)
        if (row.value("id", "") == id) expected = &row;
      if (!expected) continue;  // folded into its picture's row, or a caption group member
      SCOPED_TRACE(id);
      Json withTrack = *expected;
      // A change report row names its track, while in the whole timeline the row already sits
      // inside one. The index is added here so that the two can be equal.
      withTrack["track"] = static_cast<int64_t>(ti);
      const Json shaped = ToolExecutor::readShapedClips(vm(), {{id, ToolExecutor::ClipAt{ti, ci}}});
      ASSERT_EQ(shaped.size(), 1u);
      EXPECT_EQ(text(roundJSONFloatingPointNumbers(shaped[0], 3)), text(roundJSONFloatingPointNumbers(withTrack, 3)));
      ++compared;
    }
  }
  // Guards against a loop that skips everything and passes. Twelve pictures, two overlay clips and
  // seven sounds outside the linked pairs make 21, the smallest count accepted.
  EXPECT_GT(compared, 20u);
}

}  // namespace
}  // namespace tremvalo::test
