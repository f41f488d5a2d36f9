/*
 * Counts how many clips refer to each media item and keeps the set of items with at least one.
 * follow() takes the timeline's current lanes, compares them with those kept from the last call
 * and passes the differing clips to add() and remove(), which set changed_ when an item enters or
 * leaves the set.
 */
#include "views/media/library/UsedMediaSet.h"

#include <algorithm>

#include "views/controls/LaneIndex.h"

namespace tremvalo {

void UsedMediaSet::add(const std::string& mediaRef) {
  if (mediaRef.empty()) return;
  if (++counts_[mediaRef] == 1) changed_ |= used_.insert(mediaRef).second;
}

void UsedMediaSet::remove(const std::string& mediaRef) {
  if (mediaRef.empty()) return;
  auto it = counts_.find(mediaRef);
  if (it == counts_.end()) return;
  if (--it->second <= 0) {
    counts_.erase(it);
    changed_ |= used_.erase(mediaRef) > 0;
  }
}

bool UsedMediaSet::follow(const Timeline& timeline) {
  const CowList<Track>& tracks = timeline.tracks;
  // The shared pointers, kept on in lanes_, hold the old tracks alive until the next call, so an
  // equal address means the same track.
  std::vector<std::shared_ptr<const Track>> now;
  now.reserve(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) now.push_back(tracks.share(i));
  changed_ = false;
  if (!started_ || timeline.id != timelineId_) {
    // A moved-from set has no promised content, hence the clear().
    const std::set<std::string> before = std::move(used_);
    used_.clear();
    counts_.clear();
    for (const auto& track : now)
      for (const Clip& clip : track->clips) add(clip.mediaRef);
    started_ = true;
    timelineId_ = timeline.id;
    lanes_ = std::move(now);
    return used_ != before;
  }
  // Every clip counted in before any is counted out, so that a clip moved
  // to another lane never leaves its item unused for a moment.
  struct Span {
    const Track* track;
    size_t from, to;
  };
  std::vector<Span> gone, came;
  for (size_t lane = 0; lane < std::max(lanes_.size(), now.size()); ++lane) {
    const Track* before = lane < lanes_.size() ? lanes_[lane].get() : nullptr;
    const Track* after = lane < now.size() ? now[lane].get() : nullptr;
    if (before == after) continue;
    if (before && after) {
      // With prefix 1, beforeEnd 3 and nowEnd 2, old clips 1 and 2 are counted out and new clip 1
      // in.
      const LaneDifference d = laneDifference(before->clips, after->clips);
      gone.push_back({before, d.prefix, d.beforeEnd});
      came.push_back({after, d.prefix, d.nowEnd});
    } else if (before) {
      gone.push_back({before, 0, before->clips.size()});
    } else {
      came.push_back({after, 0, after->clips.size()});
    }
  }
  for (const Span& s : came)
    for (size_t i = s.from; i < s.to; ++i) add(s.track->clips[i].mediaRef);
  for (const Span& s : gone)
    for (size_t i = s.from; i < s.to; ++i) remove(s.track->clips[i].mediaRef);
  lanes_ = std::move(now);
  return changed_;
}

}  // namespace tremvalo
