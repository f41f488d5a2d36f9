// The multicam tools and set_project_settings on a real session: every
// refusal before anything changes, creation, switches and settings as
// one named step each, undone and redone exactly.
#include <gtest/gtest.h>

#include "ExecutorFixture.h"

namespace tremvalo::test {
namespace {

// Runs the multicam and project settings tools against a session with an empty timeline and four
// assets that differ in kind and sound. Refused calls go through refusal(), which compares the
// session's JSON from before and after and returns the message. Successful calls are undone and
// redone, with the JSON compared at each end, so a step that restores too little or too much shows
// up. Tests that need a group call created() first and use the id it returns.
class MulticamToolTest : public ExecutorTest {
 protected:
  MulticamToolTest() {
    setTracks({});
    // Each asset lets a different rule fail: cam is video without sound, talk is video with sound,
    // mic is sound alone, and img is neither video nor sound.
    asset("cam", ClipType::video, 20);
    asset("talk", ClipType::video, 20, true);
    asset("mic", ClipType::audio, 20);
    asset("img", ClipType::image, 0);
    endTurn();
  }
  // By default a member is pinned at offset 0. Passing std::nullopt leaves offsetSeconds out of
  // the request altogether.
  static Json member(const std::string& ref, const std::string& kind, std::optional<double> offset = 0.0) {
    Json m{{"mediaRef", ref}, {"kind", kind}};
    if (offset) m["offsetSeconds"] = *offset;
    return m;
  }
  // The comparison sits in this helper, so each expected message also proves that its call left
  // the session's JSON alone.
  std::string refusal(const std::string& tool, Json args) {
    const std::string before = json();
    ToolResult r = call(tool, std::move(args));
    EXPECT_TRUE(r.isError) << r.firstText();
    EXPECT_EQ(json(), before) << "a refusal changes nothing";
    return r.firstText();
  }
  // Creates "cam" (angle) and "talk" (both, the master) with pinned offsets.
  std::string created() {
    // Host is offset by 2 seconds against Wide. As the member with sound it becomes the master
    // without being named as such.
    Json wide = member("cam", "angle"), host = member("talk", "both", 2.0);
    wide["angleLabel"] = "Wide";
    host["angleLabel"] = "Host";
    ToolResult r = call("manage_multicam", {{"create", {{"name", "Stage"}, {"members", {wide, host}}}}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(vm().multicamGroups().size(), 1u);
    // Gives an empty id when no group was made, so the caller can stop there instead of reading
    // past the end of the list.
    return vm().multicamGroups().empty() ? std::string() : vm().multicamGroups()[0].id;
  }
};

TEST_F(MulticamToolTest, CreationRefusesBadMembersAndMastersBeforeAnyChange) {
  // Messages count members from 0. An entry that is not an object does not count towards the two
  // required. In the silent mic row cam is also listed twice, yet its lack of sound is what gets
  // reported. An explicit master may fail in two ways: by matching no member, or by matching one
  // whose role is angle.
  struct Row {
    const char* what;
    Json create;
    const char* message;
  } rows[] = {
      {"one member", {{"members", {member("cam", "angle")}}}, "create.members requires at least two entries (cameras and mics)."},
      {"a string member", {{"members", Json::array({member("cam", "angle"), "mic"})}},
       "create.members requires at least two entries (cameras and mics)."},
      {"no kind", {{"members", {Json{{"mediaRef", "cam"}}, member("mic", "mic")}}}, "Missing required argument: kind"},
      {"bad kind", {{"members", {member("cam", "camera"), member("mic", "mic")}}},
       "create.members[0]: kind must be angle, mic, or both."},
      {"unknown media", {{"members", {member("cam", "angle"), member("nope", "mic")}}},
       "create.members[1] member not found: nope"},
      {"image angle", {{"members", {member("img", "angle"), member("mic", "mic")}}},
       "create.members[0]: angle members must be video."},
      {"silent mic", {{"members", {member("cam", "angle"), member("cam", "mic")}}}, "create.members[1]: mic members need audio."},
      {"silent both", {{"members", {member("cam", "both"), member("mic", "mic")}}},
       "create.members[0]: 'both' members must be video with audio."},
      {"duplicate", {{"members", {member("talk", "angle"), member("talk", "mic")}}},
       "create.members[1]: duplicate mediaRef talk"},
      {"no master", {{"members", {member("cam", "angle"), member("talk", "angle")}}},
       "No mic member to sync against — mark one member as mic/both, or pin offsets explicitly."},
      {"master matches nothing", {{"members", {member("cam", "angle"), member("mic", "mic")}}, {"master", "X"}},
       "master 'X' doesn't match a member's angleLabel or mediaRef."},
      {"master is an angle", {{"members", {member("cam", "angle"), member("mic", "mic")}}, {"master", "cam"}},
       "master 'cam' is an angle — its audio is scratch. Pick a mic/both member."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(refusal("manage_multicam", {{"create", r.create}}), r.message);
  }
  EXPECT_EQ(refusal("manage_multicam", Json::object()), "Pass create or ungroup.");
  EXPECT_EQ(refusal("manage_multicam", {{"create", 1}}), "manage_multicam.create must be an object.");
  // An object without an id is a different mistake from passing neither action, and gets its own
  // message.
  EXPECT_EQ(refusal("manage_multicam", {{"ungroup", Json::object()}}), "groupId is required.");

  using Spec = EditorViewModel::MulticamMemberSpec;
  using Kind = MulticamSource::MemberKind;
  // The master rule is tried directly on member lists here, without creating a group. The first
  // member has no label, and none has an offset.
  const std::vector<Spec> specs = {{"cam", Kind::angle, std::nullopt, std::nullopt},
                                   {"talk", Kind::both, std::string("Host"), std::nullopt},
                                   {"mic", Kind::mic, std::string("Lav"), std::nullopt}};
  // With no master named, a pure mic is preferred over a member that is both, even when the latter
  // comes first. Without a mic, the one that is both is taken.
  EXPECT_EQ(ToolExecutor::resolveMasterRef(std::nullopt, specs, vm()), "mic");
  EXPECT_EQ(ToolExecutor::resolveMasterRef(std::nullopt, {specs[0], specs[1]}, vm()), "talk");
  EXPECT_EQ(ToolExecutor::resolveMasterRef(std::string("lav"), specs, vm()), "mic") << "labels match in any case";
}

TEST_F(MulticamToolTest, CreateSwitchReadAndUngroupAreNamedStepsThatUndoExactly) {
  const std::string before = json();
  const std::string id = created();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(undoName(), "Create Multicam (Agent)");
  const std::string after = json();
  // Undo must bring back the exact JSON from before creation, and redo the exact JSON after it,
  // including the ids that were made.
  undo().undo();
  EXPECT_EQ(json(), before);
  undo().redo();
  EXPECT_EQ(json(), after);
  checkAll();

  const Json read = Json::parse(call("get_multicam", {{"groupId", id}}).firstText());
  EXPECT_EQ(read["name"], "Stage");
  ASSERT_EQ(read["members"].size(), 2u);
  // Members are read back in the order they were passed, so index 1 is talk.
  EXPECT_EQ(read["members"][1]["master"], true);
  EXPECT_EQ(read["members"][1]["pinned"], true);
  EXPECT_FALSE(read["members"][0].contains("unsynced")) << "pinned members are synced";
  EXPECT_FALSE(read["program"].empty());

  // These are checked against a real group, so the entry itself is the one thing wrong. Ranges
  // leave out their end frame, which makes 100 to 100 empty. A full-frame switch takes angle and a
  // split screen takes layout with angles; mixing them, or asking for "full" as a layout, is
  // refused.
  struct Row {
    const char* what;
    Json entry;
    const char* message;
  } rows[] = {
      {"empty range", {{"range", {100, 100}}, {"angle", "Wide"}}, "entries[0]: range must be [startFrame, endFrame) with start < end."},
      {"angle and layout", {{"range", {0, 10}}, {"layout", "grid_2x2"}, {"angle", "cam"}, {"angles", {"cam"}}},
       "entries[0]: pass angle for a full-frame switch OR layout + angles, not both."},
      {"full as a layout", {{"range", {0, 10}}, {"layout", "full"}, {"angles", {"cam"}}},
       "entries[0]: unknown layout 'full'. Valid: side_by_side, top_bottom, pip_bottom_right, pip_bottom_left, "
       "pip_top_right, pip_top_left, grid_2x2, main_sidebar, three_up. For full frame, pass angle instead."},
      {"layout without angles", {{"range", {0, 10}}, {"layout", "grid_2x2"}, {"angles", Json::array()}},
       "entries[0]: layout needs angles — angleLabels in slot order (top_left, top_right, bottom_left, bottom_right); "
       "fewer than slots leaves cells empty."},
      {"no angle", {{"range", {0, 10}}}, "Missing required argument: angle"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(refusal("change_cam", {{"groupId", id}, {"entries", {r.entry}}}), r.message);
  }
  // The entries list is empty too, but the clip is looked up first and decides the message.
  EXPECT_EQ(refusal("change_cam", {{"clipId", "nope"}, {"entries", Json::array()}}),
            "Clip 'nope' is not part of a multicam group.");
  EXPECT_EQ(refusal("get_multicam", {{"groupId", id}, {"startFrame", 200}, {"endFrame", 100}}),
            "Invalid window [200, 100): startFrame must be less than endFrame");

  // Taken after the refusals, so undo is compared with the state directly before the switch.
  const std::string beforeSwitch = json();
  // The angle is given in lower case and the start frame as a fraction; neither is refused.
  ToolResult switched = call("change_cam", {{"groupId", id}, {"entries", {{{"range", {120.9, 240}}, {"angle", "host"}}}}});
  ASSERT_FALSE(switched.isError) << switched.firstText();
  const Json out = Json::parse(switched.firstText());
  EXPECT_EQ(out["switched"], 1);
  // The program shows the label as the group stores it, so it is compared with the one
  // get_multicam returned and not with the text of the request.
  EXPECT_EQ(out["program"][0][0], read["members"][1]["angleLabel"]) << out.dump();
  // A full-frame switch lays no clips over the program, and the field is then absent instead of
  // empty.
  EXPECT_FALSE(out.contains("overlayClipIds"));
  EXPECT_EQ(undoName(), "Switch Angle (Agent)");
  const std::string afterSwitch = json();
  undo().undo();
  EXPECT_EQ(json(), beforeSwitch);
  undo().redo();
  EXPECT_EQ(json(), afterSwitch);

  ToolResult ungrouped = call("manage_multicam", {{"ungroup", {{"groupId", id}}}});
  ASSERT_FALSE(ungrouped.isError) << ungrouped.firstText();
  EXPECT_EQ(undoName(), "Ungroup Multicam (Agent)");
  // After ungrouping, the old id must be unknown to the tools.
  EXPECT_EQ(refusal("get_multicam", {{"groupId", id}}),
            "No multicam group '" + id + "'. get_timeline lists multicamGroups.");
}

TEST_F(MulticamToolTest, ProjectSettingsWorkOutTheCanvasAndNameTheStep) {
  // The start at frame 30 is one second in at 30 fps, which makes the effect of a new frame rate
  // easy to read off at the end.
  setTracks({trackOf("V1", ClipType::video, {clipOf("a", ClipType::video, 30, 60)})});
  vm().applyTimelineSettings(30, 1920, 1080);
  endTurn();
  // Results are compared as raw text, so optional fields must be absent when they do not apply.
  // Odd sides are kept for the timeline, and the answer adds the even size a video export will
  // have: 853x481 becomes 852x480. When quality comes with a size, the size is ignored and the
  // current 16:9 shape is scaled, giving 3840x2160.
  struct Row {
    const char* what;
    Json args;
    const char* result;
  } rows[] = {
      {"same values", {{"fps", 30}}, R"({"changed":[],"fps":30,"note":"Settings already matched.","resolution":"1920x1080"})"},
      {"a size", {{"width", 1280}, {"height", 720}}, R"({"changed":["resolution"],"fps":30,"resolution":"1280x720"})"},
      {"odd sides",
       {{"width", 853}, {"height", 481}},
       R"x({"changed":["resolution"],"fps":30,"resolution":"853x481","videoExportResolution":"852x480 (video is encoded with even sides only)"})x"},
      {"aspect with quality", {{"aspectRatio", "2.4:1"}, {"quality", "720p"}}, R"({"changed":["resolution"],"fps":30,"resolution":"1706x720"})"},
      {"quality ignores a size", {{"quality", "4K"}, {"width", 100}, {"height", 100}}, R"({"changed":["resolution"],"fps":30,"resolution":"3840x2160"})"},
      {"frame rate",
       {{"fps", 25}},
       R"({"changed":["fps"],"fps":25,"note":"Clip frames rescaled to 25fps — re-read get_timeline before frame-based edits.","resolution":"1920x1080"})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row ends with its change redone, so the settings are put back before the next one
    // starts.
    vm().applyTimelineSettings(30, 1920, 1080);
    endTurn();
    const std::string before = json();
    ToolResult got = call("set_project_settings", r.args);
    EXPECT_EQ(got.firstText(), r.result);
    // This also holds for the row whose values already matched: a step with this name is still on
    // top of the history.
    EXPECT_EQ(undoName(), "Set Project Settings (Agent)");
    const std::string after = json();
    undo().undo();
    EXPECT_EQ(json(), before);
    undo().redo();
    EXPECT_EQ(json(), after);
  }
  // Follows from the last row: frame 30 at 30 fps is one second, which is frame 25 at 25 fps. A
  // row added after it would reset the rate and move the clip back.
  EXPECT_EQ(clip("a").startFrame, 25) << "frames rescaled by the session";

  // The frame rates 0 and 121 lie just outside the allowed range of 1 to 120. Quality names are
  // matched with their exact case, so 2k is not 2K. Unlike quality, an aspect ratio together with
  // a width is a conflict and is refused.
  struct Refusal {
    Json args;
    const char* message;
  } refusals[] = {
      {Json::object(), "Provide at least one of: fps, width, height, aspectRatio, quality"},
      {{{"aspectRatio", "16:9"}, {"width", 1920}}, "'aspectRatio' and explicit 'width'/'height' are mutually exclusive"},
      {{{"fps", 0}}, "fps must be between 1 and 120 (got 0)"},
      {{{"fps", 121}}, "fps must be between 1 and 120 (got 121)"},
      {{{"aspectRatio", "16x9"}}, "Unknown aspectRatio '16x9'. Use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14"},
      {{{"quality", "2k"}}, "Unknown quality '2k'. Use one of: 720p, 1080p, 2K, 4K"},
      {{{"width", 0}, {"height", 720}}, "Resolution must have positive width and height"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(refusal("set_project_settings", r.args), r.message);
  }
}

TEST_F(MulticamToolTest, PlacedVideoSettlesAFreshCanvasAndWarnsAboutItsFrameRate) {
  Timeline fresh;
  fresh.id = "fresh";
  fresh.fps = 30;
  fresh.width = 1920;
  fresh.height = 1080;
  vm().setTimelines({fresh});
  vm().activateTimeline("fresh");
  MediaAssetRef uhd = asset("uhd", ClipType::video, 10);
  // The asset is shared with the session, so setting its size and rate here, and again in the loop
  // below, changes what the tool sees.
  uhd->setSourceWidth(3840);
  uhd->setSourceHeight(2160);
  uhd->setSourceFPS(25);
  MediaAssetRef song = asset("song", ClipType::audio, 10);
  // The song comes first in the list but has no picture, so the canvas follows the video behind
  // it.
  EXPECT_EQ(ToolExecutor::applySettingsIfNeededForAgent(vm(), {song, uhd}),
            "Set timeline to 3840×2160 to match clip. Clip is 25fps but project is 30fps; clips placed at 30fps and "
            "frame counts are interpreted at 30fps. To conform, call set_project_settings then re-read get_timeline.");
  // The size is adopted but the frame rate is not; a mismatch is just reported.
  EXPECT_EQ(vm().activeTimeline().fps, 30);
  // The canvas already has the video's size by now, so any text can only be about the rate. 29.97
  // passes as 30 and gives no text at all, while 23.976 is too far off and warns.
  for (auto [rate, warns] : {std::pair{29.97, false}, std::pair{23.976, true}}) {
    uhd->setSourceFPS(rate);
    const std::optional<std::string> text = ToolExecutor::applySettingsIfNeededForAgent(vm(), {uhd});
    EXPECT_EQ(text.has_value(), warns) << rate;
  }
}

}  // namespace
}  // namespace tremvalo::test
