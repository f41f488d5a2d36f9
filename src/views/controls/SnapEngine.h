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

  // Targets sorted by frame, so that a search looks only near its probes.
  // `order` is a target's place in the list it was made from, which breaks
  // ties; the playhead is kept apart (it moves far more often than the
  // timeline changes) and comes before everything else.
  struct TargetIndex {
    struct Entry {
      int64_t frame = 0;
      uint32_t order = 0;
      SnapTarget::Kind kind = SnapTarget::Kind::clipEdge;
    };
    std::optional<int64_t> playhead;
    std::vector<Entry> byFrame;
    static TargetIndex of(const std::vector<SnapTarget>& targets);
    bool contains(int64_t frame) const;
  };

  // The targets a gesture snaps to, listed again only when the timeline,
  // its beats or the exclusions change (a timeline with many beats lists
  // hundreds of thousands); the playhead is read on every call.
  class TargetCache {
   public:
    const TargetIndex& targets(const EditorViewModel& editor, const Exclusions& exclusions = {},
                               bool withPlayhead = true);

   private:
    struct Key {
      int64_t revision = -1;
      std::string timelineId;
      int64_t fps = 0;
      bool markBeats = false;
      int64_t visualsRevision = -1;
      std::set<std::string> edgesOf, clips;
      bool operator==(const Key&) const = default;
    };
    std::optional<Key> key_;
    TargetIndex index_;
  };

  // One drag event: the held snap when it still holds, else the nearest
  // target within reach of any probe (ties keep the earlier probe, then the
  // earlier target), else p unchanged. Updates state.
  static Result snap(double p, const std::vector<int64_t>& probeOffsets, const std::vector<SnapTarget>& targets,
                     double pixelsPerFrame, SnapState& state);
  static Result snap(double p, const std::vector<int64_t>& probeOffsets, const TargetIndex& targets,
                     double pixelsPerFrame, SnapState& state);
};

}  // namespace tremvalo
