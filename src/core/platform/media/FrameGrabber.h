#pragma once
// FrameGrabber: one upright still of a video file at a source time, for
// tools that look at pictures (faces at a cut, visual search samples).
//
// Data flow
//   file → FrameReader (tolerant seek, RGBA) → QImage → the track's display
//   transform (so the picture stands upright) → scaled to fit the bound.
//   Grey series: the decoder's own luma plane, stretched to full range →
//   Grayscale8 QImage → the display transform.
//
// Threading contract
//   grab() blocks while it reads and decodes: call it from a worker, never
//   from the main thread. Calls share nothing.
#include <functional>
#include <string_view>
#include <vector>

#include <QImage>

#include "core/platform/base/Expected.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo::FrameGrabber {

// The frame shown at `seconds`, or one within ± tolerance of it, with no
// side longer than maxSide (0: as decoded).
Expected<QImage, MediaError> grab(std::string_view path, double seconds, double tolerance, int maxSide);

// For each of `times` (ascending; a negative one reads as 0), the frame
// of `reader` nearest to it, when one lies within ± tolerance (the later
// of two equally near). The reader decodes on from one time to the next,
// seeking only where a key frame lets it skip the pictures between, and
// converts no frame it passes over. onFrame(index, frame) gets every time
// that has such a frame, in order; a time without one is left out;
// returning false stops.
void readNearest(FrameReader& reader, const std::vector<double>& times, double tolerance,
                 const std::function<bool(size_t, const VideoFrame&)>& onFrame);

// readNearest on the file's first video track, each frame scaled at
// decode to fit maxSide and turned upright. onFrame(index, picture) gets
// every time that has such a frame, in order; a time without one is left
// out; returning false stops the pass. False when the file has no video
// that opens.
bool grabSeries(std::string_view path, const std::vector<double>& times, double tolerance, int maxSide,
                const std::function<bool(size_t, QImage)>& onFrame);

// grabSeries for readers of grey pictures (text, faces): each picture as
// Grayscale8. A picture that needs no scaling is the decoder's own luma
// plane stretched to full range (8 bits), with no RGB conversion on the
// way; others are scaled at decode and converted.
bool grabGreySeries(std::string_view path, const std::vector<double>& times, double tolerance, int maxSide,
                    const std::function<bool(size_t, QImage)>& onFrame);

}  // namespace tremvalo::FrameGrabber
