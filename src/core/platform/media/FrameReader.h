#pragma once
// FrameReader: the pictures of one video track, decoded and converted to a
// requested pixel format.
//
// Data flow
//   file → demuxer → decoder (FFmpeg frame threads) → one held frame and
//   one look-ahead frame → swscale (slice threads) → VideoFrame.
//   The reader is pulled: nothing is decoded until frameAt() or next() asks.
//   Only the frame handed out is converted; frames decoded on the way to a
//   seek target are dropped unconverted. Asked for decoded planes, the
//   reader skips swscale and hands out the decoder's own YUV picture
//   (shared, not copied) wherever its layout is one YuvLayout describes.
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
//   An exact frameAt(t) answers with the frame whose time is nearest to t,
//   a tie going to the later frame, as ffmpeg's fps filter picks them: a
//   29.97 fps source on a 30 fps timeline then shows each frame within half
//   a frame of its sound, where the frame whose interval contains t would
//   be the one before for nearly every t.
//   frameAt(t) holds frames: a track that ends before t (a still, a short
//   clip) answers with its last frame, and a t before the first frame gets
//   the first frame.
//
// Pictures are returned as stored: the track's display transform (rotation)
// is applied by whoever composites them. Alpha is straight, not
// premultiplied: the reader never multiplies or divides colour by alpha,
// and every frame it hands out says AlphaMode::straight. Movies whose
// colour was stored premultiplied are known only to whoever wrote them
// (Asset::premultipliedAlpha).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/base/Expected.h"
#include "core/platform/media/Asset.h"
#include "core/platform/media/ColorTags.h"
#include "core/platform/media/MediaError.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo {

enum class PixelFormat {
  rgba8,      // 4 × uint8
  rgba16,     // 4 × uint16, native byte order; keeps 10- and 12-bit sources exact
  rgbaFloat,  // 4 × float, 0…1; made from the 16-bit conversion
};

int bytesPerPixel(PixelFormat format);

// How a frame's colour relates to its alpha.
enum class AlphaMode {
  straight,       // colour as it would look opaque
  premultiplied,  // colour already multiplied by alpha
};

// A planar YUV picture as the decoder left it: one plane of luma, two of
// chroma (subsampled by 2^chromaShiftX across and 2^chromaShiftY down,
// rounding up) and, with alpha, a fourth plane of full-range alpha at the
// luma size. Samples of more than 8 bits are uint16 in native byte order,
// holding the value in their low bits. Chroma is taken as sited at the
// centre of the luma pixels it covers, as swscale takes it.
struct YuvLayout {
  int bitDepth = 8;  // 8, 10 or 12
  int chromaShiftX = 1;  // 4:2:0 and 4:2:2: 1; 4:4:4: 0
  int chromaShiftY = 1;  // 4:2:0: 1; 4:2:2 and 4:4:4: 0
  bool hasAlpha = false;
  // The conversion to RGB, resolved: bt709, smpte170m (BT.601), bt2020nc,
  // or FFmpeg's FCC (4) and SMPTE 240M (7) code points. An untagged
  // picture is BT.709 from 1280 wide or 577 high up, BT.601 below.
  MatrixCoefficients matrix = MatrixCoefficients::bt709;
  bool fullRange = false;  // else video range (16…235 scaled to the depth)
  bool operator==(const YuvLayout&) const = default;
};

enum class SeekMode {
  // The frame nearest to t (see Times above).
  exact,
  // The last frame that starts before t (strictly), the first when none
  // does. A display showing a frame every d asks this for t + d/2: each
  // frame then shows from the display frame nearest its own time (a frame
  // halfway between two goes to the later), as ffmpeg's fps filter places
  // them; for a source at the display's rate it is the frame at t.
  before,
  // Faster, within a tolerance: a frame whose interval reaches into
  // [t − tolerance, t]. The reader jumps to the key frame at or before t
  // and answers with it when it lies within the tolerance, else decodes
  // on only as far as t − tolerance; standing in t's group of pictures
  // before t, it decodes on to t − tolerance without seeking. An infinite
  // tolerance answers with the key frame however far back it lies.
  tolerant,
};

struct VideoFrame {
  MediaTime time;      // presentation time
  MediaTime duration;  // until the next frame
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::rgba8;  // of `pixels`
  int64_t stride = 0;  // bytes per row of `pixels`
  ColorTags color;     // of the source picture
  bool keyFrame = false;
  AlphaMode alpha = AlphaMode::straight;
  // Packed RGBA in `format`; null for a planar frame.
  std::shared_ptr<const uint8_t> pixels;

  // A planar frame (FrameReaderOptions::decodedPlanes): the decoder's own
  // picture, kept alive by `planeOwner`, with Y, Cb, Cr and alpha planes
  // and their strides in bytes. `format` and `stride` mean nothing then.
  std::optional<YuvLayout> yuv;
  std::array<const uint8_t*, 4> planes{};
  std::array<int64_t, 4> planeStrides{};
  std::shared_ptr<const void> planeOwner;

  bool isPlanar() const { return yuv.has_value(); }
  // Packed frames only (null for a planar one).
  const uint8_t* data() const { return pixels.get(); }
  const uint8_t* row(int y) const { return pixels.get() + stride * y; }
  template <class T>
  const T* pixel(int x, int y) const {
    return reinterpret_cast<const T*>(row(y)) + int64_t{4} * x;
  }
  // Planar frames: row y of plane p, in that plane's own sample grid.
  template <class T>
  const T* planeRow(int p, int y) const {
    return reinterpret_cast<const T*>(planes[p] + planeStrides[p] * y);
  }
  // Whether there is a picture to read.
  bool hasPicture() const { return isPlanar() ? planes[0] != nullptr : pixels != nullptr; }
};

struct FrameReaderOptions {
  // Packed output; with decodedPlanes, the format of the pictures the
  // planar path does not cover.
  PixelFormat format = PixelFormat::rgba8;
  // Hand out the decoder's planar YUV picture itself (VideoFrame::yuv)
  // when it is one YuvLayout covers and no output size is asked for: no
  // conversion and no copy. Other pictures are converted to `format`.
  bool decodedPlanes = false;
  // Scale to this size; 0 × 0 keeps the coded size.
  int outputWidth = 0;
  int outputHeight = 0;
  // Decoder and scaler threads; 0 lets the reader choose (the decoder's
  // as ffio::openDecoder() chooses them).
  int threads = 0;
  // The stream to decode; none takes the first video track.
  std::optional<int> streamIndex = std::nullopt;
  // How often the pictures read are shown (a timeline's frame duration);
  // invalid when unknown. An interlaced source whose fields come at least
  // this often gives a picture per field, at the field's time, so a 50 fps
  // timeline shows each of a 50i source's fields.
  MediaTime shownEvery = MediaTime::invalid();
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
  // `tolerance` counts only for SeekMode::tolerant; an invalid or negative
  // one reads as zero.
  Expected<VideoFrame, MediaError> frameAt(const MediaTime& t, SeekMode mode = SeekMode::exact,
                                           const MediaTime& tolerance = MediaTime::positiveInfinity());

  // The frame after the last one returned (the first frame when none was),
  // none at the end of the track.
  Expected<std::optional<VideoFrame>, MediaError> next();

  // The key frames' times as the container's index lists them, ascending;
  // empty for a container without one (broadcast streams).
  std::vector<MediaTime> keyFrameTimes() const;

  // Decodes only the key frames listed at these times (keyFrameTimes'
  // values, ascending), fed to the decoder one after another without the
  // pictures between, so its threads work on several at once; each is
  // handed out converted, in order. A key frame that does not decode is
  // left out. The sink stops the walk by answering false. Afterwards the
  // reader stands nowhere: the next frameAt seeks.
  using KeyFrameSink = std::function<bool(const VideoFrame& frame)>;
  Expected<void, MediaError> decodeKeyFrames(const std::vector<MediaTime>& keys, const KeyFrameSink& sink);

 private:
  struct Impl;
  explicit FrameReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tremvalo
