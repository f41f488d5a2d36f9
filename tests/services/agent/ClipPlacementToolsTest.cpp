// add_clips, insert_clips, move_clips and remove_clips called by name with
// JSON arguments through the executor on a real session.
#include "services/agent/ClipToolsFixture.h"

namespace tremvalo::test {
namespace {

class PlacementToolsTest : public ClipToolsTest {
 protected:
  PlacementToolsTest() {
    vm().mutateActiveTimeline([](Timeline& t) { t.settingsConfigured = true; });
    setTracks({trackOf("V1", ClipType::video), trackOf("V2", ClipType::video), trackOf("A1", ClipType::audio)});
    asset("vid4", ClipType::video, 4);
    asset("vid5", ClipType::video, 5);
    asset("vid10", ClipType::video, 10);
    asset("talk", ClipType::video, 10, true);
    asset("song", ClipType::audio, 10);
    asset("still", ClipType::image, 0);
    endTurn();
  }
  static Json entry(const std::string& ref, int64_t start, Json more = Json::object()) {
    Json e = {{"mediaRef", ref}, {"startFrame", start}};
    for (auto& [k, v] : more.items()) e[k] = v;
    return e;
  }
  static Json entries(std::initializer_list<Json> list) { return Json{{"entries", arrayOf(list)}}; }
  static Json arrayOf(std::initializer_list<Json> list) {
    Json out = Json::array();
    for (const Json& v : list) out.push_back(v);
    return out;
  }
};

TEST_F(PlacementToolsTest, AddClipsRefusesBeforeAnyChange) {
  const Json t0 = {{"trackIndex", 0}};
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {entries({}), "Missing or empty 'entries' array"},
      {entries({entry("vid10", 0, t0), entry("vid10", 40)}),
       "Mixed trackIndex: 1 of 2 entries omitted trackIndex. Either set it on every entry or omit it on every entry "
       "(to auto-create shared tracks)."},
      // The key pass covers every entry before any asset is looked up.
      {entries({entry("missing", 0, t0), entry("vid10", 0, t0), entry("vid10", 0, {{"trackIndex", 0}, {"x", 1}})}),
       "entries[2]: unknown field(s) 'x'. Allowed: endFrame, mediaRef, source, startFrame, trackIndex."},
      {entries({entry("missing", 0, t0)}), "entries[0]: media asset or timeline not found: missing"},
      {entries({entry("song", 0, t0)}), "entries[0]: asset type audio is not compatible with video track at index 0"},
      {entries({entry("vid10", 0, {{"trackIndex", 5}})}), "entries[0]: track index 5 out of range (0..2)"},
      {entries({entry("vid10", -3, t0)}), "entries[0]: startFrame must be >= 0 (got -3)"},
      {entries({entry("vid10", 10, {{"trackIndex", 0}, {"endFrame", 10}})}),
       "entries[0]: endFrame (10) must be greater than startFrame (10)"},
      {entries({entry("vid10", 0, {{"trackIndex", 0}, {"endFrame", 10}, {"source", {1, 2}}})}),
       "entries[0]: set source OR endFrame, not both — source picks a span of the asset, endFrame an exact timeline "
       "length."},
      {entries({entry("still", 0, {{"trackIndex", 0}, {"source", {2, 1}}})}),
       "entries[0]: source end (1.0) must be greater than start (2.0)."},
      {entries({entry("vid5", 0, {{"trackIndex", 0}, {"source", {6, 8}}})}),
       "entries[0]: source end (8.0) must be greater than start (6.0); source is 5.0s."},
      {entries({entry("vid5", 0, {{"trackIndex", 0}, {"source", {1}}})}),
       "entries[0]: source must be [startSeconds, endSeconds] (got 1 element)"},
      {entries({entry("vid5", 0, {{"trackIndex", 0}, {"source", {1, 2, 3}}})}),
       "entries[0]: source must be [startSeconds, endSeconds] (got 3 elements)"},
      {entries({entry("vid10", 0, {{"trackIndex", 0}, {"endFrame", 400}})}),
       "entries[0]: endFrame spans 400 frames but the source is only 300."},
      {entries({entry("still", 0, t0)}),
       "entries[0]: endFrame is required for this asset — its source length is unknown."},
      {entries({entry("still", 0, {{"trackIndex", 0}, {"source", {1e300, 2e300}}})}),
       "entries[0]: source span is out of range (1e+300s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("add_clips", c.args, c.message);
  }
}

TEST_F(PlacementToolsTest, AddClipsResolvesSourceSpans) {
  struct Case {
    const char* ref;
    Json source;
    int64_t trimStart;
    int64_t duration;
  } cases[] = {
      {"vid4", {3, 10}, 90, 30},  // the end clamps to the asset's 4 s
      {"vid4", {-1, 2}, 0, 60},
      {"vid4", {1.0, 1.01}, 30, 1},
      {"still", {0, 2.5}, 0, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    setTracks({trackOf("V1", ClipType::video)});
    endTurn();
    expectStep("add_clips", entries({entry(c.ref, 12, {{"trackIndex", 0}, {"source", c.source}})}),
               "Add Clip (Agent)");
    ASSERT_EQ(track(0).clips.size(), 1u);
    const Clip& placed = track(0).clips[0];
    EXPECT_EQ(placed.startFrame, 12);
    EXPECT_EQ(placed.trimStartFrame, c.trimStart);
    EXPECT_EQ(placed.durationFrames, c.duration);
  }
}

TEST_F(PlacementToolsTest, AddClipsOverwritesAndBringsLinkedAudio) {
  setTracks({trackOf("V1", ClipType::video, {clipOf("old", ClipType::video, 0, 100)}), trackOf("A1", ClipType::audio)});
  endTurn();
  expectStep("add_clips", entries({entry("talk", 40, {{"trackIndex", 0}, {"endFrame", 70}})}), "Add Clip (Agent)");
  // The old clip is split around the landing region; the sound is linked.
  ASSERT_EQ(track(0).clips.size(), 3u);
  EXPECT_EQ(track(0).clips[0].durationFrames, 40);
  EXPECT_EQ(track(0).clips[1].mediaRef, "talk");
  EXPECT_EQ(track(0).clips[2].startFrame, 70);
  ASSERT_EQ(track(1).clips.size(), 1u);
  EXPECT_EQ(track(1).clips[0].linkGroupId, track(0).clips[1].linkGroupId);
  EXPECT_TRUE(track(1).clips[0].linkGroupId.has_value());
}

TEST_F(PlacementToolsTest, AddClipsWithoutTrackIndexMakesSharedTracks) {
  const Json result = expectStep(
      "add_clips", entries({entry("vid10", 0, {{"endFrame", 60}}), entry("vid10", 30, {{"endFrame", 90}}),
                            entry("song", 0, {{"endFrame", 45}})}),
      "Add Clips (Agent)");
  // One new video track at the top, one new audio track at the top of the
  // audio zone; the later-starting clip overwrites the overlap.
  ASSERT_EQ(active().tracks.size(), 5u);
  EXPECT_EQ(track(0).type, ClipType::video);
  ASSERT_EQ(track(0).clips.size(), 2u);
  EXPECT_EQ(track(0).clips[0].durationFrames, 30);
  EXPECT_EQ(track(0).clips[1].startFrame, 30);
  EXPECT_EQ(track(3).type, ClipType::audio);
  ASSERT_EQ(track(3).clips.size(), 1u);
  EXPECT_EQ(track(3).clips[0].mediaRef, "song");
  EXPECT_TRUE(result.contains("createdTracks")) << result.dump();
  EXPECT_EQ(result["notes"][0], "entries[1] overwrote frames 30-60 of entries[0] on the same track; place them on "
                                "different tracks to keep both.");

  setTracks({trackOf("V1", ClipType::video), trackOf("A1", ClipType::audio)});
  endTurn();
  expectStep("add_clips", entries({entry("song", 0, {{"endFrame", 45}})}), "Add Clip (Agent)");
  ASSERT_EQ(active().tracks.size(), 3u);
  EXPECT_EQ(track(0).id, "V1");
  EXPECT_EQ(track(1).clips.size(), 1u);
}

TEST_F(PlacementToolsTest, AddClipsOnAFreshTimelineAdoptsTheCanvasInTheSameStep) {
  vm().mutateActiveTimeline([](Timeline& t) {
    t.settingsConfigured = false;
    t.width = 1080;
    t.height = 1920;
  });
  vm().mediaAssetsById().at("vid10")->setSourceFPS(25);
  endTurn();
  const std::string fresh = json();
  const std::string notes =
      "Set timeline to 1920\u00D71080 to match clip. Clip is 25fps but project is 30fps; clips placed at 30fps and "
      "frame counts are interpreted at 30fps. To conform, call set_project_settings then re-read get_timeline.";
  struct Case {
    std::string tool;
    Json args;
    std::string undoName;
  } cases[] = {
      {"add_clips", entries({entry("vid10", 0, {{"trackIndex", 0}, {"endFrame", 30}})}), "Add Clip (Agent)"},
      {"insert_clips", {{"trackIndex", 0}, {"atFrame", 0}, {"entries", {{{"mediaRef", "vid10"}, {"durationFrames", 30}}}}},
       "Ripple Insert Clip (Agent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // One step: undo restores the unconfigured canvas with the clip gone.
    const Json result = expectStep(c.tool, c.args, c.undoName);
    EXPECT_EQ(result["notes"], Json::array({notes}));
    EXPECT_EQ(active().width, 1920);
    // The agent's own undo takes back both as well.
    ASSERT_FALSE(call("undo", Json::object()).isError);
    EXPECT_EQ(json(), fresh);
  }
}

TEST_F(PlacementToolsTest, ANewCanvasRefitsPlacedStillsAndVideos) {
  vm().applyTimelineSettings(30, 1080, 1920);
  endTurn();
  vm().mediaAssetsById().at("still")->setSourceWidth(1200);
  vm().mediaAssetsById().at("still")->setSourceHeight(1200);
  ASSERT_FALSE(call("add_clips", entries({entry("still", 0, {{"trackIndex", 0}, {"endFrame", 30}}),
                                          entry("vid10", 0, {{"trackIndex", 1}, {"endFrame", 30}})}))
                   .isError);
  ASSERT_FALSE(call("set_project_settings", {{"width", 1920}, {"height", 1080}}).isError);
  // Each fills the new canvas as it filled the old one: the square photo at
  // the canvas height, the landscape video edge to edge.
  const Transform square = EditorViewModel::fitTransform(1200, 1200, 1920, 1080);
  const Transform wide = EditorViewModel::fitTransform(1920, 1080, 1920, 1080);
  for (const auto& [index, fit] : {std::pair{0, square}, std::pair{1, wide}}) {
    SCOPED_TRACE(index);
    ASSERT_EQ(track(index).clips.size(), 1u);
    EXPECT_NEAR(track(index).clips[0].transform.width, fit.width, 1e-6);
    EXPECT_NEAR(track(index).clips[0].transform.height, fit.height, 1e-6);
  }
}

TEST_F(PlacementToolsTest, InsertClipsRipplesOrRefuses) {
  const Json one = Json::array({{{"mediaRef", "vid10"}, {"durationFrames", 20}}});
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {{{"trackIndex", 0}, {"atFrame", -1}, {"entries", one}}, "atFrame must be >= 0 (got -1)"},
      {{{"trackIndex", 4}, {"atFrame", 0}, {"entries", one}}, "trackIndex 4 out of range (0..2)"},
      {{{"trackIndex", 2}, {"atFrame", 0}, {"entries", one}},
       "entries[0]: asset type video is not compatible with audio track at index 2"},
      {{{"trackIndex", 0}, {"atFrame", 0}, {"entries", Json::array()}}, "Missing or empty 'entries' array"},
      {{{"trackIndex", 0}, {"atFrame", 0}, {"entries", {{{"mediaRef", "vid10"}, {"endFrame", 3}}}}},
       "entries[0]: unknown field(s) 'endFrame'. Allowed: durationFrames, mediaRef, source."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("insert_clips", c.args, c.message);
  }
  setTracks({trackOf("V1", ClipType::video, {clipOf("a", ClipType::video, 0, 50), clipOf("b", ClipType::video, 50, 50)}),
             trackOf("A1", ClipType::audio)});
  endTurn();
  expectStep("insert_clips", {{"trackIndex", 0}, {"atFrame", 50}, {"entries", one}}, "Ripple Insert Clip (Agent)");
  EXPECT_EQ(clip("b").startFrame, 70);
}

class MoveToolsTest : public PlacementToolsTest {
 protected:
  MoveToolsTest() {
    Clip v = clipOf("v", ClipType::video, 100, 50);
    Clip a = clipOf("a", ClipType::audio, 100, 50);
    v.linkGroupId = a.linkGroupId = "L";
    setTracks({trackOf("V1", ClipType::video, {v}), trackOf("V2", ClipType::video, {clipOf("w", ClipType::video, 0, 30)}),
               trackOf("A1", ClipType::audio, {a}), trackOf("A2", ClipType::audio)});
    endTurn();
  }
  static Json moves(std::initializer_list<Json> list) { return Json{{"moves", arrayOf(list)}}; }
};

TEST_F(MoveToolsTest, MoveClipsRefusals) {
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {moves({}), "Missing or empty 'moves' array"},
      {moves({{{"clipId", "v"}}}), "moves[0]: at least one of 'toTrack' or 'toFrame' is required"},
      {moves({{{"clipId", "nope"}, {"toFrame", 1}}}), "moves[0]: clip not found: nope"},
      {moves({{{"clipId", "v"}, {"toTrack", 2}}}),
       "moves[0]: toTrack 2 (audio) is incompatible with clip's video source track"},
      {moves({{{"clipId", "v"}, {"toTrack", 7}}}), "moves[0]: toTrack 7 out of range (0..3)"},
      {moves({{{"clipId", "v"}, {"toFrame", -5}}}), "moves[0]: toFrame must be >= 0 (got -5)"},
      {moves({{{"clipId", "v"}, {"toFrame", 1}}, {{"clipId", "w"}, {"at", 1}}}),
       "moves[1]: unknown field(s) 'at'. Allowed: clipId, toFrame, toTrack."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("move_clips", c.args, c.message);
  }
}

TEST_F(MoveToolsTest, PartnersFollowAFrameChangeButNotATrackChange) {
  const Json result = expectStep("move_clips", moves({{{"clipId", "v"}, {"toFrame", 160}}}), "Move Clip (Agent)");
  EXPECT_EQ(clip("v").startFrame, 160);
  EXPECT_EQ(clip("a").startFrame, 160);
  EXPECT_EQ(vm().findClip("a")->trackIndex, 2);
  ASSERT_TRUE(result["clips"].is_array());
  EXPECT_EQ(result["clips"].size(), 1u) << "the audio partner folds into its picture clip: " << result.dump();

  expectStep("move_clips", moves({{{"clipId", "v"}, {"toTrack", 1}}}), "Move Clip (Agent)");
  EXPECT_EQ(vm().findClip("v")->trackIndex, 0) << "V1 was left empty and pruned";
  EXPECT_EQ(clip("a").startFrame, 160);

  // Explicit moves of both partners each go where they are sent; a partner
  // pushed before frame 0 stops there.
  expectStep("move_clips", moves({{{"clipId", "v"}, {"toFrame", 10}}, {{"clipId", "a"}, {"toFrame", 300}}}),
             "Move Clips (Agent)");
  EXPECT_EQ(clip("v").startFrame, 10);
  EXPECT_EQ(clip("a").startFrame, 300);
  expectStep("move_clips", moves({{{"clipId", "a"}, {"toFrame", 0}}}), "Move Clip (Agent)", true);
  EXPECT_EQ(clip("v").startFrame, 0);
}

TEST_F(MoveToolsTest, RemoveClipsTakesTheLinkGroup) {
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {Json::object(), "Missing or empty 'clipIds' array"},
      {{{"clipIds", {1, 2}}}, "Missing or empty 'clipIds' array"},
      {{{"clipIds", {"v", "ghost"}}}, "Clip not found: ghost"},
      {{{"ids", {"v"}}}, "remove_clips: unknown field(s) 'ids'. Allowed: clipIds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused("remove_clips", c.args, c.message);
  }
  const Json result = expectStep("remove_clips", {{"clipIds", {"v"}}}, "Remove Clips");
  EXPECT_FALSE(has("a"));
  EXPECT_EQ(result["removedClipIds"].size(), 2u);
  EXPECT_EQ(active().tracks.size(), 1u) << "emptied tracks are pruned";
}

}  // namespace
}  // namespace tremvalo::test
