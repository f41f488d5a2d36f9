#pragma once
// A clip held past the timeline's own copy without copying it: copies of
// a SharedClip share one immutable Clip. Clips taken from a track share
// the timeline's own element (CowList::share), which an edit of the
// timeline clones before writing; others (a nested clip laid onto its
// parent's time, a clip drawn where a drag would put it) are held alone.
// A composition build and the timeline's kept clip pictures hold clips
// this way, so a large timeline costs them pointers, not clips.
//
// Reads as a const Clip: `->` for members, and it converts to const Clip&
// where one is passed. Compares by the clip's value, as a plain Clip does
// (the same pointer is equal at once).
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/models/Clip.h"
#include "core/models/Timeline.h"

namespace tremvalo {

class SharedClip {
 public:
  SharedClip() : clip_(none()) {}
  SharedClip(std::shared_ptr<const Clip> clip) : clip_(clip ? std::move(clip) : none()) {}
  SharedClip(Clip clip) : clip_(std::make_shared<const Clip>(std::move(clip))) {}

  const Clip& operator*() const { return *clip_; }
  const Clip* operator->() const { return clip_.get(); }
  operator const Clip&() const { return *clip_; }

  bool operator==(const SharedClip& o) const { return clip_ == o.clip_ || *clip_ == *o.clip_; }

 private:
  static const std::shared_ptr<const Clip>& none() {
    static const std::shared_ptr<const Clip> empty = std::make_shared<const Clip>();
    return empty;
  }

  std::shared_ptr<const Clip> clip_;
};

// The track's clips in start order (a stable sort: equal starts keep their
// stored order), shared with the track.
inline std::vector<SharedClip> clipsByStart(const Track& track) {
  std::vector<SharedClip> clips;
  clips.reserve(track.clips.size());
  for (size_t i = 0; i < track.clips.size(); ++i) clips.emplace_back(track.clips.share(i));
  std::stable_sort(clips.begin(), clips.end(), [](const SharedClip& a, const SharedClip& b) {
    return a->startFrame < b->startFrame;
  });
  return clips;
}

}  // namespace tremvalo
