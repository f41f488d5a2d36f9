#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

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
  // Only beats in the clip's part of the source can land on it: a sorted
  // list is cut to that part, widened by more than the half timeline frame
  // that rounding can move a beat (speed source frames).
  const double margin = speed + 1;
  const double first = (static_cast<double>(clip.trimStartFrame) - margin) / fps;
  const double last =
      (static_cast<double>(clip.trimStartFrame) + speed * static_cast<double>(clip.durationFrames) + margin) / fps;
  auto addAll = [&](const std::vector<double>& times) {
    auto from = times.begin(), to = times.end();
    if (fps > 0 && std::isfinite(first) && std::isfinite(last) && std::is_sorted(times.begin(), times.end())) {
      from = std::lower_bound(times.begin(), times.end(), first);
      to = std::upper_bound(from, times.end(), last);
    }
    for (auto it = from; it != to; ++it) add(*it);
  };
  addAll(analysis->beats);
  addAll(analysis->downbeats);
  return frames;
}

}  // namespace tremvalo
