// What the structural edits ask of the media library: its undo snapshot,
// registering and probing an imported asset, and a clip's label.
#include <algorithm>
#include <memory>

#include <QPointer>

#include "editor/viewmodel/EditorViewModel.h"
#include "models/MediaAsset.h"
#include "models/MediaMetadataSource.h"

namespace tremvalo {

EditorViewModel::MediaLibraryUndoSnapshot EditorViewModel::mediaLibraryUndoSnapshot() const {
  return {timelines_,   activeTimelineId_,   openTimelineIds_,       mediaManifest_,
          mediaAssets_, selectedClipIds_,    selectedMediaAssetIds_, selectedFolderIds_,
          previewTabs_, activePreviewTabId_, sourcePlayheadFrame_};
}

void EditorViewModel::restoreMediaLibraryUndoSnapshot(const MediaLibraryUndoSnapshot& snapshot,
                                                      const std::string& actionName) {
  MediaLibraryUndoSnapshot replaced = mediaLibraryUndoSnapshot();
  setTimelines(snapshot.timelines);
  if (snapshot.activeTimelineId != activeTimelineId_) activateTimeline(snapshot.activeTimelineId);
  setActiveTimelineId(snapshot.activeTimelineId);
  setOpenTimelineIds(snapshot.openTimelineIds);
  setMediaManifest(snapshot.mediaManifest);
  setMediaAssets(snapshot.mediaAssets);
  setSelectedClipIds(snapshot.selectedClipIds);
  setSelectedMediaAssetIds(snapshot.selectedMediaAssetIds);
  setSelectedFolderIds(snapshot.selectedFolderIds);
  setPreviewTabs(snapshot.previewTabs);
  setActivePreviewTabId(snapshot.activePreviewTabId);
  setSourcePlayheadFrame(snapshot.sourcePlayheadFrame);
  const bool filed = registerTimelineUndo([replaced = std::move(replaced), actionName](EditorViewModel& vm) {
    vm.restoreMediaLibraryUndoSnapshot(replaced, actionName);
  });
  if (filed) setUndoActionName(actionName);
  refreshMissingMediaCache();
  notifyTimelineChanged(true);
}

void EditorViewModel::importMediaAsset(const MediaAssetRef& asset, bool skipAppend) {
  if (!asset) return;
  MediaManifest manifest = mediaManifest_;
  manifest.entries.push_back(asset->toManifestEntry(projectURL_));
  setMediaManifest(std::move(manifest));
  if (skipAppend) return;
  std::vector<MediaAssetRef> assets = mediaAssets_;
  assets.push_back(asset);
  setMediaAssets(std::move(assets));
}

void EditorViewModel::finalizeImportedAsset(const MediaAssetRef& asset, std::function<void(bool)> done) {
  if (!asset || !importMetadataSource) {
    if (done) done(false);
    return;
  }
  QPointer<EditorViewModel> session(this);
  asset->loadMetadata(importMetadataSource, [session, asset, done = std::move(done)](bool readable) {
    if (!session) return;
    MediaManifest manifest = session->mediaManifest();
    for (MediaManifestEntry& entry : manifest.entries)
      if (entry.id == asset->id()) entry = asset->toManifestEntry(session->projectURL());
    session->setMediaManifest(std::move(manifest));
    session->mediaVisualCache().generateVisuals(asset);
    if (done) done(readable);
  });
}

std::string EditorViewModel::clipDisplayLabel(const Clip& clip) const {
  if (clip.mediaType == ClipType::text) {
    std::string text = clip.textContent.value_or("");
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text.empty() ? "Text" : text;
  }
  auto found = mediaAssetsById_.find(clip.mediaRef);
  const MediaAsset* asset = found != mediaAssetsById_.end() ? found->second.get() : nullptr;
  if (asset && asset->isGenerating()) return asset->name();
  if (clip.sourceClipType == ClipType::sequence) {
    for (const Timeline& t : timelines_)
      if (t.id == clip.mediaRef) return t.name;
  }
  if (asset) return asset->name();
  for (const MediaManifestEntry& entry : mediaManifest_.entries)
    if (entry.id == clip.mediaRef) return entry.name;
  return "Offline";
}

}  // namespace tremvalo
