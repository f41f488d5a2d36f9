#pragma once
// One picture of a video file, upright and small: what thumbnails are made
// of. Blocking (it probes and decodes); call it on a worker, never on the
// main thread. Paths reach FFmpeg only through the media engine's checked
// opening.
#include <optional>
#include <string>

#include <QImage>

#include "core/platform/media/Asset.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

// The frame of `track` shown at `time`, with the track's display
// transform applied (a portrait phone video comes out upright) and its
// longer side at most maxSide pixels; smaller pictures keep their size.
// None when the file cannot be opened or decoded.
std::optional<QImage> uprightVideoFrame(const std::string& path, const AssetTrack& track, const MediaTime& time,
                                        int maxSide);
// The same for the file's first video track; none without one.
std::optional<QImage> uprightVideoFrame(const std::string& path, const MediaTime& time, int maxSide);

}  // namespace tremvalo
