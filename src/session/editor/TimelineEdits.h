#pragma once
// Whole-timeline edits the session makes: moving every frame value to a
// new frame rate, and fresh ids for a duplicate.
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

}  // namespace tremvalo
