#include "views/controls/SnapEngine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "services/preview/MediaVisualCacheService.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

namespace {

using Entry = SnapEngine::TargetIndex::Entry;

// Clip edges and beats in list order, without the playhead.
void appendClipTargets(const EditorViewModel& editor, const SnapEngine::Exclusions& ex,
                       std::vector<SnapEngine::SnapTarget>& out) {
  using Kind = SnapEngine::SnapTarget::Kind;
  for (const Track& track : editor.activeTimeline().tracks) {
    for (const Clip& clip : track.clips) {
      if (ex.clips.count(clip.id)) continue;
      if (!ex.edgesOf.count(clip.id)) {
        out.push_back({clip.startFrame, Kind::clipEdge});
        out.push_back({clip.startFrame + clip.durationFrames, Kind::clipEdge});
      }
      for (int64_t f : editor.beatSnapFrames(clip)) out.push_back({f, Kind::beat});
    }
  }
}

void sortByFrame(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return std::tie(a.frame, a.order) < std::tie(b.frame, b.order); });
}

}  // namespace

std::function<void()>& SnapEngine::haptic() {
  static std::function<void()> tick = [] {};
  return tick;
}

std::vector<SnapEngine::SnapTarget> SnapEngine::targets(const EditorViewModel& editor, const Exclusions& ex) {
  std::vector<SnapTarget> out;
  out.push_back({editor.currentFrame(), SnapTarget::Kind::playhead});
  appendClipTargets(editor, ex, out);
  return out;
}

SnapEngine::TargetIndex SnapEngine::TargetIndex::of(const std::vector<SnapTarget>& targets) {
  TargetIndex index;
  index.byFrame.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i)
    index.byFrame.push_back({targets[i].frame, static_cast<uint32_t>(i), targets[i].kind});
  sortByFrame(index.byFrame);
  return index;
}

bool SnapEngine::TargetIndex::contains(int64_t frame) const {
  if (playhead == frame) return true;
  auto it = std::lower_bound(byFrame.begin(), byFrame.end(), frame,
                             [](const Entry& e, int64_t f) { return e.frame < f; });
  return it != byFrame.end() && it->frame == frame;
}

const SnapEngine::TargetIndex& SnapEngine::TargetCache::targets(const EditorViewModel& editor, const Exclusions& ex,
                                                                bool withPlayhead) {
  const Timeline& timeline = editor.activeTimeline();
  const auto* service = dynamic_cast<const MediaVisualCacheService*>(&editor.mediaVisualCache());
  Key key{editor.timelineRenderRevision(), timeline.id, timeline.fps, editor.markBeats(),
          service ? service->visualsRevision() : -1, ex.edgesOf, ex.clips};
  if (!key_ || !(*key_ == key)) {
    std::vector<SnapTarget> list;
    appendClipTargets(editor, ex, list);
    index_.byFrame.clear();
    index_.byFrame.reserve(list.size());
    // Orders from 1: the playhead, when there is one, is target 0.
    for (size_t i = 0; i < list.size(); ++i)
      index_.byFrame.push_back({list[i].frame, static_cast<uint32_t>(i + 1), list[i].kind});
    sortByFrame(index_.byFrame);
    key_ = std::move(key);
  }
  index_.playhead = withPlayhead ? std::optional<int64_t>(editor.currentFrame()) : std::nullopt;
  return index_;
}

SnapEngine::Result SnapEngine::snap(double p, const std::vector<int64_t>& probes,
                                    const std::vector<SnapTarget>& targets, double ppf, SnapState& state) {
  return snap(p, probes, TargetIndex::of(targets), ppf, state);
}

SnapEngine::Result SnapEngine::snap(double p, const std::vector<int64_t>& probes, const TargetIndex& targets,
                                    double ppf, SnapState& state) {
  if (!(ppf > 0) || !std::isfinite(ppf)) {
    state = {};
    return {p, std::nullopt, false};
  }
  const double edgeReach = kEdgePoints / ppf;
  const double playheadReach = kPlayheadPoints / ppf;
  if (state.currentlySnappedTo) {
    const int64_t t = *state.currentlySnappedTo;
    const double d = std::fabs(p + static_cast<double>(state.currentProbeOffset) - static_cast<double>(t));
    if (d <= playheadReach && targets.contains(t)) return {static_cast<double>(t - state.currentProbeOffset), t, false};
    state = {};
  }
  // The nearest target within reach; ties go to the earlier probe, then to
  // the earlier target of the list.
  bool found = false;
  double bestDistance = 0;
  int64_t bestFrame = 0, bestOffset = 0;
  int64_t bestOrder = 0;
  size_t bestProbe = 0;
  auto consider = [&](size_t probe, int64_t offset, double d, int64_t frame, int64_t order) {
    // Probes come in order: an equal distance of a later probe never wins.
    if (found && (bestDistance < d || (bestDistance == d && (bestProbe < probe || bestOrder <= order)))) return;
    found = true;
    bestDistance = d;
    bestFrame = frame;
    bestOffset = offset;
    bestOrder = order;
    bestProbe = probe;
  };
  for (size_t i = 0; i < probes.size(); ++i) {
    const double probe = p + static_cast<double>(probes[i]);
    if (!std::isfinite(probe)) continue;
    if (targets.playhead) {
      const double d = std::fabs(probe - static_cast<double>(*targets.playhead));
      if (d <= playheadReach) consider(i, probes[i], d, *targets.playhead, -1);
    }
    const double lo = std::floor(probe - playheadReach);
    auto it = std::lower_bound(targets.byFrame.begin(), targets.byFrame.end(), lo,
                               [](const Entry& e, double f) { return static_cast<double>(e.frame) < f; });
    for (; it != targets.byFrame.end() && static_cast<double>(it->frame) <= probe + playheadReach; ++it) {
      const double d = std::fabs(probe - static_cast<double>(it->frame));
      const double reach = it->kind == SnapTarget::Kind::playhead ? playheadReach : edgeReach;
      if (d <= reach) consider(i, probes[i], d, it->frame, it->order);
    }
  }
  if (!found) return {p, std::nullopt, false};
  if (const auto& tick = haptic()) tick();
  state = {bestFrame, bestOffset};
  return {static_cast<double>(bestFrame - bestOffset), bestFrame, true};
}

}  // namespace tremvalo
