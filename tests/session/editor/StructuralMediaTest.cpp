// Media replacement of clips and deletion of media from the library.
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

// Swaps the media behind clips and deletes media from the library, checking which clips follow and
// what one undo restores. The fixture links V and A, both cut from "file" with the same trims, and
// adds solo, which has no group. Replacement reaches a linked partner only when it uses the same
// media. Deletion looks at the media reference alone, on the other timeline, B, as well as the
// active one.
class StructuralMediaTest : public StructuralTest {
 protected:
  StructuralMediaTest() {
    Clip v = clipOf("V", ClipType::video, 0, 100), a = clipOf("A", ClipType::audio, 0, 100);
    v.mediaRef = a.mediaRef = "file";
    v.linkGroupId = a.linkGroupId = "L";
    v.trimStartFrame = a.trimStartFrame = 12;
    v.trimEndFrame = a.trimEndFrame = 7;
    setTracks({trackOf("TV", ClipType::video, {v, clipOf("solo", ClipType::video, 100, 50)}),
               trackOf("TA", ClipType::audio, {a})});
  }
};

// The pending mark and the replacement must pick the same clips. With A on "file" both V and A
// switch; with A on "other" only V does, although the link is still there.
TEST_F(StructuralMediaTest, ReplacementSwitchesSameMediaPartnersAndCanBeRedone) {
  struct Row {
    const char* what;
    bool resetTrim;
    std::string audioRef;
    std::set<std::string> switched;
  };
  const std::vector<Row> rows = {
      {"pair from one file, trims reset", true, "file", {"V", "A"}},
      {"pair from one file, trims kept", false, "file", {"V", "A"}},
      {"partner from another file", true, "other", {"V"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Sets A's media for the row. V needs no reset, because the undo at the end of each pass
    // returns it to "file".
    vm().mutateActiveTimeline([&](Timeline& t) { t.tracks[1].clips[0].mediaRef = row.audioRef; });
    vm().markPendingReplacement("V");
    EXPECT_EQ(vm().pendingReplacements(), row.switched);
    roundTrip([&] { vm().replaceClipMediaRef("V", "new", row.resetTrim); }, "Replace Clip Source");
    for (const std::string id : {"V", "A"}) {
      const bool hit = row.switched.contains(id);
      EXPECT_EQ(clip(id).mediaRef, hit ? "new" : row.audioRef) << id;
      // A switched clip drops to trim 0 only when the reset is asked for; otherwise the fixture's
      // 12 frames remain, also on a partner that was left out.
      EXPECT_EQ(clip(id).trimStartFrame, hit && row.resetTrim ? 0 : 12) << id;
    }
    // Clearing through V must also remove the mark its partner received.
    vm().clearPendingReplacement("V");
    EXPECT_TRUE(vm().pendingReplacements().empty());
    ASSERT_TRUE(undo().undo());
  }
  // The clip already uses this media, so nothing happens even though a trim reset is asked for.
  expectNoStep([&] { vm().replaceClipMediaRef("V", "file", true); });
  expectNoStep([&] { vm().replaceClipMediaRef("ghost", "new", true); });
  roundTrip([&] { vm().replaceClipMediaRef("solo", "new", false); }, "Replace Clip Source");
  EXPECT_EQ(clip("V").mediaRef, "file") << "a clip without a group switches alone";
}

// solo is the last clip on the first track, so pop_back removes it while its mark stands.
// Unmarking has to work from the id, since there is no clip left to look up.
TEST_F(StructuralMediaTest, ClearingAMarkForAClipThatLeftStillUnmarksIt) {
  vm().markPendingReplacement("solo");
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips.pop_back(); });
  vm().clearPendingReplacement("solo");
  EXPECT_TRUE(vm().pendingReplacements().empty());
}

TEST_F(StructuralMediaTest, DeletionRemovesClipsOnEveryTimelineAndOneUndoBringsAllBack) {
  asset("file", ClipType::video, 10, true);
  asset("unused", ClipType::image, 5);
  MediaManifest manifest;
  for (const MediaAssetRef& a : vm().mediaAssets()) manifest.entries.push_back(a->toManifestEntry(std::nullopt));
  vm().setMediaManifest(manifest);
  // Puts a user of "file" on the second timeline, B, so the deletion has to reach past the active
  // one.
  vm().mutateTimeline(1, [](Timeline& t) { t.tracks[0].clips[0].mediaRef = "file"; });
  // Opens a tab on "file", the first asset, so the deletion has a tab to close.
  vm().openPreviewTab(*vm().mediaAssets()[0], 0);
  vm().setSelectedMediaAssetIds({"file", "unused"});
  // Taken before the deletion and compared after the undo, so library, manifest and tabs must all
  // return together.
  const auto before = vm().mediaLibraryUndoSnapshot();
  const int rebuilds = engine().rebuilds;

  // An unknown id beside a known one is ignored and does not stop the deletion.
  roundTrip([&] { vm().deleteMediaAssets({"file", "not-in-library"}); }, "Delete Media");
  EXPECT_FALSE(has("V"));
  EXPECT_FALSE(has("A"));
  ASSERT_TRUE(vm().timeline("B"));
  EXPECT_TRUE(vm().timeline("B")->tracks.empty()) << "its only clip went, and the emptied track with it";
  ASSERT_EQ(vm().mediaAssets().size(), 1u);
  EXPECT_EQ(vm().mediaAssets()[0]->id(), "unused");
  EXPECT_EQ(vm().mediaManifest().entries.size(), 1u);
  EXPECT_EQ(vm().previewTabs().size(), 1u) << "the media tab closed";
  EXPECT_TRUE(vm().selectedMediaAssetIds().empty());
  EXPECT_GT(engine().rebuilds, rebuilds);

  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().mediaAssets(), before.mediaAssets);
  EXPECT_EQ(vm().mediaManifest(), before.mediaManifest);
  EXPECT_EQ(vm().previewTabs(), before.previewTabs);
  EXPECT_TRUE(vm().selectedMediaAssetIds().empty()) << "the media selection stays empty after undo";

  // Read again because the deletion and its undos have raised the counts since.
  const int rebuildsBefore = engine().rebuilds;
  const int stepsBefore = steps();
  // No clip uses this asset, yet removing it from the library is still a step that can be undone.
  command([&] { vm().deleteMediaAssets({"unused"}); });
  EXPECT_EQ(steps(), stepsBefore + 1);
  EXPECT_EQ(undoName(), "Delete Media");
  EXPECT_EQ(engine().rebuilds, rebuildsBefore) << "no clip used it: no rebuild";

  // With no id, or none the library knows, there is nothing to delete and no step.
  expectNoStep([&] { vm().deleteMediaAssets({}); });
  expectNoStep([&] { vm().deleteMediaAssets({"not-in-library"}); });
}

}  // namespace
}  // namespace tremvalo::test
