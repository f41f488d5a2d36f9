#pragma once
// FrameReader: the pictures of one video track, decoded and converted to a
// requested pixel format.
//
// Data flow
//   file → demuxer → decoder (FFmpeg frame threads) → one held frame and
//   one look-ahead frame → swscale (slice threads) → VideoFrame.
//   The reader is pulled: nothing is decoded until frameAt() or next() asks.
//   Only the frame handed out is converted; frames decoded on the way to a
//   seek target are dropped unconverted.
//
// Threading contract
//   - A FrameReader is used by one thread at a time. Any thread may own it
//     (the compositor's worker, an export pump, a thumbnail job), but never
//     the main thread: every call blocks while it reads and decodes.
//   - FFmpeg's decoder and scaler threads live inside the reader; they are
//     started by open() and joined by the destructor. No callback ever runs
//     on them and the caller never sees them.
//   - Calls never block on anything but file reads and decoding; a damaged
//     packet is skipped, not waited for.
//   - A VideoFrame is immutable and reference-counted. It may be handed to
//     another thread and may outlive the reader.
//   - Readers share nothing: several may decode the same file at once.
//
// Times
//   Frame times are presentation times of the track in media time (zero is
//   the start of the file's timeline). A frame's interval runs from its
//   time to the next frame's time (the last frame: its own duration).
//   frameAt(t) holds frames: a track that ends before t (a still, a short
//   clip) answers with its last frame, and a t before the first frame gets
//   the first frame.
//
// Pictures are returned as stored: the track's display transform (rotation)
// is applied by whoever composites them. Alpha is straight, not
// premultiplied.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/Expected.h"
#include "platform/media/Asset.h"
#include "platform/media/ColorTags.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

namespace tremvalo {

enum class PixelFormat {
  rgba8,      // 4 × uint8
  rgba16,     // 4 × uint16, native byte order; keeps 10- and 12-bit sources exact
  rgbaFloat,  // 4 × float, 0…1; made from the 16-bit conversion
};

int bytesPerPixel(PixelFormat format);

enum class SeekMode {
  // The frame whose presentation interval contains t.
  exact,
  // Faster: when the reader already stands in t's group of pictures at or
  // before t it decodes on to t (as exact); otherwise it jumps to the key
  // frame at or before t and answers with that frame.
  tolerant,
};

struct VideoFrame {
  MediaTime time;      // presentation time
  MediaTime duration;  // until the next frame
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba8;
  int64_t stride = 0;  // bytes per row
  ColorTags color;     // of the source picture
  bool keyFrame = false;
  std::shared_ptr<const uint8_t> pixels;

  const uint8_t* data() const { return pixels.get(); }
  const uint8_t* row(int y) const { return pixels.get() + stride * y; }
  template <class T>
  const T* pixel(int x, int y) const {
    return reinterpret_cast<const T*>(row(y)) + int64_t{4} * x;
  }
};

struct FrameReaderOptions {
  PixelFormat format = PixelFormat::rgba8;
  // Scale to this size; 0 × 0 keeps the coded size.
  int outputWidth = 0;
  int outputHeight = 0;
  // Decoder and scaler threads; 0 lets FFmpeg pick (one per core).
  int threads = 0;
  // The stream to decode; none takes the first video track.
  std::optional<int> streamIndex = std::nullopt;
};

class FrameReader {
 public:
  static Expected<std::unique_ptr<FrameReader>, MediaError> open(std::string_view path,
                                                                 FrameReaderOptions options = {});
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  const AssetTrack& track() const;

  // The frame shown at t (see Times above). Errors: invalidArgument for a
  // time that is not numeric, noSuchTrack when the track yields no frame at
  // all, decodeFailed or seekFailed when FFmpeg gives up.
  Expected<VideoFrame, MediaError> frameAt(const MediaTime& t, SeekMode mode = SeekMode::exact);

  // The frame after the last one returned (the first frame when none was),
  // none at the end of the track.
  Expected<std::optional<VideoFrame>, MediaError> next();

 private:
  struct Impl;
  explicit FrameReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tremvalo
