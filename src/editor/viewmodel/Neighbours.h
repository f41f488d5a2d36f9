#pragma once
// The services the editing session owns or calls, seen from the session:
// only what the session itself uses of each. Every default does nothing,
// so a session is complete without them; the real services derive from
// these and plug in through SessionServices.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "editor/viewmodel/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;
class ProjectRegistry;
class UserDefaults;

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
  virtual void activateTab(const PreviewTab& tab) {}
  // Drops the cached build of one timeline.
  virtual void removeCompositionCacheEntry(const std::string& timelineId) {}
};

// Waveforms, speech masks, beats and thumbnails.
class MediaVisualCache {
 public:
  virtual ~MediaVisualCache() = default;
  // The speech-mask store reports how many items it is analysing.
  virtual void setSpeechAnalyzingCountHandler(std::function<void(int64_t)> handler) {}
  // Asks the timeline view (when there is one) to redraw.
  virtual void redrawTimelineView() {}
};

class SearchIndexCoordinator {
 public:
  virtual ~SearchIndexCoordinator() = default;
  virtual void setAssetsProvider(std::function<std::vector<MediaAssetRef>()> provider) {}
};

class AgentService {
 public:
  virtual ~AgentService() = default;
  // Held weakly; the service builds its own tool executor from it.
  virtual void setEditor(EditorViewModel* editor) {}
  virtual int64_t sessionCount() const { return 0; }
};

class TourController {
 public:
  virtual ~TourController() = default;
};

class GenerationService {
 public:
  virtual ~GenerationService() = default;
};

class BatchController {
 public:
  virtual ~BatchController() = default;
};

class ReelsController {
 public:
  virtual ~ReelsController() = default;
};

// Audio-driven editing: voice-bake resume and the speaker colour table.
class AudioDrivenEditing {
 public:
  virtual ~AudioDrivenEditing() = default;
  // Starts the speech-enhancement bakes the active timeline still needs.
  virtual void enhancePendingDenoises(EditorViewModel& editor) {}
  // Rebuilds (or, with speaker marking off, empties) the clip renderer's
  // speaker colours, then redraws the timeline view.
  virtual void syncSpeakerColors(EditorViewModel& editor) {}
};

// The system alert sound that goes with a refusal.
class SystemBeep {
 public:
  virtual ~SystemBeep() = default;
  virtual void beep() {}
};

// What a session is made with. Any service left empty gets the default
// above, created in the session's own order.
struct SessionServices {
  std::unique_ptr<TourController> tour;
  std::unique_ptr<MediaVisualCache> mediaVisualCache;
  std::unique_ptr<SearchIndexCoordinator> searchIndex;
  std::unique_ptr<GenerationService> generationService;
  std::unique_ptr<AgentService> agentService;
  std::unique_ptr<BatchController> batch;
  std::unique_ptr<ReelsController> reelsController;
  std::shared_ptr<AudioDrivenEditing> audio;
  std::shared_ptr<SystemBeep> beep;
  // Not owned; the process-wide ones when null.
  UserDefaults* defaults = nullptr;
  ProjectRegistry* registry = nullptr;
};

}  // namespace tremvalo
