#pragma once
// The session's store of waveforms, speech masks, beats and thumbnails.
// The default stores nothing and answers null.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QColor;
class QImage;

#include "engine/beats/BeatAnalysis.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo {

// One picture of a video's thumbnail strip, at a source time in seconds.
struct VideoThumbnail {
  double time = 0;
  std::shared_ptr<const QImage> image;
};

// Waveforms, speech masks, beats and thumbnails of the session's media,
// keyed by media id (MediaAsset::id, a clip's mediaRef). Generate calls
// start background work at most once per item and kind and return at
// once; results arrive later on the main thread. Readers answer null while
// nothing is stored. Main thread only.
class MediaVisualCache {
 public:
  virtual ~MediaVisualCache() = default;
  // The speech-mask store reports how many items it is analysing.
  virtual void setSpeechAnalyzingCountHandler(std::function<void(int64_t)> handler) {}
  // Asks the timeline view (when there is one) to redraw.
  virtual void redrawTimelineView() {}

  // What an item of its type gets: a video its waveform, then its strip;
  // audio its waveform; an image its thumbnail; other types nothing. The
  // import finaliser and the restored-media scan both come through here.
  void generateVisuals(const MediaAssetRef& asset);
  virtual void generateWaveform(const MediaAssetRef& asset) {}
  virtual void generateVideoThumbnails(const MediaAssetRef& asset) {}
  virtual void generateImageThumbnail(const MediaAssetRef& asset) {}
  // Forgets what is stored for the item (running jobs are left alone).
  virtual void invalidate(const std::string& mediaRef) {}
  // Forgets everything stored, then redraws.
  virtual void resetSessionState() {}

  virtual const std::vector<float>* samples(const std::string& mediaRef) const { return nullptr; }
  // The speech-mask store's dead-air mask of the item (one flag per 0.032 s,
  // true where nobody speaks) from its speech mask and these samples,
  // cached; null while it has no speech mask.
  virtual const std::vector<bool>* deadAirMask(const std::string& mediaRef, const std::vector<float>* samples) {
    return nullptr;
  }
  virtual const std::vector<VideoThumbnail>* thumbnails(const std::string& mediaRef) const { return nullptr; }
  virtual const QImage* imageThumbnail(const std::string& mediaRef) const { return nullptr; }
  virtual const std::vector<int64_t>* speakerMask(const std::string& mediaRef) const { return nullptr; }
  // Replaces the item's speaker mask (a registry id or -1 per 0.032 s).
  virtual void setSpeakerMask(const std::string& mediaRef, std::vector<int64_t> mask) {}
  // Chunks given to that registry speaker show nobody (-1) in every mask.
  virtual void clearSpeakerInMasks(int64_t speakerId) {}
  // This session's waveform tints: registry id -> colour; empty while
  // speaker marking is off.
  virtual void setSpeakerTints(std::map<int64_t, QColor> tints);
  virtual const std::map<int64_t, QColor>* speakerTints() const { return nullptr; }
  // The stored beat analysis; no detection is started.
  virtual const BeatAnalysis* beatAnalysis(const std::string& mediaRef) const { return nullptr; }
};

}  // namespace tremvalo
