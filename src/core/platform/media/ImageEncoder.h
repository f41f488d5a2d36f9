#pragma once
// Pictures for the language model and agent tools: a PNG, JPEG, GIF or
// WebP file of at most 3,500,000 bytes and 1568 pixels on its longer side
// goes out unchanged; anything else is re-encoded as a JPEG within those
// bounds. Also the shared small image services: pixel size, an upright
// thumbnail of bounded size, JPEG encoding.
//
// Any thread. The only shared state is the cache of encode() results,
// keyed by the file's path, size and modification date, behind one lock;
// encoding runs outside it, so two threads encoding one file both do the
// work and the later store wins.
#include <QImage>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tremvalo::ImageEncoder {

inline constexpr int64_t kMaxBytes = 3500000;  // decimal, not 3.5 MiB
inline constexpr int kMaxPixels = 1568;
inline constexpr std::array<double, 4> kJpegQualities = {0.85, 0.7, 0.55, 0.4};

struct Output {
  std::string data;
  std::string mime;  // "image/png", "image/jpeg", "image/gif" or "image/webp"

  bool operator==(const Output&) const = default;
};

struct ImageMetadata {
  std::optional<int> width;   // pixels as stored, before orientation
  std::optional<int> height;
  std::optional<QImage> thumbnail;
};

// The file as it is when it meets the bounds, else a JPEG within them;
// none when it can be neither.
std::optional<Output> encode(const std::string& path);

// All fields none when the file is not a readable image. A thumbnail is
// made only when a maximum pixel size is given.
ImageMetadata metadata(const std::string& path, std::optional<int> thumbnailMaxPixelSize = std::nullopt);

// The first image, decoded in full (never an embedded preview), upright,
// its longer side at most maxPixelSize; smaller images are not enlarged.
std::optional<QImage> thumbnail(const std::string& path, int maxPixelSize);

// A single-image JPEG at quality 0 to 1.
std::optional<std::string> encodeJPEG(const QImage& picture, double quality);

// The JPEG of the first quality in kJpegQualities whose bytes fit in
// maxBytes.
std::optional<std::string> encodeJPEGWithin(const QImage& picture, int64_t maxBytes);

// The cache of encode() results. Its key changes when the file is replaced
// or touched. When it holds more than 31 entries a store empties it first.
class OutputCache {
 public:
  struct FileStamp {
    std::string path;
    int64_t size = 0;
    int64_t mtimeNanoseconds = 0;  // since 1970

    auto operator<=>(const FileStamp&) const = default;
  };

  static constexpr size_t kCapacity = 32;

  std::optional<Output> lookup(const FileStamp& stamp) const;
  void store(const FileStamp& stamp, Output output);
  size_t count() const;

 private:
  mutable std::mutex lock_;
  std::map<FileStamp, Output> entries_;
};

}  // namespace tremvalo::ImageEncoder
