// Swapping a clip's media for another library item of the same kind,
// picked in the media panel.
#include "core/models/MediaAsset.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

std::string_view kindWord(ClipType type) { return type == ClipType::sequence ? "video" : toString(type); }

}  // namespace

void EditorViewModel::beginMediaSwap(const std::string& clipId) {
  if (!findClip(clipId)) return;
  setPendingSwapClipId(clipId);
  setMediaPanelShowMediaTabTick(mediaPanelShowMediaTabTick_ + 1);
  refreshMissingMediaCache();
}

void EditorViewModel::completeMediaSwap(const MediaAsset& asset) {
  const std::optional<Clip> clip = pendingSwapClip();
  if (!clip) {
    setPendingSwapClipId(std::nullopt);
    return;
  }
  if (clip->mediaType != asset.type()) {
    setMediaPanelToast(MediaPanelToast::warning("Can't swap — pick " + std::string(kindWord(clip->mediaType)) +
                                                " media to replace this clip."));
    return;
  }
  setPendingSwapClipId(std::nullopt);
  if (asset.id() != clip->mediaRef) replaceClipMediaRef(clip->id, asset.id(), false);
}

void EditorViewModel::cancelMediaSwap() { setPendingSwapClipId(std::nullopt); }

std::optional<Clip> EditorViewModel::pendingSwapClip() const {
  return pendingSwapClipId_ ? clipFor(*pendingSwapClipId_) : std::nullopt;
}

std::optional<std::string> EditorViewModel::pendingSwapClipName() const {
  const std::optional<Clip> clip = pendingSwapClip();
  if (!clip) return std::nullopt;
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->id() == clip->mediaRef) return a->name();
  return std::nullopt;
}

}  // namespace tremvalo
