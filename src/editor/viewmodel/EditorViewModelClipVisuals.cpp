#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "editor/viewmodel/EditorViewModel.h"
#include "platform/base/Checked.h"

namespace tremvalo {

void EditorViewModel::resetAnalysisSessionState() {
  setDenoiseBaked({});
  setDenoiseFailed({});
  mediaVisualCache_->resetSessionState();
  enhancePendingDenoises();
}

std::vector<int64_t> EditorViewModel::beatSnapFrames(const Clip& clip) const {
  if (clip.sourceClipType == ClipType::sequence || !markBeats_) return {};
  const BeatAnalysis* analysis = mediaVisualCache_->beatAnalysis(clip.mediaRef);
  if (!analysis) return {};
  const double fps = static_cast<double>(activeTimeline().fps);
  const double speed = std::max(clip.speed, 0.0001);
  const int64_t end = clip.startFrame + clip.durationFrames;
  std::vector<int64_t> frames;
  std::unordered_set<int64_t> seen;
  auto add = [&](double seconds) {
    const double offset = seconds * fps - static_cast<double>(clip.trimStartFrame);
    if (!(offset >= 0)) return;  // before the clip's trimmed start (or not a number)
    const auto frame = checked::roundToInt<int64_t>(offset / speed + static_cast<double>(clip.startFrame));
    if (!frame || *frame < clip.startFrame || *frame >= end) return;
    if (seen.insert(*frame).second) frames.push_back(*frame);
  };
  for (double s : analysis->beats) add(s);
  for (double s : analysis->downbeats) add(s);
  return frames;
}

}  // namespace tremvalo
