#pragma once
// The preview engine as the session sees it. The default does nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "core/models/Timeline.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo {

// What the preview's player is playing (core/platform/media/Player.h): a media
// item's own composition, or the timeline's with the video composition
// that draws it.
struct PlayerItem;

// The preview engine. The preview view creates it when first shown and
// stores it in the session; the session only forwards to it.
class VideoEngine {
 public:
  virtual ~VideoEngine() = default;
  // Rebuilds what the active preview tab plays; returns at once.
  virtual void rebuild() {}
  // Updates the current item in place, falling back to a rebuild.
  virtual void refreshVisuals() {}
  // These three set the session's isPlaying themselves.
  virtual void pause() {}
  virtual void resumePlayback() {}
  virtual void togglePlayback() {}
  virtual void seek(int64_t frame, PreviewSeekMode mode) {}
  // Makes the picture at the playhead of `proposal` (the active timeline
  // as an edit still under way would leave it, with at least the clips
  // that edit brings over the playhead) ahead of that edit, so that it
  // shows at once when the edit lands. Nothing is shown; a newer call
  // supersedes an older one.
  virtual void prepareFrame(Timeline proposal) {}
  virtual void activateTab(const PreviewTab& tab) {}
  // Plays one media item directly, replacing the player's item.
  virtual void previewAsset(const MediaAssetRef& asset) {}
  // None before anything was loaded.
  virtual std::shared_ptr<const PlayerItem> currentItem() const { return nullptr; }
  // Drops the cached build of one timeline.
  virtual void removeCompositionCacheEntry(const std::string& timelineId) {}
};

}  // namespace tremvalo
