#pragma once
// The timeline's visuals on disk, in the disk cache's "MediaVisualCache"
// folder: per media file a key of 32 hex digits (SHA-256 of
// "path|size|mtime") followed by ".waveform2" (the waveform, little-endian
// float32 values, nothing else), ".thumbs.jpg" (the thumbnail strip as a
// sprite sheet of 50 columns) or ".thumbs.json" (the sheet's description).
//
// Every write is atomic and the description is written after the sheet,
// so an interrupted write never leaves a file that reads as valid. Readers
// reject anything incomplete, damaged or whose description does not fit
// its sheet, and answer none; the caller then computes the visual again.
// Callable from any thread; the functions share no state.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/cache/DiskCache.h"
#include "session/ports/MediaVisualCache.h"

namespace tremvalo {

struct VisualCacheFiles {
  // Sheets larger than this are not written (and could not be read back
  // whole); with 120 × 68 tiles that is 8,200 thumbnails, 4 h 33 min of
  // video at one thumbnail every 2 s.
  static constexpr int64_t kMaxSheetBytes = int64_t{256} << 20;
  static constexpr int64_t kSheetColumns = 50;

  // The "MediaVisualCache" folder, created on first use.
  static const DiskCache& diskCache();

  // None when the file's size or modification time cannot be read.
  static std::optional<std::string> diskCacheKey(const std::string& path);
  // The text the key digests: "path|size|mtime", the mtime as seconds since
  // 1970 in its shortest form with a decimal point ("3.0", "1.5").
  static std::optional<std::string> keyText(const std::string& path);

  static std::optional<std::vector<float>> loadWaveform(const std::string& key, const DiskCache& cache = diskCache());
  static bool saveWaveform(const std::vector<float>& samples, const std::string& key,
                           const DiskCache& cache = diskCache());
  // Thumbnails sorted by time; nothing is written for an empty list.
  static bool saveThumbnails(const std::vector<VideoThumbnail>& thumbnails, const std::string& key,
                             const DiskCache& cache = diskCache());
  static std::optional<std::vector<VideoThumbnail>> loadThumbnails(const std::string& key,
                                                                   const DiskCache& cache = diskCache());
};

}  // namespace tremvalo
