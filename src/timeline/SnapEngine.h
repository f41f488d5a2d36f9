#pragma once
// Snapping of horizontal drags on the timeline: a proposed frame and the
// offsets of the points that move with it (probes) are pulled to the
// playhead, clip edges and beats nearby. Each gesture keeps one SnapState
// between its events. Thresholds are in screen points: 8 for edges and
// beats, 12 for the playhead, and a held snap lasts while within 12.
//
// Main thread only; plain values and functions.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tremvalo {

class EditorViewModel;

struct SnapEngine {
  struct SnapState {
    std::optional<int64_t> currentlySnappedTo;
    int64_t currentProbeOffset = 0;
    bool operator==(const SnapState&) const = default;
  };
  struct SnapTarget {
    enum class Kind { playhead, clipEdge, beat };
    int64_t frame = 0;
    Kind kind = Kind::clipEdge;
    bool operator==(const SnapTarget&) const = default;
  };
  // Clips whose edges, or whose edges and beats, a gesture leaves out.
  struct Exclusions {
    std::set<std::string> edgesOf;
    std::set<std::string> clips;
  };
  struct Result {
    double position = 0;               // the snapped (or proposed) frame
    std::optional<int64_t> lineFrame;  // where the snap line goes; none hides it
    bool ticked = false;               // a fresh snap (a haptic tick)
  };

  static constexpr double kEdgePoints = 8;
  static constexpr double kPlayheadPoints = 1.5 * kEdgePoints;

  // The platform's alignment tick; this desktop has none, so a no-op unless
  // replaced.
  static std::function<void()>& haptic();

  // Playhead first, then for each track from the top and each clip in its
  // order its start, its end and its beats.
  static std::vector<SnapTarget> targets(const EditorViewModel& editor, const Exclusions& exclusions = {});

  // One drag event: the held snap when it still holds, else the nearest
  // target within reach of any probe (ties keep the earlier probe, then the
  // earlier target), else p unchanged. Updates state.
  static Result snap(double p, const std::vector<int64_t>& probeOffsets, const std::vector<SnapTarget>& targets,
                     double pixelsPerFrame, SnapState& state);
};

}  // namespace tremvalo
