#pragma once
// Videos with an alpha channel reach a composition with their colour
// premultiplied by alpha: for a movie whose first video track has alpha,
// this writes once per source file version a premultiplied ProRes 4444
// copy of that track (no sound, source presentation times kept) and hands
// it out instead of the source.
//
// Copies live in the still-image movie cache ("ImageVideos") as
//   <mediaRef>_<size-mtime tag of the source>_premul.mov
//
// Threading: blocking (decode, encode); run it on a worker. Overlapping
// conversions of one source write separate temporary files and the first
// complete one wins.
#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/MediaError.h"

namespace tremvalo {

namespace AlphaVideoNormalizer {

struct NormalizeError {
  enum class Code {
    readerSetupFailed,
    writerSetupFailed,
    readFailed,
    appendFailed,
    writeFailed,
  };
  Code code = Code::readFailed;
  std::string localizedDescription() const;
  bool operator==(const NormalizeError&) const = default;
};

// The copy to use for the picture, or none when the source needs none
// (no video, no alpha, a rotated or flipped track, a side below 2) or the
// conversion failed (logged). An error means the source could not even be
// probed; callers use the source file then too.
Expected<std::optional<std::string>, MediaError> premultipliedVideo(const std::string& path,
                                                                    const std::string& mediaRef);
// The same for a file already probed.
std::optional<std::string> premultipliedVideo(const Asset& asset, const std::string& mediaRef);

// Multiplies the colour of each 8-bit BGRA or RGBA pixel by its alpha
// (the fourth byte), in place, rounding to nearest.
void premultiplyInPlace(uint8_t* pixels, int width, int height, int64_t stride);

}  // namespace AlphaVideoNormalizer

}  // namespace tremvalo
