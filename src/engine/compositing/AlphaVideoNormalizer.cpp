/*
 * Makes and caches a premultiplied copy of a movie's alpha video track. premultipliedVideo()
 * decides whether a copy is needed, derives its cache name and returns a file already there;
 * otherwise transcode() decodes, converts and encodes one frame at a time. The result is written
 * to a temporary path and put in place only once the writer has finished, which is what lets a
 * later call take an existing file as complete. A failed conversion is logged and becomes "no
 * copy"; only a failed probe reaches the caller as an error.
 */
#include "engine/compositing/AlphaVideoNormalizer.h"

#include <cmath>
#include <filesystem>

#include "core/platform/base/FileOps.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/MovieWriter.h"
#include "engine/compositing/StillImageMovie.h"

namespace tremvalo::AlphaVideoNormalizer {
namespace {

// FrameReader hands out RGBA; the writer takes BGRA. Swapping in the
// premultiply pass keeps it one pass over the pixels.
void swapRedBlue(uint8_t* row, int width) {
  // Walks pixels, not the stride, so row padding is left alone; the alpha byte stays fourth, where
  // premultiplyInPlace() expects it.
  for (int x = 0; x < width; ++x) std::swap(row[4 * x], row[4 * x + 2]);
}

Expected<void, NormalizeError> transcode(const std::string& source, const AssetTrack& track,
                                         int width, int height, const std::string& target) {
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  options.streamIndex = track.streamIndex;
  auto reader = FrameReader::open(source, options);
  if (!reader) return unexpected(NormalizeError{NormalizeError::Code::readerSetupFailed});

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  TemporaryFileGuard temporary(temporaryMoviePath(target));

  MovieWriterSettings settings;
  settings.codec = MovieWriterSettings::Codec::prores4444;
  settings.width = width;
  settings.height = height;
  // The fallback 600 is a multiple of 24, 25, 30 and 60, so frame times at those rates stay whole
  // numbers.
  settings.timescale = track.naturalTimescale > 0 ? track.naturalTimescale : 600;
  settings.color = track.color;
  auto writer = MovieWriter::create(temporary.path(), settings);
  if (!writer) return unexpected(NormalizeError{NormalizeError::Code::writerSetupFailed});

  std::vector<uint8_t> buffer;
  MediaTime end = MediaTime::invalid();
  for (;;) {
    auto next = (*reader)->next();
    // The result has two layers: a failed outer one is a read error, while an empty inner one is
    // the normal end of the track.
    if (!next) return unexpected(NormalizeError{NormalizeError::Code::readFailed});
    if (!*next) break;
    const VideoFrame& frame = **next;
    // The writer and the pixel loops are set up for one size, so a frame of another size ends the
    // conversion.
    if (frame.width != width || frame.height != height)
      return unexpected(NormalizeError{NormalizeError::Code::readFailed});
    const auto stride = static_cast<size_t>(frame.stride);
    // The pixels are changed in this copy, not in the reader's frame. The buffer is reused from
    // frame to frame.
    buffer.assign(frame.data(), frame.data() + stride * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) swapRedBlue(buffer.data() + stride * y, width);
    premultiplyInPlace(buffer.data(), width, height, frame.stride);
    if (!(*writer)->append(buffer.data(), frame.stride, frame.time))
      return unexpected(NormalizeError{NormalizeError::Code::appendFailed});
    end = frame.time + frame.duration;
  }
  // Still invalid when no frame was read, so an empty track is reported as a read failure instead
  // of giving an empty movie.
  if (!end.isValid()) return unexpected(NormalizeError{NormalizeError::Code::readFailed});
  if (!(*writer)->finish(end)) return unexpected(NormalizeError{NormalizeError::Code::writeFailed});
  if (!placeMovie(temporary.path(), target))
    return unexpected(NormalizeError{NormalizeError::Code::writeFailed});
  return Ok{};
}

}  // namespace

std::string NormalizeError::localizedDescription() const {
  switch (code) {
    case Code::readerSetupFailed:
      return "could not set up reader";
    case Code::writerSetupFailed:
      return "could not set up writer";
    case Code::readFailed:
      return "could not read source frames";
    case Code::appendFailed:
      return "could not append frame";
    case Code::writeFailed:
      return "could not finish writing";
  }
  return "could not finish writing";
}

// Must run once per frame: a second pass would darken translucent pixels again. Rows are found by
// stride, which may exceed 4 * width.
void premultiplyInPlace(uint8_t* pixels, int width, int height, int64_t stride) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = pixels + stride * y;
    for (int x = 0; x < width; ++x, p += 4) {
      const unsigned a = p[3];
      // Adding 127 before dividing rounds to nearest: colour 100 at alpha 129 is 12900 / 255 =
      // 50.6 and gives 51, where plain division gives 50. Alpha 255 keeps the colour and alpha 0
      // makes it 0.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
  }
}

Expected<std::optional<std::string>, MediaError> premultipliedVideo(const std::string& path,
                                                                    const std::string& mediaRef) {
  auto asset = Asset::probe(path);
  if (!asset) return unexpected(asset.error());
  return premultipliedVideo(*asset, mediaRef);
}

std::optional<std::string> premultipliedVideo(const Asset& asset, const std::string& mediaRef) {
  // Only the first video track is considered, even if a later one has alpha.
  const AssetTrack* track = asset.firstTrack(TrackKind::video);
  if (!track || !track->hasAlpha) return std::nullopt;
  // transcode() passes no transform to the writer, so a copy of a rotated track would lose its
  // orientation.
  if (!track->preferredTransform.isIdentity()) return std::nullopt;
  const int width = std::abs(track->pixelWidth), height = std::abs(track->pixelHeight);
  if (width < 2 || height < 2) return std::nullopt;

  // The tag changes with the source's size or modification time, so an edited source gets a new
  // name and an older copy is no longer matched.
  const std::string name = mediaRef + "_" + DiskCache::sizeMtimeTag(asset.path) + "_premul.mov";
  auto target = ImageVideoGenerator::cache().filePath(name);
  if (!target) return std::nullopt;
  if (files::isRegularFile(*target)) return *target;
  if (auto done = transcode(asset.path, *track, width, height, *target); !done) {
    Log::preview().error("alpha premultiply failed mediaRef=" + mediaRef + ": " +
                         done.error().localizedDescription());
    return std::nullopt;
  }
  return *target;
}

}  // namespace tremvalo::AlphaVideoNormalizer
