#include "timeline/SnapEngine.h"

#include <cmath>

#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {

std::function<void()>& SnapEngine::haptic() {
  static std::function<void()> tick = [] {};
  return tick;
}

std::vector<SnapEngine::SnapTarget> SnapEngine::targets(const EditorViewModel& editor, const Exclusions& ex) {
  std::vector<SnapTarget> out;
  out.push_back({editor.currentFrame(), SnapTarget::Kind::playhead});
  for (const Track& track : editor.activeTimeline().tracks) {
    for (const Clip& clip : track.clips) {
      if (ex.clips.count(clip.id)) continue;
      if (!ex.edgesOf.count(clip.id)) {
        out.push_back({clip.startFrame, SnapTarget::Kind::clipEdge});
        out.push_back({clip.startFrame + clip.durationFrames, SnapTarget::Kind::clipEdge});
      }
      for (int64_t f : editor.beatSnapFrames(clip)) out.push_back({f, SnapTarget::Kind::beat});
    }
  }
  return out;
}

SnapEngine::Result SnapEngine::snap(double p, const std::vector<int64_t>& probes,
                                    const std::vector<SnapTarget>& targets, double ppf, SnapState& state) {
  if (!(ppf > 0) || !std::isfinite(ppf)) {
    state = {};
    return {p, std::nullopt, false};
  }
  const double edgeReach = kEdgePoints / ppf;
  const double playheadReach = kPlayheadPoints / ppf;
  if (state.currentlySnappedTo) {
    const int64_t t = *state.currentlySnappedTo;
    const double d = std::fabs(p + static_cast<double>(state.currentProbeOffset) - static_cast<double>(t));
    bool present = false;
    for (const SnapTarget& target : targets)
      if (target.frame == t) {
        present = true;
        break;
      }
    if (d <= playheadReach && present)
      return {static_cast<double>(t - state.currentProbeOffset), t, false};
    state = {};
  }
  bool found = false;
  double bestDistance = 0;
  int64_t bestFrame = 0;
  int64_t bestOffset = 0;
  for (int64_t o : probes) {
    const double probe = p + static_cast<double>(o);
    for (const SnapTarget& target : targets) {
      const double d = std::fabs(probe - static_cast<double>(target.frame));
      const double reach = target.kind == SnapTarget::Kind::playhead ? playheadReach : edgeReach;
      if (d <= reach && (!found || bestDistance > d)) {
        found = true;
        bestDistance = d;
        bestFrame = target.frame;
        bestOffset = o;
      }
    }
  }
  if (!found) return {p, std::nullopt, false};
  if (const auto& tick = haptic()) tick();
  state = {bestFrame, bestOffset};
  return {static_cast<double>(bestFrame - bestOffset), bestFrame, true};
}

}  // namespace tremvalo
