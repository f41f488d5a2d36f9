// Mutation results: only what changed, runs of equally shifted clips,
// collapsed caption groups, removed ids, created tracks and the track-shift
// note, compact and sorted.
#include <gtest/gtest.h>

#include "ExecutorFixture.h"

namespace tremvalo::test {
namespace {

// Every test starts from three tracks: index 0 holds c0 to c3 at frames 0, 100, 200 and 300, each
// 50 long, index 1 holds d0 at 0 to 50, and index 2 is an empty audio track. The expected JSON
// quotes these indices and frames, so changing the layout changes nearly all expectations.
class MutationTest : public ExecutorTest {
 protected:
  MutationTest() {
    std::vector<Clip> clips;
    for (int i = 0; i < 4; ++i) clips.push_back(clipOf("c" + std::to_string(i), ClipType::video, i * 100, 50));
    setTracks({trackOf("V1", ClipType::video, clips), trackOf("V2", ClipType::video, {clipOf("d0", ClipType::video, 0, 50)}),
               trackOf("A1", ClipType::audio)});
  }
  void edit(const std::function<void(Timeline&)>& f) { vm().mutateActiveTimeline(f); }
  // The snapshot has to be taken before the edit, because the state after it is read from vm()
  // when this runs. touched names clips to report even if they did not change, and extra is merged
  // into the result.
  std::string delta(const ToolExecutor::TimelineSnapshot& before, const std::vector<std::string>& touched = {},
                    const Json& extra = Json::object()) {
    return ToolExecutor::mutationResult(vm(), before, touched, extra).firstText();
  }
};

TEST_F(MutationTest, ShiftedClipsCollapseIntoRuns) {
  auto before = ToolExecutor::timelineSnapshot(vm());
  edit([](Timeline& t) {
    // c0 stays, while c1, c2 and c3 go from 100, 200, 300 to 130, 230, 330. The run is described
    // by its distance, its length and the old start of its first clip, hence fromFrame 100 and not
    // 130.
    for (size_t i = 1; i < 4; ++i) t.tracks[0].clips[i].startFrame += 30;
  });
  EXPECT_EQ(delta(before), R"({"shifted":[{"by":30,"count":3,"fromFrame":100,"track":0}]})");

  // Two clips moved by the same distance are too few for a run and are listed one by one. c2 stood
  // at 230 after the first edit, so it now covers 240 to 290.
  before = ToolExecutor::timelineSnapshot(vm());
  edit([](Timeline& t) {
    t.tracks[0].clips[2].startFrame += 10;
    t.tracks[0].clips[3].startFrame += 10;
  });
  EXPECT_EQ(delta(before), R"({"clips":[{"frames":[240,290],"id":"c2","mediaRef":"media-c2","track":0},)"
            R"({"frames":[340,390],"id":"c3","mediaRef":"media-c3","track":0}]})");

  // A duration change is a change, never a shift; an untouched property edit is silent.
  before = ToolExecutor::timelineSnapshot(vm());
  // The start stays at 0 and only the end moves, from 50 to 40, so c0 gets a full row. d0 is
  // untouched by the edit and appears solely because its id is passed as touched. The extra number
  // is cut to three decimals, 0.123456 to 0.123.
  edit([](Timeline& t) { t.tracks[0].clips[0].durationFrames = 40; });
  EXPECT_EQ(delta(before, {"d0"}, Json{{"ratio", 0.123456}}),
            R"({"clips":[{"frames":[0,40],"id":"c0","mediaRef":"media-c0","track":0},)"
            R"({"frames":[0,50],"id":"d0","mediaRef":"media-d0","track":1}],"ratio":0.123})");
  // The snapshot is taken after all edits, so there is no difference to report and empty sections
  // are left out altogether.
  EXPECT_EQ(delta(ToolExecutor::timelineSnapshot(vm())), "{}");
}

TEST_F(MutationTest, ManyChangedClipsAreCapped) {
  std::vector<Clip> clips;
  // Counting from 100 keeps all ids at three digits, n100 to n130, so text order and frame order
  // agree. 31 clips are one more than the 30 that are listed, the smallest number that brings in
  // the note.
  for (int i = 0; i < 31; ++i) clips.push_back(clipOf("n" + std::to_string(100 + i), ClipType::video, 1000 + i * 10, 10));
  auto before = ToolExecutor::timelineSnapshot(vm());
  edit([&](Timeline& t) { t.tracks[1].clips.insert(t.tracks[1].clips.end(), clips.begin(), clips.end()); });
  const Json out = Json::parse(delta(before));
  EXPECT_EQ(out["clips"].size(), 30u);
  EXPECT_EQ(out["clipsNote"], "Showing 30 of 31 changed clips — re-read get_timeline for the rest.");
  EXPECT_EQ(out["clips"][0]["id"], "n100");
}

TEST_F(MutationTest, CaptionGroupsCollapse) {
  std::vector<Clip> captions;
  for (int i = 0; i < 4; ++i) {
    Clip c = clipOf("cap" + std::to_string(i), ClipType::text, i * 20, 20);
    c.captionGroupId = "G1";
    // Without a media reference the row has no mediaRef key, as the exact text expected further
    // down shows.
    c.mediaRef.clear();
    c.textContent = "word" + std::to_string(i);
    captions.push_back(c);
  }
  // The captions go in before the snapshot, so neither the new track nor the moved indices count
  // as changes. Being inserted in front, the caption track has index 0.
  edit([&](Timeline& t) { t.tracks.insert(t.tracks.begin(), trackOf("T1", ClipType::text, captions)); });
  auto before = ToolExecutor::timelineSnapshot(vm());
  // Nothing is edited after the snapshot; the captions are reported only because they are touched.
  // With all four members of G1 named, one group row stands for them, and with two of four each
  // clip keeps its own row.
  const std::vector<std::string> all = {"cap0", "cap1", "cap2", "cap3"};
  const Json collapsed = Json::parse(delta(before, all));
  ASSERT_EQ(collapsed.size(), 1u) << "the group replaces its clips";
  EXPECT_EQ(collapsed["captionGroups"][0]["clipCount"], 4);
  EXPECT_EQ(collapsed["captionGroups"][0]["track"], 0);
  EXPECT_EQ(collapsed["captionGroups"][0]["textPreview"], "word0 … word3");
  EXPECT_EQ(delta(before, {"cap0", "cap1"}),
            R"({"clips":[{"captionGroupId":"G1","frames":[0,20],"id":"cap0","textContent":"word0","track":0},)"
            R"({"captionGroupId":"G1","frames":[20,40],"id":"cap1","textContent":"word1","track":0}]})")
      << "caption rows of the group, as get_timeline lists them with caption detail";
}

TEST_F(MutationTest, TrackChangesAreReported) {
  auto before = ToolExecutor::timelineSnapshot(vm());
  // Removing the first track moves the others from 1 and 2 to 0 and 1, which calls for the note.
  // d0 now sits on another index but is not listed as changed.
  edit([](Timeline& t) { t.tracks.erase(t.tracks.begin()); });
  EXPECT_EQ(delta(before), R"({"notes":["Track indices shifted — re-read get_timeline before the next index-based call."],)"
                           R"("removedClipIds":["c0","c1","c2","c3"]})");
  before = ToolExecutor::timelineSnapshot(vm());
  // Two tracks are left after the removal, so the new one gets index 2. Appending leaves the
  // existing indices as they were, hence no note.
  edit([](Timeline& t) { t.tracks.push_back(trackOf("A2", ClipType::audio)); });
  const Json appended = Json::parse(delta(before));
  EXPECT_FALSE(appended.contains("notes"));
  EXPECT_EQ(appended["createdTracks"][0]["index"], 2);
  EXPECT_EQ(appended["createdTracks"][0]["type"], "audio");
  EXPECT_EQ(appended["createdTracks"][0]["label"], vm().timelineTrackDisplayLabel(2));
  before = ToolExecutor::timelineSnapshot(vm());
  edit([](Timeline& t) { t.tracks.insert(t.tracks.begin(), trackOf("V0", ClipType::video)); });
  EXPECT_TRUE(Json::parse(delta(before)).contains("notes"));
  // The same snapshot and edit as on the line before; the "tracks" key in extra alone suppresses
  // the note, even with an empty list.
  EXPECT_FALSE(Json::parse(delta(before, {}, Json{{"tracks", Json::array()}})).contains("notes"))
      << "a tool returning its track list gets no warning";
}

TEST_F(MutationTest, ALinkedAudioPartnerIsListedWithItsPicture) {
  auto before = ToolExecutor::timelineSnapshot(vm());
  edit([](Timeline& t) {
    Clip v = clipOf("lv", ClipType::video, 500, 50);
    Clip a = clipOf("la", ClipType::audio, 500, 50);
    // The shared group id ties the two clips together. The sound clip then gets no row of its own:
    // it is nested under "audio" in the picture's row, with only its id and track.
    v.linkGroupId = a.linkGroupId = "L";
    t.tracks[1].clips.push_back(v);
    t.tracks[2].clips.push_back(a);
  });
  EXPECT_EQ(delta(before), R"({"clips":[{"audio":{"id":"la","track":2},"frames":[500,550],"id":"lv","mediaRef":"media-lv","track":1}]})");
}

}  // namespace
}  // namespace tremvalo::test
