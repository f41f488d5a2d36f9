/*
 * Takes upright still pictures from a video file, either one per call with grab() or many from a
 * single open reader with grabSeries(). Both decode to RGBA, copy the pixels into a QImage and
 * apply the track's display transform. grabSeries() has the reader scale while decoding and steps
 * forward between nearby times, whereas grab() scales the finished picture.
 */
#include "platform/media/FrameGrabber.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QTransform>

#include "platform/media/Asset.h"
#include "platform/media/FrameReader.h"

namespace tremvalo {

namespace {

// Beyond this gap to the next wanted time a seek is cheaper than decoding on.
constexpr double kSeekGapSeconds = 2.0;

// Looks only at the turning and scaling part; a transform that merely shifts the picture counts as
// identity.
bool isIdentity(const AffineTransform& m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1; }

// The QImage first wraps the frame's memory without owning it, so copy() is needed for the picture
// to outlive the frame. The shift is passed as zero because transformed() moves the result into
// view by itself: a quarter turn makes 1080×1920 of 1920×1080.
QImage upright(const VideoFrame& frame, const AffineTransform& m) {
  QImage picture = QImage(frame.data(), frame.width, frame.height, static_cast<qsizetype>(frame.stride),
                          QImage::Format_RGBA8888)
                       .copy();
  if (!isIdentity(m)) picture = picture.transformed(QTransform(m.a, m.b, m.c, m.d, 0, 0), Qt::SmoothTransformation);
  return picture;
}

}  // namespace

// Calls onFrame with the index of a time and its picture. Times with no frame within the tolerance
// are skipped, so indices can have gaps. Any order of times works, but rising ones save seeks.
// True means the file could be opened and read through, not that a picture was delivered; false
// means no usable video track or no reader.
bool FrameGrabber::grabSeries(std::string_view path, const std::vector<double>& times, double tolerance, int maxSide,
                              const std::function<bool(size_t, QImage)>& onFrame) {
  auto asset = Asset::probe(path);
  const AssetTrack* track = asset ? asset->firstTrack(TrackKind::video) : nullptr;
  if (!track || track->pixelWidth < 1 || track->pixelHeight < 1) return false;
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  // The bound holds for the upright picture; a quarter turn swaps the sides
  // but not the longer one.
  const int longer = std::max(track->pixelWidth, track->pixelHeight);
  // Never enlarges. 1920×1080 with maxSide 480 gives 0.25 and thus 480×270.
  const double scale = maxSide > 0 ? std::min(1.0, double(maxSide) / double(longer)) : 1.0;
  if (scale < 1.0) {
    // The floor of 2 matters for very narrow pictures: 4000×10 bounded to 100 would round the
    // short side to 0.
    options.outputWidth = std::max(2, int(std::lround(track->pixelWidth * scale)));
    options.outputHeight = std::max(2, int(std::lround(track->pixelHeight * scale)));
  }
  auto opened = FrameReader::open(path, options);
  if (!opened) return false;
  FrameReader& reader = **opened;
  const AffineTransform transform = reader.track().preferredTransform;
  const double slack = std::max(tolerance, 0.0);

  std::optional<VideoFrame> previous, current;
  bool atEnd = false;
  // Aims at the start of the tolerance window so that the loop below can walk through it towards
  // t. The frame before the jump is forgotten, as it no longer adjoins the current one. A failed
  // seek leaves `current` empty, which makes the next time seek again.
  auto seekTo = [&](double t) {
    previous.reset();
    auto frame = reader.frameAt(MediaTime::fromSeconds(std::max(t - slack, 0.0), 600), SeekMode::tolerant,
                                MediaTime::fromSeconds(slack, 600));
    current = frame ? std::optional<VideoFrame>(std::move(*frame)) : std::nullopt;
    atEnd = !current;
  };
  for (size_t i = 0; i < times.size(); ++i) {
    const double t = std::max(times[i], 0.0);
    // With the current frame at 10.0 and a slack of 0.1, 10.5 is reached by decoding on, 9.95 is
    // served from the frames at hand, and 9.5 and 12.5 seek.
    if (!current || t < current->time.seconds() - slack || t - current->time.seconds() > kSeekGapSeconds) seekTo(t);
    // Stops at the first frame at or after t, so `previous` and `current` then lie on either side
    // of it. At the end of the track the last frame stays in `current` and can still match.
    while (!atEnd && current && current->time.seconds() < t) {
      auto next = reader.next();
      if (!next || !*next) {
        atEnd = true;
        break;
      }
      previous = std::move(current);
      current = std::move(**next);
    }
    const VideoFrame* nearest = nullptr;
    // The small extra lets a frame exactly at the edge of the tolerance pass despite rounding.
    double best = slack + 1e-9;
    for (const std::optional<VideoFrame>* candidate : {&previous, &current})
      if (*candidate && (*candidate)->hasPicture() && !(*candidate)->isPlanar()) {
        const double d = std::abs((*candidate)->time.seconds() - t);
        // On a tie the later frame wins: for t = 1.0 with frames at 0.75 and 1.25, the one at 1.25
        // is taken.
        if (d <= best) {
          best = d;
          nearest = &**candidate;
        }
      }
    if (!nearest) continue;
    if (!onFrame(i, upright(*nearest, transform))) break;
  }
  return true;
}

// Opens a reader of its own for each call, so for many times in one file grabSeries() is cheaper.
// Errors from opening and decoding are passed on; a frame without interleaved pixels gives
// `unsupported`.
Expected<QImage, MediaError> FrameGrabber::grab(std::string_view path, double seconds, double tolerance, int maxSide) {
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  auto reader = FrameReader::open(path, options);
  if (!reader) return unexpected(reader.error());
  auto frame = (*reader)->frameAt(MediaTime::fromSeconds(seconds, 600), SeekMode::tolerant,
                                  MediaTime::fromSeconds(tolerance, 600));
  if (!frame) return unexpected(frame.error());
  if (!frame->hasPicture() || frame->isPlanar()) {
    MediaError error;
    error.code = MediaError::Code::unsupported;
    return unexpected(error);
  }
  // The reader's buffer is shared; copy it so the image owns its pixels.
  QImage picture = QImage(frame->data(), frame->width, frame->height, static_cast<qsizetype>(frame->stride),
                          QImage::Format_RGBA8888)
                       .copy();
  const AffineTransform& m = (*reader)->track().preferredTransform;
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1)
    picture = picture.transformed(QTransform(m.a, m.b, m.c, m.d, 0, 0), Qt::SmoothTransformation);
  // Measured after the transform, so the bound applies to the upright picture: 1080×1920 with
  // maxSide 480 becomes 270×480. Smaller pictures are not enlarged.
  if (maxSide > 0 && (picture.width() > maxSide || picture.height() > maxSide))
    picture = picture.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return picture;
}

}  // namespace tremvalo
