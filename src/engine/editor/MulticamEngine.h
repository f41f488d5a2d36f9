#pragma once
// Angle switching of a multicam group's program over frame ranges: one
// angle full-frame, or several angles in a slot layout whose extra angles
// land as synced overlay clips above the program track.
//
// A pure function over a Timeline value: the caller takes the active
// timeline, runs apply with undo registration off, writes the value back
// and records one step. The engine knows no media assets and no canvas:
// it is given each member's source length and two closures that compute
// transforms. Switching never moves a clip in time: it cuts the program
// track at the applied span's edges, retargets the piece inside to the
// new angle with its trim shifted to stay in sync, sets its transform and
// crop for the layout, and joins through-edits that the switch left.
//
//   program before:  [A 0 ======== 100)[B 100 ============= 300)
//   switch 50..<250 to B, full frame
//   program after:   [A 0 == 50)[B 50 ===================== 300)
//
// Clips and tracks are always found again by id, since splits and track
// insertions shift positions. Nothing here throws or fails: what cannot
// be switched is reported in skipped, what could be switched only in part
// in clamped.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/models/MulticamSource.h"
#include "core/models/Timeline.h"
#include "core/models/Transform.h"
#include "core/models/VideoLayout.h"
#include "engine/editor/FrameRange.h"

namespace tremvalo::MulticamEngine {

// One switch resolved to members: the first fills slot 0 (the program),
// at least one and at most as many as the layout has slots.
struct Entry {
  FrameRange range;
  std::vector<MulticamSource::Member> slotMembers;  // not "slots": Qt defines that word as a macro
  VideoLayout layout = VideoLayout::full;
};

struct Clamp {
  FrameRange requested;
  FrameRange applied;
  std::string culprit;  // the program angle's label
  bool operator==(const Clamp&) const = default;
};

struct Skip {
  FrameRange range;
  std::string reason;
  bool operator==(const Skip&) const = default;
};

struct Outcome {
  int64_t switched = 0;
  int64_t cutsMerged = 0;
  std::vector<FrameRange> appliedRanges;  // per applied fragment, in processing order
  std::vector<Clamp> clamped;
  std::vector<Skip> skipped;
  std::vector<std::string> overlayClipIds;
  bool operator==(const Outcome&) const = default;
};

// Media id -> seconds of that source (finite, 0 or more); a missing id is
// a length not known, and whatever needs it is skipped.
using SourceDurations = std::map<std::string, double>;
// The transform that shows the clip's source whole in the canvas.
using FitTransform = std::function<Transform(const Clip&)>;
struct SlotPlacement {
  Transform transform;
  Crop crop;
};
// The transform and crop that make the clip's picture fill the rectangle.
using Placement = std::function<SlotPlacement(const Clip&, const LayoutRect&)>;

Outcome apply(const std::vector<Entry>& entries, Timeline& timeline, const MulticamSource& group,
              const SourceDurations& sourceDurations, const FitTransform& fitTransform, const Placement& placement);

// b continues a with nothing visible changing at the cut: same media and
// group, abutting, the source running on, the same look, no fades at the
// cut and no keyframes on either.
bool isThroughEdit(const Clip& a, const Clip& b);

// Joins, on a track sorted by start (stably, kept even without a join),
// every group clip whose end lies in one of the ranges (bounds included)
// with the right neighbour that continues it; the number of joins. The
// joined clip keeps the left clip's id and fields, with the right clip's
// length added and its end trim and fade-out.
int64_t joinThroughEdits(Track& track, const std::vector<FrameRange>& within, const std::string& groupId);

}  // namespace tremvalo::MulticamEngine
