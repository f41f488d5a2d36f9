#pragma once
// Lays the clips of a nested (child) timeline onto the time of the parent
// clip that carries it, so that the composition build can treat them as
// ordinary clips of the parent.
//
//   child      |-----a-----|   |---b---|          window = carrier's trim
//   window           [=========]                  start, durationFrames long
//   parent   carrier.startFrame: |--a'--|-b'|     child frame f lies at
//                                                 f + startFrame − trimStartFrame
//
// One child frame is one parent frame: the carrier's own speed, transform,
// opacity, fades and volume stay with the carrier for its caller. The walk
// is one level deep; sequence clips inside the child come out as sequence
// clips, and the caller bounds the depth. Pure functions, no Qt.
#include <vector>

#include "core/models/Clip.h"
#include "core/models/SharedClip.h"
#include "core/models/Timeline.h"
#include "core/platform/media/AffineTransform.h"

namespace tremvalo::NestFlattener {

struct Flattened {
  // One list per contributing track of the child, in track order, each in
  // start order; a track that keeps no clip adds no list.
  std::vector<std::vector<SharedClip>> videoTracks;
  std::vector<std::vector<SharedClip>> audioTracks;
  // The child's canvas (width × height).
  SizeF childCanvas;

  bool operator==(const Flattened&) const = default;
};

// visual: the child's video tracks that are not hidden (videoTracks);
// otherwise its audio tracks that are not muted (audioTracks). A carrier
// with a negative length has no window and yields no clips.
Flattened flatten(const Clip& carrier, const Timeline& child, bool visual);

}  // namespace tremvalo::NestFlattener
