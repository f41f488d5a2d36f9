#include "views/controls/LaneIndex.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/platform/base/Checked.h"

namespace tremvalo {

LaneIndex::LaneIndex(std::shared_ptr<const Track> track) : track_(std::move(track)) {
  const CowList<Clip>& clips = track_->clips;
  reach_.reserve(clips.size());
  int64_t furthest = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    if (i > 0 && c.startFrame < clips[i - 1].startFrame) sorted_ = false;
    furthest = std::max(furthest, checked::addSat(c.startFrame, c.durationFrames));
    reach_.push_back(furthest);
  }
}

std::optional<int64_t> LaneIndex::end() const {
  if (reach_.empty()) return std::nullopt;
  return reach_.back();
}

std::pair<size_t, size_t> LaneIndex::over(int64_t from, int64_t to) const {
  const CowList<Clip>& clips = track_->clips;
  if (!sorted_) return {0, clips.size()};
  // Clips before `first` all end at or before `from`; those from `last` on
  // all start at or after `to`.
  const size_t first = static_cast<size_t>(std::partition_point(reach_.begin(), reach_.end(),
                                                                [&](int64_t r) { return r <= from; }) -
                                           reach_.begin());
  size_t lo = first, hi = clips.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (clips[mid].startFrame < to)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {first, std::max(first, lo)};
}

LaneDifference laneDifference(const CowList<Clip>& before, const CowList<Clip>& now) {
  // The same object is the same clip: an edit clones what it writes.
  const size_t shorter = std::min(before.size(), now.size());
  size_t prefix = 0;
  while (prefix < shorter && &before[prefix] == &now[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix && &before[before.size() - 1 - suffix] == &now[now.size() - 1 - suffix]) ++suffix;
  return {prefix, before.size() - suffix, now.size() - suffix};
}

std::optional<std::pair<int64_t, int64_t>> framesOf(const CowList<Clip>& clips, size_t from, size_t to) {
  std::optional<std::pair<int64_t, int64_t>> span;
  for (size_t i = from; i < to && i < clips.size(); ++i) {
    const Clip& c = clips[i];
    const int64_t end = checked::addSat(c.startFrame, std::max<int64_t>(c.durationFrames, 0));
    if (!span)
      span = {c.startFrame, end};
    else
      span = {std::min(span->first, c.startFrame), std::max(span->second, end)};
  }
  return span;
}

}  // namespace tremvalo
