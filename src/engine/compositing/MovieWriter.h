#pragma once
// Writes the cached movies the composition build makes for itself (stills,
// black canvases, premultiplied alpha copies, Lottie renderings): one
// video track in a QuickTime movie, fed 8-bit BGRA pictures at chosen
// times.
//
// Files are written under a temporary name (".writing-" + UUID + ".mov")
// beside the target and moved into place only when complete; when a file
// already sits at the target (another writer finished first) it is kept
// and the new one discarded. Output goes through FFmpeg's "file" protocol
// alone.
//
// Threading: a writer is used by one thread; writers share nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/base/Expected.h"
#include "core/platform/media/ColorTags.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

struct MovieWriterError {
  std::string message;
};

struct MovieWriterSettings {
  enum class Codec {
    h264,        // 4:2:0, limited range
    prores4444,  // with its alpha channel
  };
  Codec codec = Codec::h264;
  int width = 0;  // at least 2; even for H.264
  int height = 0;
  // Time unit of the appended times (1/600 s unless told).
  int32_t timescale = 600;
  // Tags written with the picture; none leaves them unspecified.
  std::optional<ColorTags> color;
  // Encoder threads; 0 keeps the encoder's own choice (for H.264, one per
  // core and more, each with frames of its own: a movie of a few pictures
  // needs one).
  int threads = 0;
};

class MovieWriter {
 public:
  static Expected<std::unique_ptr<MovieWriter>, MovieWriterError> create(
      const std::string& path, const MovieWriterSettings& settings);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // One picture of width × height BGRA pixels shown from `time` on, until
  // the next one. Times must increase.
  Expected<void, MovieWriterError> append(const uint8_t* bgra, int64_t stride,
                                          const MediaTime& time);
  // Flushes the encoder and writes the index. `end` is where the last
  // picture stops showing (invalid: one tick after it).
  Expected<void, MovieWriterError> finish(const MediaTime& end = MediaTime::invalid());

 private:
  struct Impl;
  explicit MovieWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ".writing-<UUID>.mov" in the target's folder.
std::string temporaryMoviePath(const std::string& target);

// Moves a complete temporary movie to the target unless a file is already
// there (then the temporary one is dropped). Fails only when neither the
// move nor another writer put a file at the target.
Expected<void, MovieWriterError> placeMovie(const std::string& temporary,
                                            const std::string& target);

// Removes the temporary file when it goes out of scope (failure ignored).
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(std::string path) : path_(std::move(path)) {}
  ~TemporaryFileGuard();
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tremvalo
