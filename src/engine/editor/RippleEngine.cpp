/*
 * Works out new start frames for the clips of one track and returns them as id and frame pairs,
 * leaving the clips untouched. Both closing operations end in closingShifts, which merges the
 * removed ranges, totals their lengths and looks up how much was removed before each clip's start.
 * Closing the places of removed clips first turns those clips into ranges and then keeps them out
 * of the result. Pushing is separate: it compares each start with the insert frame and needs
 * neither sorting nor merging.
 */
#include "engine/editor/RippleEngine.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace tremvalo::RippleEngine {
namespace {

// Positions of the clips in start order, ties in their given order; the
// clips themselves are not copied.
template <class Clips>
std::vector<size_t> startOrder(const Clips& clips) {
  std::vector<size_t> order(clips.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return clips[a].startFrame < clips[b].startFrame;
  });
  return order;
}

// The removed frames that lie wholly before a frame, answered by a binary
// search over the ranges' ends with running totals of their lengths.
class RemovedBefore {
 public:
  // The ranges must not overlap, or shared frames would be counted twice; closingShifts merges
  // them first. For [10,20) and [30,50) the ends are 20, 50 and the totals 10, 30, so frame 35
  // gives 10 and frame 50 gives 30.
  explicit RemovedBefore(const std::vector<FrameRange>& ranges) {
    std::vector<FrameRange> byEnd = ranges;
    std::stable_sort(byEnd.begin(), byEnd.end(),
                     [](const FrameRange& a, const FrameRange& b) { return a.end < b.end; });
    ends_.reserve(byEnd.size());
    totals_.reserve(byEnd.size());
    int64_t total = 0;
    for (const FrameRange& r : byEnd) {
      total = checked::addSat(total, r.length());
      ends_.push_back(r.end);
      totals_.push_back(total);
    }
  }

  int64_t at(int64_t frame) const {
    // upper_bound, not lower_bound, so that a range ending exactly at the frame is counted and a
    // clip abutting the gap closes it.
    const auto n = std::upper_bound(ends_.begin(), ends_.end(), frame) - ends_.begin();
    return n == 0 ? 0 : totals_[static_cast<size_t>(n - 1)];
  }

 private:
  std::vector<int64_t> ends_;
  std::vector<int64_t> totals_;
};

// The shifts closing `ranges` for the clips whose positions `moves`
// accepts, in start order; the clips are not copied (tracks run to
// thousands of clips).
template <class Clips, class Moves>
std::vector<ClipShift> closingShifts(const Clips& clips,
                                     const std::vector<FrameRange>& ranges, Moves moves) {
  const std::vector<FrameRange> merged = mergeRanges(ranges);
  if (merged.empty()) return {};
  const RemovedBefore removed(merged);
  std::vector<ClipShift> shifts;
  for (size_t i : startOrder(clips)) {
    // The index is the clip's position in the caller's list, not its place in start order, so a
    // predicate can look up flags by it.
    if (!moves(i)) continue;
    const Clip& clip = clips[i];
    const int64_t amount = removed.at(clip.startFrame);
    if (amount > 0) shifts.push_back({clip.id, checked::subSat(clip.startFrame, amount)});
  }
  return shifts;
}

}  // namespace

FrameRange span(const Clip& clip) {
  // The end saturates, so a clip near the top of the 64-bit range does not wrap round to a
  // negative end.
  return {clip.startFrame, checked::addSat(clip.startFrame, clip.durationFrames)};
}

std::vector<FrameRange> mergeRanges(std::vector<FrameRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const FrameRange& a, const FrameRange& b) { return a.start < b.start; });
  std::vector<FrameRange> out;
  out.reserve(ranges.size());
  for (const FrameRange& r : ranges) {
    // Using >= joins ranges that merely touch. The max keeps a contained range from shortening the
    // result: [12,15) after [10,25) leaves the end at 25.
    if (!out.empty() && out.back().end >= r.start)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

namespace {

template <class Clips>
std::vector<ClipShift> shiftsForRanges(const Clips& clips, const std::vector<FrameRange>& removedRanges) {
  // No clip is held back, even one starting inside a removed range: with [10,20) and [30,40)
  // removed, a clip at 35 moves to 25.
  return closingShifts(clips, removedRanges, [](size_t) { return true; });
}

template <class Clips>
std::vector<ClipShift> shiftsClosing(const Clips& clips, const std::set<std::string>& removedIds) {
  std::vector<FrameRange> removedSpans;
  // Flags by position, so the later filter need not search the id set again.
  std::vector<bool> removed(clips.size(), false);
  for (size_t i = 0; i < clips.size(); ++i) {
    if (!removedIds.count(clips[i].id)) continue;
    removed[i] = true;
    removedSpans.push_back(span(clips[i]));
  }
  // A staying clip that starts before a removed clip's end is not moved by that span.
  return closingShifts(clips, removedSpans, [&](size_t i) { return !removed[i]; });
}

template <class Clips>
std::vector<ClipShift> pushes(const Clips& clips, int64_t insertFrame, int64_t pushAmount,
                              const std::set<std::string>& excludeIds) {
  std::vector<ClipShift> shifts;
  for (const Clip& clip : clips) {
    // The input order can be kept because each clip is judged by its own start alone.
    if (clip.startFrame < insertFrame || excludeIds.count(clip.id)) continue;
    shifts.push_back({clip.id, checked::addSat(clip.startFrame, pushAmount)});
  }
  return shifts;
}

}  // namespace

// Tracks hold their clips shared; plain vectors come from callers that
// built their own list.
std::vector<ClipShift> computeRippleShiftsForRanges(const std::vector<Clip>& clips,
                                                    const std::vector<FrameRange>& removedRanges) {
  return shiftsForRanges(clips, removedRanges);
}
// Both overloads run the same template and give the same shifts. The closing templates need size()
// and indexing from a list, pushes only iteration.
std::vector<ClipShift> computeRippleShiftsForRanges(const CowList<Clip>& clips,
                                                    const std::vector<FrameRange>& removedRanges) {
  return shiftsForRanges(clips, removedRanges);
}
std::vector<ClipShift> computeRippleShifts(const std::vector<Clip>& clips, const std::set<std::string>& removedIds) {
  return shiftsClosing(clips, removedIds);
}
std::vector<ClipShift> computeRippleShifts(const CowList<Clip>& clips, const std::set<std::string>& removedIds) {
  return shiftsClosing(clips, removedIds);
}
std::vector<ClipShift> computeRipplePush(const std::vector<Clip>& clips, int64_t insertFrame, int64_t pushAmount,
                                         const std::set<std::string>& excludeIds) {
  return pushes(clips, insertFrame, pushAmount, excludeIds);
}
std::vector<ClipShift> computeRipplePush(const CowList<Clip>& clips, int64_t insertFrame, int64_t pushAmount,
                                         const std::set<std::string>& excludeIds) {
  return pushes(clips, insertFrame, pushAmount, excludeIds);
}

}  // namespace tremvalo::RippleEngine
