#include "core/platform/media/FrameGrabber.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <QTransform>

#include "core/platform/media/Asset.h"
#include "core/platform/media/FrameReader.h"

namespace tremvalo {

namespace {

bool isIdentity(const AffineTransform& m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1; }

// The frame's pixels copied (the reader's buffer is shared) and turned by
// the track's display transform.
QImage upright(const VideoFrame& frame, const AffineTransform& m) {
  QImage picture = QImage(frame.data(), frame.width, frame.height, static_cast<qsizetype>(frame.stride),
                          QImage::Format_RGBA8888)
                       .copy();
  if (!isIdentity(m)) picture = picture.transformed(QTransform(m.a, m.b, m.c, m.d, 0, 0), Qt::SmoothTransformation);
  return picture;
}

}  // namespace

void FrameGrabber::readNearest(FrameReader& reader, const std::vector<double>& times, double tolerance,
                               const std::function<bool(size_t, const VideoFrame&)>& onFrame) {
  const double slack = std::max(tolerance, 0.0) + 1e-9;
  for (size_t i = 0; i < times.size(); ++i) {
    const double t = std::max(times[i], 0.0);
    // The frame nearest to t: the reader decodes on to it (or seeks to the
    // key frame before it) without converting the frames on the way.
    auto chosen = reader.frameAt(MediaTime::fromSeconds(t, 90000), SeekMode::exact);
    if (!chosen) continue;
    if (std::abs(chosen->time.seconds() - t) > slack || !chosen->hasPicture()) continue;
    if (!onFrame(i, *chosen)) return;
  }
}

namespace {

// A reader of the file's first video track whose pictures fit maxSide;
// null when there is no video that opens.
std::unique_ptr<FrameReader> openSeries(std::string_view path, int maxSide, bool decodedPlanes) {
  auto asset = Asset::probe(path);
  const AssetTrack* track = asset ? asset->firstTrack(TrackKind::video) : nullptr;
  if (!track || track->pixelWidth < 1 || track->pixelHeight < 1) return nullptr;
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  // The bound holds for the upright picture; a quarter turn swaps the sides
  // but not the longer one.
  const int longer = std::max(track->pixelWidth, track->pixelHeight);
  const double scale = maxSide > 0 ? std::min(1.0, double(maxSide) / double(longer)) : 1.0;
  if (scale < 1.0) {
    options.outputWidth = std::max(2, int(std::lround(track->pixelWidth * scale)));
    options.outputHeight = std::max(2, int(std::lround(track->pixelHeight * scale)));
  }
  // Planes come only unscaled.
  options.decodedPlanes = decodedPlanes && scale >= 1.0;
  auto opened = FrameReader::open(path, options);
  if (!opened) return nullptr;
  return std::move(*opened);
}

// The decoder's luma plane as a full-range 8-bit grey picture; none for a
// frame without planes.
std::optional<QImage> lumaOf(const VideoFrame& frame) {
  if (!frame.isPlanar() || !frame.planes[0]) return std::nullopt;
  const int depth = frame.yuv->bitDepth;
  QImage grey(frame.width, frame.height, QImage::Format_Grayscale8);
  if (grey.isNull() || depth < 8 || depth > 16) return std::nullopt;
  // Every sample value's grey level: video range spans 16…235 scaled to the depth.
  std::vector<uchar> stretch(size_t(1) << depth);
  const double low = frame.yuv->fullRange ? 0 : 16 << (depth - 8);
  const double span = frame.yuv->fullRange ? (1 << depth) - 1 : 219 << (depth - 8);
  for (size_t v = 0; v < stretch.size(); ++v)
    stretch[v] = uchar(std::clamp((double(v) - low) * 255 / span + 0.5, 0.0, 255.0));
  for (int y = 0; y < frame.height; ++y) {
    uchar* out = grey.scanLine(y);
    if (depth == 8) {
      const uint8_t* in = frame.planeRow<uint8_t>(0, y);
      for (int x = 0; x < frame.width; ++x) out[x] = stretch[in[x]];
    } else {
      const uint16_t* in = frame.planeRow<uint16_t>(0, y);
      const size_t top = stretch.size() - 1;
      for (int x = 0; x < frame.width; ++x) out[x] = stretch[std::min<size_t>(in[x], top)];
    }
  }
  return grey;
}

}  // namespace

bool FrameGrabber::grabSeries(std::string_view path, const std::vector<double>& times, double tolerance, int maxSide,
                              const std::function<bool(size_t, QImage)>& onFrame) {
  const auto series = openSeries(path, maxSide, false);
  if (!series) return false;
  FrameReader& reader = *series;
  const AffineTransform transform = reader.track().preferredTransform;
  readNearest(reader, times, tolerance, [&](size_t i, const VideoFrame& frame) {
    return frame.isPlanar() || onFrame(i, upright(frame, transform));
  });
  return true;
}

bool FrameGrabber::grabGreySeries(std::string_view path, const std::vector<double>& times, double tolerance,
                                  int maxSide, const std::function<bool(size_t, QImage)>& onFrame) {
  const auto series = openSeries(path, maxSide, true);
  if (!series) return false;
  FrameReader& reader = *series;
  const AffineTransform transform = reader.track().preferredTransform;
  readNearest(reader, times, tolerance, [&](size_t i, const VideoFrame& frame) {
    std::optional<QImage> grey = lumaOf(frame);
    if (!grey) {
      if (frame.isPlanar()) return true;
      grey = QImage(frame.data(), frame.width, frame.height, static_cast<qsizetype>(frame.stride),
                    QImage::Format_RGBA8888)
                 .convertToFormat(QImage::Format_Grayscale8);
    }
    if (!isIdentity(transform))
      *grey = grey->transformed(QTransform(transform.a, transform.b, transform.c, transform.d, 0, 0));
    return onFrame(i, std::move(*grey));
  });
  return true;
}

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
  QImage picture = upright(*frame, (*reader)->track().preferredTransform);
  if (maxSide > 0 && (picture.width() > maxSide || picture.height() > maxSide))
    picture = picture.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return picture;
}

}  // namespace tremvalo
