#pragma once
// Whole-timeline edits the session makes: moving every frame value to a
// new frame rate, and fresh ids for a duplicate.
#include <string>
#include <vector>

#include "core/models/Timeline.h"

namespace tremvalo {

// Rescales every frame value of the timeline by `factor` (new rate over
// old rate) so that each clip keeps its place in time. Per track, clips
// are visited in start order and never overlap the one before after
// rounding; durations stay at least one frame; keyframes keep the frames
// inside the new length; fades fit the new length. Values beyond 64 bits
// saturate.
//   60 -> 30 fps:  [0][1][2]  (one frame each)  ->  [0][1][2]
void rescaleFrames(Timeline& timeline, double factor);

// New ids for every track and clip. Link and caption groups are renewed
// through one map for the whole timeline, so the copies stay linked among
// themselves but not to the originals; multicam groups and media
// references stay.
void regenerateIds(Timeline& timeline);

// A clip of the track that moved, from its old start to its new one.
struct MovedClip {
  std::string id;
  int64_t from = 0;
  int64_t to = 0;
};

// A clip that shrank from `oldEnd` to `newEnd`: the run of clips abutting
// its old end follows the new one, joins kept; a clip after a gap stays.
//   [A   ][B][C]   [D]   ->   [A][B][C]      [D]
void rippleRunAfter(Track& track, const std::string& shrunkId, int64_t oldEnd, int64_t newEnd);

// A clip that grew from `from` reaches over what follows: each clip that
// starts there or later moves just past the one before it when it would
// lie under it, so that no two clips share a frame; one a wide enough gap
// away stays. Clips are taken in their order on `before` (the track as
// it was before the edit), else by start. The moves, in that order.
//   [A      ]          [A      ]
//      [B][C]   [D] ->          [B][C][D]
std::vector<MovedClip> moveCoveredClipsLater(Track& track, int64_t from, const Track* before = nullptr);

}  // namespace tremvalo
