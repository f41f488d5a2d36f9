// Media folders and the whole-library undo record.
#include "session/editor/MediaFolderIndex.h"
#include "session/editor/library/LibraryFixture.h"

namespace tremvalo::test {
namespace {

class FoldersTest : public LibraryTest {
 protected:
  std::vector<std::string> folderIds() const {
    std::vector<std::string> ids;
    for (const MediaFolder& f : vm_.mediaManifest().folders) ids.push_back(f.id);
    return ids;
  }
  std::optional<std::string> parentOf(const std::string& id) { return vm().folder(id)->parentFolderId; }
};

TEST_F(FoldersTest, NewFolderUndoesAsADeletionAndComesBackWithItsId) {
  const std::string id = vm().createFolder("Shots", std::nullopt);
  settle();
  EXPECT_EQ(undoName(), "New Folder");
  ASSERT_TRUE(undo().undo());
  EXPECT_TRUE(vm().mediaManifest().folders.empty());
  EXPECT_EQ(redoName(), "Delete Folder");
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(folderIds(), std::vector<std::string>{id});
  EXPECT_EQ(undoName(), "Delete Folder");

  const int before = steps();
  vm().renameFolder(id, "Shots");
  vm().renameFolder("unknown", "x");
  settle();
  EXPECT_EQ(steps(), before) << "same name or unknown id: no step";
  vm().renameFolder(id, "B-roll");
  settle();
  EXPECT_EQ(undoName(), "Rename Folder");
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().folder(id)->name, "Shots");
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(vm().folder(id)->name, "B-roll");

  const std::string orphan = vm().createFolder("Orphan", std::string("missing-parent"));
  EXPECT_EQ(parentOf(orphan), "missing-parent");
  EXPECT_EQ(vm().subfolders(std::nullopt).size(), 1u) << "a listing from the root does not reach it";
}

TEST_F(FoldersTest, MovesIntoTheirOwnSubtreeAreRefusedWhileOthersMoveInOneStep) {
  const std::string a = vm().createFolder("A", std::nullopt);
  const std::string b = vm().createFolder("B", a);
  const std::string c = vm().createFolder("C", b);
  const std::string d = vm().createFolder("D", std::nullopt);
  settle();
  for (const std::string& target : {a, b, c}) {
    const int before = steps();
    vm().moveFoldersToFolder({a}, target);
    settle();
    EXPECT_EQ(steps(), before) << "into itself or below itself";
    EXPECT_EQ(parentOf(a), std::nullopt);
  }
  vm().moveFoldersToFolder({a, d}, c);  // a refused, d moves
  settle();
  EXPECT_EQ(undoName(), "Move Folder");
  EXPECT_EQ(parentOf(d), c);
  EXPECT_EQ(parentOf(a), std::nullopt);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(parentOf(d), std::nullopt);
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(parentOf(d), c);
  vm().moveFoldersToFolder({c}, std::nullopt);
  settle();
  EXPECT_EQ(parentOf(c), std::nullopt) << "to the root is never refused";

  MediaAssetRef x = asset("x", ClipType::video, a), y = asset("y", ClipType::video);
  const int before = steps();
  vm().moveAssetsToFolder({"x"}, a);
  settle();
  EXPECT_EQ(steps(), before) << "already there";
  vm().moveAssetsToFolder({"x", "y", "ghost"}, b);
  settle();
  EXPECT_EQ(undoName(), "Move to Folder");
  EXPECT_EQ(x->folderId(), b);
  EXPECT_EQ(vm().mediaManifest().entries[1].folderId, b) << "asset and entry move together";
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(x->folderId(), a);
  EXPECT_EQ(y->folderId(), std::nullopt);
  EXPECT_EQ(vm().mediaManifest().entries[1].folderId, std::nullopt);
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(y->folderId(), b);

  const std::string timelineId = vm().timelines()[0].id;
  vm().moveTimelinesToFolder({timelineId}, d);
  settle();
  EXPECT_EQ(vm().timelines()[0].folderId, d);
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().timelines()[0].folderId, std::nullopt);
}

TEST_F(FoldersTest, UndoneDeletionGivesBackTheSameAssetsClipsTabsAndOrder) {
  const std::string keep = vm().createFolder("Keep", std::nullopt);
  const std::string top = vm().createFolder("Top", std::nullopt);
  const std::string sub = vm().createFolder("Sub", top);
  MediaAssetRef deep = asset("deep", ClipType::video, sub), direct = asset("direct", ClipType::image, top),
                safe = asset("safe", ClipType::video, keep);
  vm().mutateActiveTimeline([](Timeline& t) {
    Track track;
    track.id = "T";
    for (const char* ref : {"deep", "safe"}) {
      Clip c;
      c.id = std::string("clip-") + ref;
      c.mediaRef = ref;
      c.startFrame = ref[0] == 'd' ? 0 : 100;
      c.durationFrames = 50;
      track.clips.push_back(c);
    }
    t.tracks = {track};
    t.folderId = "placeholder";
  });
  vm().mutateActiveTimeline([&](Timeline& t) { t.folderId = sub; });
  vm().openPreviewTab(*deep, 3);
  vm().setSelectedMediaAssetIds({"deep", "safe"});
  vm().setSelectedFolderIds({sub, keep});
  settle();
  const auto before = vm().mediaLibraryUndoSnapshot();

  vm().deleteFolders({top, sub, "ghost"});
  settle();
  EXPECT_EQ(undoName(), "Delete Folder");
  EXPECT_EQ(folderIds(), std::vector<std::string>{keep});
  ASSERT_EQ(vm().mediaAssets().size(), 1u);
  EXPECT_EQ(vm().mediaAssets()[0], safe);
  EXPECT_EQ(vm().mediaManifest().entries.size(), 1u);
  EXPECT_EQ(vm().activeTimeline().tracks[0].clips.size(), 1u);
  EXPECT_EQ(vm().activeTimeline().folderId, std::nullopt) << "timelines move to the root";
  EXPECT_EQ(vm().selectedMediaAssetIds(), std::set<std::string>{"safe"});
  EXPECT_EQ(vm().selectedFolderIds(), std::set<std::string>{keep});
  EXPECT_EQ(vm().previewTabs().size(), 1u);

  engine().activated.clear();
  ASSERT_TRUE(undo().undo());
  EXPECT_EQ(vm().mediaAssets(), before.mediaAssets) << "the very same objects";
  EXPECT_EQ(vm().mediaAssets()[0].get(), deep.get());
  EXPECT_EQ(deep->folderId(), sub);
  EXPECT_EQ(vm().mediaManifest(), before.mediaManifest);
  EXPECT_EQ(vm().timelines(), before.timelines);
  EXPECT_EQ(vm().previewTabs(), before.previewTabs);
  EXPECT_EQ(vm().activePreviewTabId(), "media_deep");
  EXPECT_EQ(vm().selectedFolderIds(), before.selectedFolderIds);
  EXPECT_EQ(vm().sourcePlayheadFrame(), 3);
  ASSERT_FALSE(engine().activated.empty());
  EXPECT_EQ(engine().activated.back(), "media_deep") << "the preview shows the tab that was active";
  EXPECT_EQ(redoName(), "Delete Folder");
  ASSERT_TRUE(undo().redo());
  EXPECT_EQ(folderIds(), std::vector<std::string>{keep});

  const int rebuilds = engine().rebuilds, count = steps();
  vm().deleteFolders({"ghost"});
  settle();
  EXPECT_EQ(steps(), count);
  vm().deleteFolders({keep});  // its asset is used by a clip
  settle();
  EXPECT_GT(engine().rebuilds, rebuilds);
}

TEST_F(FoldersTest, ListingsSortIgnoringCaseAndWalksSurviveCycles) {
  for (const char* name : {"cherry", "Banana", "apple"}) vm().createFolder(name, std::nullopt);
  std::vector<std::string> names;
  for (const MediaFolder& f : vm().subfolders(std::nullopt)) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry"}));

  const std::vector<MediaFolder> tree = {{"a", "A", std::nullopt}, {"b", "B", "a"}, {"c", "C", "b"}};
  std::vector<std::string> path;
  for (const MediaFolder& f : MediaFolderIndex(tree).path("c")) path.push_back(f.id);
  EXPECT_EQ(path, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(MediaFolderIndex(tree).path(std::nullopt).empty());

  const std::vector<MediaFolder> cycle = {{"x", "X", "z"}, {"y", "Y", "x"}, {"z", "Z", "y"}};
  const MediaFolderIndex looped(cycle);
  EXPECT_EQ(looped.path("z").size(), 3u) << "each folder of the cycle once";
  EXPECT_EQ(looped.idsIncludingDescendants({"x"}), (std::set<std::string>{"x", "y", "z"}));
}

}  // namespace
}  // namespace tremvalo::test
