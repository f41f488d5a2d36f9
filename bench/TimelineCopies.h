#pragma once
// What an edit copies of a timeline. Copying a Timeline shares its tracks
// and clips; a track or clip is copied only when written while shared, and
// the lists count those copies. A whole-timeline copy is one copy of every
// clip, so clips copied / clips held is the edit's cost in timeline copies.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/models/Timeline.h"

namespace tremvalo::bench {

// A copy sharing nothing with the source: what a timeline copy cost before
// tracks and clips were shared.
inline Timeline deepCopy(const Timeline& source) {
  Timeline copy = source;
  for (Track& track : copy.tracks)
    for (Clip& clip : track.clips) benchmark::DoNotOptimize(&clip);
  return copy;
}

inline size_t clipCount(const Timeline& t) {
  size_t n = 0;
  for (const Track& track : t.tracks) n += track.clips.size();
  return n;
}

class CopyCount {
 public:
  void start() {
    tracks_ = CowList<Track>::clonesMade();
    clips_ = CowList<Clip>::clonesMade();
  }
  void stop() {
    trackCopies_ += CowList<Track>::clonesMade() - tracks_;
    clipCopies_ += CowList<Clip>::clonesMade() - clips_;
  }
  // tracks_copied_per_op, clips_copied_per_op and timeline_copies_per_op
  // (clips copied over the clips a timeline holds).
  void report(benchmark::State& state, size_t clipsHeld) const {
    const double ops = static_cast<double>(state.iterations());
    state.counters["tracks_copied_per_op"] = static_cast<double>(trackCopies_) / ops;
    state.counters["clips_copied_per_op"] = static_cast<double>(clipCopies_) / ops;
    state.counters["timeline_copies_per_op"] =
        static_cast<double>(clipCopies_) / ops / static_cast<double>(clipsHeld);
  }

 private:
  uint64_t tracks_ = 0;
  uint64_t clips_ = 0;
  uint64_t trackCopies_ = 0;
  uint64_t clipCopies_ = 0;
};

}  // namespace tremvalo::bench
