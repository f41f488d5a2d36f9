// What generated media does to the project: the generation log, and the
// placeholder clips that show where a running generation's result goes.
#include <algorithm>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "engine/generation/CostEstimator.h"
#include "engine/generation/GenerationLogFile.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Whole frames of the seconds at fps, at least 1; a span that is no finite
// number (or too long to count) is one frame.
int64_t framesOf(double seconds, int64_t fps) {
  const std::optional<int64_t> frames = wholeFramesIn(seconds, static_cast<double>(fps));
  return frames && *frames > 1 ? *frames : 1;
}

}  // namespace

void EditorViewModel::appendGenerationLog(const MediaAsset& asset) {
  if (!asset.generationInput()) return;
  GenerationLog log = generationLog_;
  log.entries.push_back(
      makeGenerationLogEntry(*asset.generationInput(), CostEstimator::cost(*asset.generationInput())));
  setGenerationLog(std::move(log));
}

void EditorViewModel::seedGenerationLogFromAssets() {
  if (!generationLog_.entries.empty()) return;
  GenerationLog log = generationLog_;
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->generationInput())
      log.entries.push_back(makeGenerationLogEntry(*a->generationInput(), CostEstimator::cost(*a->generationInput())));
  setGenerationLog(std::move(log));
}

int64_t EditorViewModel::totalGenerationCost() const { return totalCost(generationLog_); }

std::vector<GenerationLogEntry> EditorViewModel::generationLogEntries() const {
  return presentationOrder(generationLog_.entries);
}

std::optional<std::string> EditorViewModel::placeGeneratingAudioClip(const std::string& placeholderId,
                                                                     int64_t startFrame, double spanSeconds,
                                                                     const std::string& actionName) {
  MediaAssetRef asset;
  for (const MediaAssetRef& a : mediaAssets_)
    if (a && a->id() == placeholderId) {
      asset = a;
      break;
    }
  if (!asset) return std::nullopt;
  const int64_t length = framesOf(spanSeconds, activeTimeline().fps);
  const Timeline before = activeTimeline();
  std::vector<std::string> placed;
  {
    UndoManager* undo = undoManager_;
    if (undo) undo->disableUndoRegistration();
    const int64_t track = resolveOrCreateAudioTrack(startFrame, length);
    placed = placeClip(*asset, track, startFrame, length, false);
    if (undo) undo->enableUndoRegistration();
  }
  if (placed.empty()) {
    setTimeline(before);
    return std::nullopt;
  }
  // The new track, if one was made, and the clip are one step.
  registerTimelineSwap(before, activeTimeline(), actionName);
  notifyTimelineChanged(true);
  return placed.front();
}

void EditorViewModel::finalizeGeneratingClip(const std::string& placeholderId, const MediaAsset& asset) {
  UndoManager* undo = undoManager_;
  if (undo) undo->disableUndoRegistration();
  std::set<std::string> changed;
  for (size_t i = 0; i < timelines_.size(); ++i) {
    const int64_t length = framesOf(asset.duration(), timelines_[i].fps);
    bool uses = false;
    for (const Track& track : timelines_[i].tracks)
      for (const Clip& c : track.clips) uses = uses || c.mediaRef == placeholderId;
    if (!uses) continue;
    mutateTimeline(i, [&](Timeline& t) {
      for (Track& track : t.tracks)
        for (Clip& c : track.clips) {
          if (c.mediaRef != placeholderId) continue;
          c.durationFrames = length;
          c.trimStartFrame = 0;
          c.trimEndFrame = 0;
        }
    });
    changed.insert(timelines_[i].id);
  }
  if (undo) undo->enableUndoRegistration();
  if (changed.empty()) return;
  if (changed.contains(activeTimelineId_) ||
      std::any_of(changed.begin(), changed.end(), [&](const std::string& id) { return isVisibleFromActive(id); }))
    notifyTimelineChanged(true);
}

}  // namespace tremvalo
