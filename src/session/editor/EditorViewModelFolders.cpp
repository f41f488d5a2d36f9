// Media folders: create, rename, move and delete, with the moves' undo
// alternating between two recorded placements under one name.
#include <algorithm>

#include <QCollator>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Uuid.h"
#include "session/editor/EditorViewModel.h"
#include "session/editor/MediaFolderIndex.h"

namespace tremvalo {

// Edits the tree of media folders, where an item or folder names its parent by id and an empty id
// means the top level. Manifest edits change a copy and pass it to setMediaManifest. The public
// edits apply first, then file an undo step and name it only if it was filed. Create and rename
// are undone by the opposite edit, moves by replaying recorded pairs of id and old parent, and
// delete by restoring a snapshot of the library. The three parent setters file no step, leaving
// that to the move methods.
std::string EditorViewModel::createFolder(const std::string& name, std::optional<std::string> parentId) {
  const std::string id = uuid::make();
  MediaManifest manifest = mediaManifest_;
  manifest.folders.push_back(MediaFolder{id, name, std::move(parentId)});
  setMediaManifest(std::move(manifest));
  if (fileUndo([this, id] { deleteFolders({id}); })) setUndoActionName("New Folder");
  return id;
}

// Undo calls this method with the old name, and that call files the reverse rename, so redo needs
// no code of its own. An unknown id or an unchanged name files nothing.
void EditorViewModel::renameFolder(const std::string& id, const std::string& name) {
  auto it = std::find_if(mediaManifest_.folders.begin(), mediaManifest_.folders.end(),
                         [&](const MediaFolder& f) { return f.id == id; });
  if (it == mediaManifest_.folders.end() || it->name == name) return;
  // Copied now, because the iterator points into the manifest that setMediaManifest replaces.
  const std::string oldName = it->name;
  MediaManifest manifest = mediaManifest_;
  // The iterator belongs to the live manifest, so its position, not the iterator, is used on the
  // copy.
  manifest.folders[static_cast<size_t>(it - mediaManifest_.folders.begin())].name = name;
  setMediaManifest(std::move(manifest));
  if (fileUndo([this, id, oldName] { renameFolder(id, oldName); })) setUndoActionName("Rename Folder");
}

// An asset's folder is held twice, in the asset object and in its manifest entry, and both have to
// change together or views of the library would disagree with the manifest. An asset without an
// entry is still updated in memory.
void EditorViewModel::setAssetFolderId(const std::optional<std::string>& folderId, const std::string& assetId) {
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->id() == assetId) {
      a->setFolderId(folderId);
      break;
    }
  auto it = std::find_if(mediaManifest_.entries.begin(), mediaManifest_.entries.end(),
                         [&](const MediaManifestEntry& e) { return e.id == assetId; });
  if (it == mediaManifest_.entries.end()) return;
  MediaManifest manifest = mediaManifest_;
  manifest.entries[static_cast<size_t>(it - mediaManifest_.entries.begin())].folderId = folderId;
  setMediaManifest(std::move(manifest));
}

// Does not check for loops: moveFoldersToFolder does that before calling, and undo writes back
// parents that were in place earlier.
void EditorViewModel::setFolderParent(const std::optional<std::string>& parentId, const std::string& folderId) {
  auto it = std::find_if(mediaManifest_.folders.begin(), mediaManifest_.folders.end(),
                         [&](const MediaFolder& f) { return f.id == folderId; });
  if (it == mediaManifest_.folders.end()) return;
  MediaManifest manifest = mediaManifest_;
  manifest.folders[static_cast<size_t>(it - mediaManifest_.folders.begin())].parentFolderId = parentId;
  setMediaManifest(std::move(manifest));
}

void EditorViewModel::setTimelineFolderId(const std::optional<std::string>& folderId, const std::string& timelineId) {
  for (size_t i = 0; i < timelines_.size(); ++i) {
    if (timelines_[i].id != timelineId) continue;
    mutateTimeline(i, [&](Timeline& t) { t.folderId = folderId; });
    return;
  }
}

// The getter and setter travel with the step, which lets one mechanism serve assets, timelines and
// folders. Both take the editor as an argument and capture nothing.
void EditorViewModel::registerParentChanges(ParentChanges undoList, const std::string& actionName, ParentGet get,
                                            ParentSet set) {
  if (fileUndo([this, undoList = std::move(undoList), actionName, get, set] {
        applyParentChanges(undoList, actionName, get, set);
      }))
    setUndoActionName(actionName);
}

// Undo and redo are the same call with swapped values. If asset a went from folder X to Y, the
// step holds (a, X); undoing reads Y, writes X and files (a, Y), which redo replays in the same
// way.
void EditorViewModel::applyParentChanges(const ParentChanges& changes, const std::string& actionName,
                                         const ParentGet& get, const ParentSet& set) {
  ParentChanges back;
  for (const auto& [id, value] : changes) {
    // The current value must be read before the write, or the mirror would record the value just
    // written and redo would change nothing.
    back.emplace_back(id, get(*this, id));
    set(*this, value, id);
  }
  registerParentChanges(std::move(back), actionName, get, set);
}

namespace {

// An empty result stands for both the top level and an unknown id.
std::optional<std::string> assetFolder(EditorViewModel& vm, const std::string& id) {
  for (const MediaAssetRef& a : vm.mediaAssets())
    if (a && a->id() == id) return a->folderId();
  return std::nullopt;
}

std::optional<std::string> timelineFolder(EditorViewModel& vm, const std::string& id) {
  auto t = vm.timeline(id);
  return t ? t->folderId : std::nullopt;
}

std::optional<std::string> folderParent(EditorViewModel& vm, const std::string& id) {
  auto f = vm.folder(id);
  return f ? f->parentFolderId : std::nullopt;
}

}  // namespace

// Assets that are unknown or already in the target are skipped, so the undo list holds real moves
// only, and a call that moves nothing files no step.
void EditorViewModel::moveAssetsToFolder(const std::set<std::string>& assetIds, std::optional<std::string> folderId) {
  ParentChanges undoList;
  for (const std::string& id : assetIds) {
    auto it = std::find_if(mediaAssets_.begin(), mediaAssets_.end(),
                           [&](const MediaAssetRef& a) { return a && a->id() == id; });
    if (it == mediaAssets_.end() || (*it)->folderId() == folderId) continue;
    // The old folder is recorded before setAssetFolderId overwrites it on the asset.
    undoList.emplace_back(id, (*it)->folderId());
    setAssetFolderId(folderId, id);
  }
  if (undoList.empty()) return;
  registerParentChanges(
      std::move(undoList), "Move to Folder", assetFolder,
      [](EditorViewModel& vm, const std::optional<std::string>& v, const std::string& id) {
        vm.setAssetFolderId(v, id);
      });
}

// Works like the asset move, but the folder is read from and written to the timeline itself, with
// no manifest entry to keep in step.
void EditorViewModel::moveTimelinesToFolder(const std::set<std::string>& timelineIds,
                                            std::optional<std::string> folderId) {
  ParentChanges undoList;
  for (const std::string& id : timelineIds) {
    auto t = timeline(id);
    if (!t || t->folderId == folderId) continue;
    undoList.emplace_back(id, t->folderId);
    setTimelineFolderId(folderId, id);
  }
  if (undoList.empty()) return;
  registerParentChanges(
      std::move(undoList), "Move to Folder", timelineFolder,
      [](EditorViewModel& vm, const std::optional<std::string>& v, const std::string& id) {
        vm.setTimelineFolderId(v, id);
      });
}

// Works in two passes: each folder is judged against the unchanged tree, and parents are written
// afterwards. Judging first is enough, since an accepted folder is not among the new parent's
// ancestors, so moving it leaves that chain as it was and no loop can form.
void EditorViewModel::moveFoldersToFolder(const std::set<std::string>& folderIds,
                                          std::optional<std::string> parentFolderId) {
  if (folderIds.empty()) return;
  const MediaFolderIndex index(mediaManifest_.folders);
  std::vector<std::string> accepted;
  for (const std::string& id : folderIds) {
    const MediaFolder* f = index.folder(id);
    if (!f || f->parentFolderId == parentFolderId) continue;
    // A move to the top level cannot form a loop, so it skips the walk.
    if (parentFolderId) {
      // Refused when the new parent is the folder itself or lies inside it.
      bool inside = false;
      // Ends the walk if the stored parents already form a loop, which would otherwise never reach
      // the top.
      std::set<std::string> visited;
      std::optional<std::string> current = parentFolderId;
      // Climbs from the new parent towards the top. With A holding B and B holding C, moving A
      // into C visits C, B, A and is refused; moving C into A visits A alone and is accepted.
      while (current && visited.insert(*current).second) {
        if (*current == id) {
          inside = true;
          break;
        }
        const MediaFolder* up = index.folder(*current);
        if (!up) break;
        current = up->parentFolderId;
      }
      if (inside) continue;
    }
    accepted.push_back(id);
  }
  if (accepted.empty()) return;
  ParentChanges undoList;
  for (const std::string& id : accepted) {
    // Accepted ids are known to exist, so an empty parent here does mean the top level.
    undoList.emplace_back(id, folderParent(*this, id));
    setFolderParent(parentFolderId, id);
  }
  registerParentChanges(
      std::move(undoList), "Move Folder", folderParent,
      [](EditorViewModel& vm, const std::optional<std::string>& v, const std::string& id) {
        vm.setFolderParent(v, id);
      });
}

// Looks at direct membership only. To cover a whole subtree, pass the descendants too, as
// deleteFolders does.
std::set<std::string> EditorViewModel::assetIdsInFolders(const std::set<std::string>& folderIds) const {
  std::set<std::string> ids;
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->folderId() && folderIds.contains(*a->folderId())) ids.insert(a->id());
  return ids;
}

// Removes the folders with their subfolders, the assets in them and the clips that use those
// assets. Timelines filed there survive and move to the top level.
void EditorViewModel::deleteFolders(const std::set<std::string>& ids) {
  if (ids.empty()) return;
  const std::set<std::string> doomed = MediaFolderIndex(mediaManifest_.folders).idsIncludingDescendants(ids);
  // Without this check, ids that match no folder would still file a "Delete Folder" step that
  // changes nothing.
  if (std::none_of(mediaManifest_.folders.begin(), mediaManifest_.folders.end(),
                   [&](const MediaFolder& f) { return doomed.contains(f.id); }))
    return;
  // Taken ahead of the first change, because undo restores this state as a whole. The asset ids
  // are also gathered now, while the library list still has them.
  MediaLibraryUndoSnapshot before = mediaLibraryUndoSnapshot();
  const std::set<std::string> assets = assetIdsInFolders(doomed);
  const std::set<std::string> removedClips = removeClipsReferencingAssets(assets);
  for (size_t i = 0; i < timelines_.size(); ++i)
    if (timelines_[i].folderId && doomed.contains(*timelines_[i].folderId))
      mutateTimeline(i, [](Timeline& t) { t.folderId.reset(); });

  std::vector<MediaAssetRef> kept;
  for (const MediaAssetRef& a : mediaAssets_)
    if (!a || !assets.contains(a->id())) kept.push_back(a);
  setMediaAssets(std::move(kept));
  MediaManifest manifest = mediaManifest_;
  std::erase_if(manifest.entries, [&](const MediaManifestEntry& e) { return assets.contains(e.id); });
  std::erase_if(manifest.folders, [&](const MediaFolder& f) { return doomed.contains(f.id); });
  setMediaManifest(std::move(manifest));

  // Selections and preview tabs hold ids, so removed ones are taken out here; the rest of the
  // selection is kept.
  std::set<std::string> folders = selectedFolderIds_;
  for (const std::string& id : doomed) folders.erase(id);
  setSelectedFolderIds(std::move(folders));
  std::set<std::string> selected = selectedMediaAssetIds_;
  for (const std::string& id : assets) selected.erase(id);
  setSelectedMediaAssetIds(std::move(selected));
  for (const std::string& id : assets) closePreviewTab("media_" + id);

  if (fileUndo([this, before = std::move(before)] { restoreMediaLibraryUndoSnapshot(before, "Delete Folder"); }))
    setUndoActionName("Delete Folder");
  // The timeline notice is sent only if clips went, and after the undo step has been filed.
  if (!removedClips.empty()) notifyTimelineChanged(true);
}

std::optional<MediaFolder> EditorViewModel::folder(const std::string& id) const {
  for (const MediaFolder& f : mediaManifest_.folders)
    if (f.id == id) return f;
  return std::nullopt;
}

// An empty parentId lists the top-level folders.
std::vector<MediaFolder> EditorViewModel::subfolders(const std::optional<std::string>& parentId) const {
  std::vector<MediaFolder> children;
  for (const MediaFolder& f : mediaManifest_.folders)
    if (f.parentFolderId == parentId) children.push_back(f);
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Names are compared by locale rules without regard to case. The stable sort keeps manifest
  // order for names that compare equal, such as "Clips" and "clips", so they do not swap places
  // between calls.
  std::stable_sort(children.begin(), children.end(), [&](const MediaFolder& a, const MediaFolder& b) {
    return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
  });
  return children;
}

// Keeps library order, unlike subfolders; an empty folderId gives the assets that lie in no
// folder.
std::vector<MediaAssetRef> EditorViewModel::assetsIn(const std::optional<std::string>& folderId) const {
  std::vector<MediaAssetRef> found;
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->folderId() == folderId) found.push_back(a);
  return found;
}

}  // namespace tremvalo
