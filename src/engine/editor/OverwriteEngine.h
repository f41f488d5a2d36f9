#pragma once
// How a span of one track is cleared when clips are moved, dropped,
// pasted or trimmed over others: per clip, remove it, cut its end off,
// cut its start off or cut its middle out, so that no clip covers a frame
// of the region any more while every remaining piece keeps showing the
// source frames it showed before.
//
// Pure functions over one track's clips: computeOverwrite only plans;
// apply carries a plan out on the caller's copy of those clips. Link
// partners on other tracks, undo and track pruning are the caller's. Frame
// sums and speed products saturate at the ends of the 64-bit range instead
// of wrapping.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/models/Clip.h"

namespace tremvalo::OverwriteEngine {

// The clip lies wholly inside the region: delete it.
struct Remove {
  std::string clipId;
  bool operator==(const Remove&) const = default;
};

// The clip starts before the region and ends inside it or at its end: keep
// its start, shorten it. The source the cut-off end showed is the
// consumer's to account for (its trimEndFrame grows by it).
struct TrimEnd {
  std::string clipId;
  int64_t newDuration = 0;
  bool operator==(const TrimEnd&) const = default;
};

// The clip starts inside the region (or at its start) and ends after it:
// its part before the region end goes.
struct TrimStart {
  std::string clipId;
  int64_t newStartFrame = 0;
  int64_t newTrimStart = 0;
  int64_t newDuration = 0;
  bool operator==(const TrimStart&) const = default;
};

// The clip starts before the region and ends after it: the clip itself,
// shortened, stays on the left; a new clip `rightId` (keeping the clip's
// trimEndFrame) stays on the right.
struct Split {
  std::string clipId;
  int64_t leftDuration = 0;
  std::string rightId;
  int64_t rightStartFrame = 0;
  int64_t rightTrimStart = 0;
  int64_t rightDuration = 0;
  bool operator==(const Split&) const = default;
};

using Action = std::variant<Remove, TrimEnd, TrimStart, Split>;

const std::string& clipId(const Action& action);

// One action per clip that covers a frame of [regionStart, regionEnd), in
// the order of the input list; nothing for an empty or reversed region.
//   region:          [-----------)
//   before:  [a=========][b==][c=======]
//   after:   [a======]           [c====]      a trimEnd, b remove, c trimStart
//   region:          [-----)
//   before:  [d===================]
//   after:   [d======]     [d'====]           d split, d' a new clip
// A clip that ends exactly at the region start or starts exactly at its
// end is left alone. A cut start advances the source by
// round(speed x frames cut), halves away from zero; durations are timeline
// frames. A split's right id is a fresh UUID on every call.
std::vector<Action> computeOverwrite(const std::vector<Clip>& clips, int64_t regionStart,
                                     int64_t regionEnd);

// The first `length` frames of a clip (0 < length < durationFrames), as a
// split leaves its left half: same id, start and trim start, the end trim
// grown by the source frames cut off, the fade-in within the new length,
// no fade-out, keyframe tracks cut at the new end with the value there
// kept as a last keyframe, blur regions cut at the new end.
//   before:  [a=====|-----)        after:  [a=====)
Clip headPiece(const Clip& clip, int64_t length);

// The clip without its first `cut` frames (0 < cut < durationFrames), as a
// split leaves its right half (the id is the caller's): start and trim
// start advanced, end trim kept, no fade-in, the fade-out within the new
// length, keyframe tracks rebased by the cut, blur regions cut at it.
//   before:  [a-----|=====)        after:         [a=====)
Clip tailPiece(const Clip& clip, int64_t cut);

// What a clip shows once its edges moved while its content stays where it
// is on the timeline (a trim, or a clear over its head or tail). The
// caller has set the new start, length and trims; `startShift` is how far
// the start edge moved (positive: later) and `previousDuration` the length
// before. Keyframe tracks and blur regions follow the content, so every
// frame that stays shows what it showed (a track cut at the new end keeps
// the value there as its last keyframe, and an edge moved earlier shifts
// them later); fades stay at the edges, clamped into the new length with
// the fade-in first; word timings stretch over the new length.
//   before:  [a---|=======|---)       after:      [a=======)
void keepContentInPlace(Clip& clip, int64_t startShift, int64_t previousDuration);

// Carries out a TrimEnd or TrimStart on its clip as clearing a region
// does: the cut edge moves, the source it showed is given up, and
// keepContentInPlace keeps what the rest shows. False, with the clip
// unchanged, for another action or a cut no longer inside the clip.
bool applyTrim(Clip& clip, const Action& action);

// Carries out a plan, in place, on the clips it was computed from, in one
// pass: a removed clip goes, a trimmed one becomes its head or tail piece,
// a split one its head piece followed directly by the right piece.
//   before:  [a=====][b==][c=====]    [d===========]
//   after:   [a===]          [c==]    [d==]   [d'==]
// Pieces show the frames (picture, keyframed values, blur) they showed
// before: exactly where a cut falls in a linear or hold segment of a
// keyframe track, while a smooth segment cut in two eases afresh from the
// cut. An action whose clip is gone or whose cut no longer lies inside its
// clip is skipped; a second action for the same clip is ignored.
void apply(std::vector<Clip>& clips, const std::vector<Action>& plan);

}  // namespace tremvalo::OverwriteEngine
