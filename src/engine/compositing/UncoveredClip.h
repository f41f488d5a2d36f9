#pragma once
// Within one track no clip lies under another, but a project stored before
// edits kept them apart may hold one that starts under the clip before it:
// such a clip shows from where that one ends, never vanishes whole. Every
// part of the build (picture lanes, sound lanes, the sound's levels, the
// compositor's instructions) cuts it the same way, so preview, export and
// the agent's frames agree.
#include <optional>

#include "core/models/SharedClip.h"
#include "core/platform/base/Checked.h"
#include "engine/editor/OverwriteEngine.h"

namespace tremvalo {

// The clip as its track shows it where the clips before it reach to
// `coveredUntil`: itself, its part from there on (the source advanced, the
// keyframes rebased, as an overwrite over its head leaves it), or none when
// it lies wholly under them.
//   before:  [a======)          shown:  [a======)
//                [b======)                      [b==)
inline std::optional<Clip> uncoveredPart(const Clip& clip, int64_t coveredUntil) {
  if (clip.startFrame >= coveredUntil) return clip;
  if (checked::addSat(clip.startFrame, clip.durationFrames) <= coveredUntil) return std::nullopt;
  return OverwriteEngine::tailPiece(clip, checked::subSat(coveredUntil, clip.startFrame));
}

inline std::optional<SharedClip> uncoveredPart(const SharedClip& clip, int64_t coveredUntil) {
  if (clip->startFrame >= coveredUntil) return clip;
  std::optional<Clip> part = uncoveredPart(*clip, coveredUntil);
  if (!part) return std::nullopt;
  return SharedClip(std::move(*part));
}

// What a lane of the composition places of a clip where the clips before
// it reach to `laneEnd`: none for a clip of no length or one ending past
// the 64-bit range, none for a nest (`nest`) that starts under them, else
// its uncovered part.
inline std::optional<SharedClip> lanePart(const SharedClip& listed, int64_t laneEnd, bool nest) {
  if (listed->durationFrames < 1 || !checked::add(listed->startFrame, listed->durationFrames)) return std::nullopt;
  if (nest && listed->startFrame < laneEnd) return std::nullopt;
  return uncoveredPart(listed, laneEnd);
}

}  // namespace tremvalo
