#pragma once
// A decode of the first frame as the test that a file is media.
#include <string_view>

#include "core/platform/media/Asset.h"

namespace tremvalo {

// Whether the first frame of the file's first `kind` track (video or
// audio) decodes with sane parameters: a picture with a size, sound with a
// sample rate and channels. FFmpeg's raw demuxers take any bytes with a
// matching name (a key file named .flac probes as FLAC at 0 Hz with no
// channels), so only a decoded frame tells media from such a file.
// Blocking, like probe().
bool decodesAsMedia(std::string_view path, TrackKind kind);

}  // namespace tremvalo
