#pragma once
// FrameGrabber: one upright still of a video file at a source time, for
// tools that look at pictures (faces at a cut, visual search samples).
//
// Data flow
//   file → FrameReader (tolerant seek, RGBA) → QImage → the track's display
//   transform (so the picture stands upright) → scaled to fit the bound.
//
// Threading contract
//   grab() blocks while it reads and decodes: call it from a worker, never
//   from the main thread. Calls share nothing.
#include <string_view>

#include <QImage>

#include "platform/base/Expected.h"
#include "platform/media/MediaError.h"

namespace tremvalo::FrameGrabber {

// The frame shown at `seconds`, or one within ± tolerance of it, with no
// side longer than maxSide (0: as decoded).
Expected<QImage, MediaError> grab(std::string_view path, double seconds, double tolerance, int maxSide);

}  // namespace tremvalo::FrameGrabber
