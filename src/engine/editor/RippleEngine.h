#pragma once
// The moves that ripple edits make on one track: closing removed spans and
// the places of removed clips, and opening room for an insert.
//
// Pure functions over copies of one track's clips (in the track's order):
// they read only what they are given, change nothing and never fail. The
// caller clears frames first where needed (OverwriteEngine), applies the
// shifts, re-sorts the track and decides which tracks ripple (the anchor,
// its sync-locked neighbours, the tracks of linked partners). Nothing here
// checks the result against frame 0 or the clips that stay.
//
// Frame sums saturate at the ends of the 64-bit range instead of wrapping.
#include <set>
#include <string>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/CowList.h"
#include "engine/editor/FrameRange.h"

namespace tremvalo::RippleEngine {

// The span a clip covers: startFrame up to startFrame + durationFrames.
FrameRange span(const Clip& clip);

// Sorted by start (stable) and joined where they overlap or touch.
//   in:   [10,20) [12,15) [18,25)   [30,40)[40,50)   [60,70)
//   out:  [10,25)                   [30,50)          [60,70)
// Nothing is dropped or normalised: an empty range stays on its own unless
// its start lies inside an earlier merged range. Callers that may hold
// empty ranges drop them first.
std::vector<FrameRange> mergeRanges(std::vector<FrameRange> ranges);

// The left moves that close up removed spans: each clip moves left by the
// total length of the merged ranges that end at or before its start.
//   before:  [a 0..10)  xx[10,20)xx  [b 20..30)  [c 35..45)
//   after:   [a 0..10)[b 10..20)  [c 25..35)
// A clip before every range, or inside one, is moved only by the ranges
// wholly before it; clips that do not move are left out. Shifts come in
// start order (stable). An empty or reversed range covers no frame and
// moves nothing.
std::vector<ClipShift> computeRippleShiftsForRanges(const std::vector<Clip>& clips,
                                                    const std::vector<FrameRange>& removedRanges);
std::vector<ClipShift> computeRippleShiftsForRanges(const CowList<Clip>& clips,
                                                    const std::vector<FrameRange>& removedRanges);

// The left moves that close the places of clips being removed: the spans
// of the removed clips (merged, so overlaps count once) closed for the
// clips that stay. Removed clips get no shift.
//   before:  [a 0..10)[x 10..30)[b 30..40)
//   after:   [a 0..10)[b 10..20)
std::vector<ClipShift> computeRippleShifts(const std::vector<Clip>& clips,
                                           const std::set<std::string>& removedIds);
std::vector<ClipShift> computeRippleShifts(const CowList<Clip>& clips, const std::set<std::string>& removedIds);

// The right pushes that open room at a frame: every clip not excluded that
// starts at or after insertFrame moves by pushAmount (used as given, zero
// or negative too), in input order.
//   before:  [a 90..110)  [b 100..120)        insert at 100, push 30
//   after:   [a 90..110)              [b 130..150)
// A clip that starts before the frame never moves, even when it reaches
// past it.
std::vector<ClipShift> computeRipplePush(const std::vector<Clip>& clips, int64_t insertFrame,
                                         int64_t pushAmount,
                                         const std::set<std::string>& excludeIds);
std::vector<ClipShift> computeRipplePush(const CowList<Clip>& clips, int64_t insertFrame, int64_t pushAmount,
                                         const std::set<std::string>& excludeIds);

}  // namespace tremvalo::RippleEngine
