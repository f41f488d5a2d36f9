#pragma once
// Scales a large video reference down before it is uploaded: a video
// whose displayed long side (its stored size turned by its display
// transform) is above the limit is re-encoded with the 960 × 540 preset
// (which fits the picture into that box, never up) into
// "ref-compressed-<UUID>.mp4" in the user's private temporary folder.
// Anything at or under the limit, or without a video track, gives no
// file.
//
// Blocking: call it from a worker thread. A failed export leaves no file.
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"

namespace tremvalo::VideoCompressor {

inline std::string compressionError(const std::string& reason) { return "Video compression failed: " + reason; }

// The new file's path, none when nothing needs doing, or the failure's
// description.
Expected<std::optional<std::string>, std::string> compressIfNeeded(const std::string& path, int64_t maxLongSide);

}  // namespace tremvalo::VideoCompressor
