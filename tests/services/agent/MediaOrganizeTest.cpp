// organize_media through the executor on a real session: refusals before
// anything changes, folders made once, moves, renames and deletions as one
// undo step "Organize Media", and the answers after a deleted timeline.
#include <gtest/gtest.h>

#include "ExecutorFixture.h"

namespace tremvalo::test {
namespace {

// Drives organize_media against a small library with nested folders, an image used by three clips
// and a timeline used by two nest clips, then checks the answers, the folder list, the tracks and
// the undo history. The constructor lays this state out afresh for each test, since gtest builds a
// new fixture object per test. Calls that must succeed go through ok(), which hands back the
// parsed answer, while refusals use call() directly. Step counts are compared with a number taken
// just before the call, so steps left by the setup do not disturb them.
class MediaOrganizeTest : public ExecutorTest {
 protected:
  MediaOrganizeTest() {
    // Starts from a copy of the session's manifest, so replacing the folders leaves its other
    // contents as they were.
    MediaManifest m = vm().mediaManifest();
    // Cuts is a text prefix of CutsB but not its parent. Moving Cuts into CutsB must work while
    // moving it into cuts/b is refused, so a comparison of path text has to respect the slash.
    m.folders = {{"F1", "B-roll", std::nullopt}, {"F2", "Sunset", "F1"}, {"F3", "Cuts", std::nullopt},
                 {"F4", "CutsB", std::nullopt}};
    vm().setMediaManifest(m);
    asset("pic", ClipType::image, 0);
    Clip a = clipOf("u1", ClipType::image, 0, 10), b = clipOf("u2", ClipType::image, 20, 10),
         c = clipOf("u3", ClipType::image, 40, 10);
    for (Clip* x : {&a, &b, &c}) x->mediaRef = "pic";
    Clip nest = clipOf("n1", ClipType::video, 0, 10);
    nest.mediaRef = "B";
    // A nest clip carries a timeline id in mediaRef, here B. The copy made below takes over both
    // fields, so it needs just its own id and start frame.
    nest.sourceClipType = ClipType::sequence;
    Clip nest2 = nest;
    nest2.id = "n2";
    nest2.startFrame = 20;
    // V1 becomes track 0 and V2 track 1; the tests index tracks by this order.
    setTracks({trackOf("V1", ClipType::video, {nest, nest2}), trackOf("V2", ClipType::image, {a, b, c})});
    endTurn();
  }
  Json ok(Json args) {
    const ToolResult r = call("organize_media", std::move(args));
    EXPECT_FALSE(r.isError) << r.firstText();
    // With exceptions turned off, text that is not JSON gives a discarded value instead of
    // throwing at this point.
    return Json::parse(r.firstText(), nullptr, false);
  }
  // Gives bare names in manifest order, without parent paths, so a comparison also notices folders
  // that changed places.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> out;
    for (const auto& f : vm().mediaManifest().folders) out.push_back(f.name);
    return out;
  }
};

TEST_F(MediaOrganizeTest, RefusalsChangeNothing) {
  const char* nothing = "Nothing to do — pass at least one of createFolders, moves, renames, deletes.";
  // Empty createFolders and deletes lists count as absent, while an empty moves list is an error
  // of its own. The last row pairs a bad folder path with a valid delete: the delete must not
  // happen either.
  const struct {
    Json args;
    std::string message;
  } cases[] = {
      {Json::object(), nothing},
      {{{"createFolders", Json::array()}, {"deletes", Json::array()}}, nothing},
      {{{"moves", Json::array()}}, "'moves' must be a non-empty array"},
      {{{"renames", {1}}}, "renames[0] must be an object"},
      {{{"moves", {{{"items", {1}}}}}}, "moves[0]: items is required"},
      {{{"moves", {{{"items", {"pic"}}, {"to", "A"}}}}}, "moves[0]: unknown field(s) 'to'. Allowed: into, items."},
      {{{"moves", {{{"items", {"nowhere"}}}}}},
       "moves[0]: 'nowhere' is not an asset id, timeline id, or folder path. Folders: B-roll, B-roll/Sunset, Cuts, "
       "CutsB"},
      {{{"moves", {{{"items", {"Cuts"}}, {"into", "cuts/b"}}}}}, "Can't move folder 'Cuts' into itself or its own subfolder."},
      {{{"moves", {{{"items", {"Cuts"}}, {"into", " CUTS "}}}}}, "Can't move folder 'Cuts' into itself or its own subfolder."},
      {{{"renames", {{{"item", "pic"}}}}}, "Missing required argument: name"},
      {{{"deletes", {"A", "B"}}}, "Can't delete every timeline — the project needs at least one."},
      {{{"createFolders", {" / "}}, {"deletes", {"pic"}}}, ""},
  };
  for (const auto& c : cases) {
    // The snapshots are taken per row, so a row that does change something is the one reported.
    const auto folders = vm().mediaManifest().folders;
    const std::string before = json();
    const int stepsBefore = steps();
    const ToolResult r = call("organize_media", c.args);
    EXPECT_TRUE(r.isError) << c.args.dump();
    // A row without a message still has to be refused, but its wording is left open.
    if (!c.message.empty()) EXPECT_EQ(r.firstText(), c.message);
    EXPECT_EQ(vm().mediaManifest().folders, folders);
    EXPECT_EQ(json(), before);
    EXPECT_EQ(steps(), stepsBefore);
  }
}

TEST_F(MediaOrganizeTest, OneStepForTheWholeCall) {
  const int stepsBefore = steps();
  // Segments are trimmed, so the first path makes Clips and then Clips/Day 1, while B-roll exists
  // already and is not reported.
  const Json out = ok({{"createFolders", {" Clips / Day 1 ", "B-roll"}},
                       {"moves", {{{"items", {"pic", "pic", "Cuts"}}, {"into", "CutsB"}}, {{"items", {"B"}}, {"into", ""}}}},
                       {"renames", {{{"item", "B-roll/Sunset"}, {"name", "Dusk"}}, {{"item", "pic"}, {"name", "Logo"}}}},
                       {"deletes", {"pic", "pic"}}});
  EXPECT_EQ(out["createdFolders"], Json::parse(R"(["Clips","Clips/Day 1"])"));
  // Repeated items count in moves: pic, pic and Cuts give 3, and B gives 1. In deletes the
  // repeated pic counts once, and its clips u1, u2 and u3 make up the 3 removed.
  EXPECT_EQ(out["moved"], 4);
  EXPECT_EQ(out["renamed"], 2);
  EXPECT_EQ(out["deleted"], Json::parse(R"({"assets":1})"));
  EXPECT_EQ(out["clipsRemoved"], 3);
  EXPECT_EQ(steps(), stepsBefore + 1);
  EXPECT_EQ(undoName(), "Organize Media");
  // The image track lost all its clips, so it is pruned.
  ASSERT_EQ(vm().activeTimeline().tracks.size(), 1u);
  EXPECT_EQ(vm().activeTimeline().tracks[0].id, "V1");
  const auto names = folderNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "Dusk"), names.end());

  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().activeTimeline().tracks[1].clips.size(), 3u);
  // The exact list shows that Dusk is Sunset again and that both new folders are gone.
  EXPECT_EQ(folderNames(), (std::vector<std::string>{"B-roll", "Sunset", "Cuts", "CutsB"}));

  // The same folders again: nothing is made, and nothing is reported.
  ASSERT_TRUE(undo().redo());
  EXPECT_FALSE(ok({{"createFolders", {"Clips/Day 1"}}}).contains("createdFolders"));
}

TEST_F(MediaOrganizeTest, DeletedTimelinesWarnAndTheActiveOneIsReported) {
  // Both n1 and n2 point at B. They stay in place when B goes, hence a warning with a count of 2
  // instead of removed clips.
  const Json nested = ok({{"deletes", {"B"}}});
  EXPECT_EQ(nested["deleted"], Json::parse(R"({"timelines":1})"));
  EXPECT_EQ(nested["warnings"],
            Json::array({"2 nest clip(s) still reference deleted timeline(s) and will render black."}));
  // B has to come back first, because deleting A would otherwise remove the last timeline and be
  // refused.
  ASSERT_TRUE(undo().undo());
  const Json active = ok({{"deletes", {"A"}}});
  EXPECT_EQ(active["notes"], Json::array({"Active timeline changed — re-read get_timeline."}));
  EXPECT_EQ(vm().activeTimelineId(), "B");
}

}  // namespace
}  // namespace tremvalo::test
