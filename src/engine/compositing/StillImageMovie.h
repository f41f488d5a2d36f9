#pragma once
// Still images and the black background as movies a composition can hold:
// the same picture at 0 s and at 1799 s, so one encoded picture lasts
// 30 minutes. Opaque pictures are H.264 (BT.709 primaries and matrix, sRGB
// transfer); pictures with alpha untagged ProRes 4444 with premultiplied
// colour.
// Images are read through Qt, HEIC photos through libheif, all upright as
// their orientation says (EXIF in JPEG and TIFF; rotation and mirroring in
// HEIC), alpha kept.
//
// Movies are cached in the disk cache's "ImageVideos" folder (shared with
// the alpha normalizer):
//   still  <mediaRef>_<size-mtime tag>_<W>x<H>_a.mov (alpha) / _o.mov
//   black  _black_<W>x<H>.mov
// The source file's size-and-date tag is part of a still's name, so an
// image replaced under the same media id gets a new movie.
//
// Threading: blocking calls (decode, encode, file moves); run them on a
// worker. Calls for the same name may overlap: each writes its own
// temporary file and the first complete one wins.
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/base/Log.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/media/AffineTransform.h"

namespace tremvalo {

struct ImageVideoError {
  enum class Code {
    appendFailed,
    imageLoadFailed,
    pixelBufferCreationFailed,
    writeFailed,
    writerError,  // the encoder's or file system's own error, in `message`
  };
  Code code = Code::writeFailed;
  double seconds = 0;   // appendFailed: the time of the refused picture
  std::string message;  // writerError

  std::string localizedDescription() const;
  ErrorInfo errorInfo() const;
};

namespace ImageVideoGenerator {

inline constexpr double kMovieSeconds = 1800;

// The "ImageVideos" cache folder, created on first use.
DiskCache cache();

Expected<std::string, ImageVideoError> stillVideo(const std::string& imagePath,
                                                  const std::string& mediaRef, SizeF size);
Expected<std::string, ImageVideoError> blackVideo(SizeF size);

// The pixel size of an image file as its picture is decoded: upright,
// with width and height exchanged for a photo whose orientation turns it a
// quarter. None when unreadable or not above 0.
std::optional<SizeF> imageNativeSize(const std::string& path);
// A size recorded for the image as stored (the library's pixel width and
// height), turned like imageNativeSize.
SizeF uprightSize(const std::string& path, SizeF stored);
// Whether the image's pixel format carries alpha; false when unreadable.
bool imageHasAlpha(const std::string& path);

// Sides of at least 1, the longer side at most 4096 (aspect kept), each
// floored, lowered to even and at least 2.
SizeF clampedForEncoder(SizeF size);

}  // namespace ImageVideoGenerator

}  // namespace tremvalo
