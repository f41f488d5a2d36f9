#include "core/platform/media/Thumbnailer.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "core/platform/media/Asset.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/HeifImage.h"
#include "core/platform/media/ImageFormat.h"
#include "core/platform/media/MediaPath.h"

namespace tremvalo {

namespace {

// Image files larger than this are not decoded for a thumbnail.
constexpr int64_t kMaxImageFileBytes = int64_t{512} << 20;

QSize fitted(QSizeF size, QSize box) {
  if (!(size.width() > 0) || !(size.height() > 0)) return {};
  const double scale = std::min({box.width() / size.width(), box.height() / size.height(), 1.0});
  return {std::max(1, static_cast<int>(std::lround(size.width() * scale))),
          std::max(1, static_cast<int>(std::lround(size.height() * scale)))};
}

}  // namespace

std::vector<double> Thumbnailer::videoThumbnailTimes(double duration) {
  std::vector<double> times;
  if (!(duration > 0) || !std::isfinite(duration)) return times;
  const double step = duration < 10 ? 1 : 2;
  for (int64_t i = 0;; ++i) {
    const double t = static_cast<double>(i) * step;
    if (!(t < duration)) break;
    times.push_back(t);
  }
  return times;
}

namespace {

// A reader scaling a video's pictures to fit a box, and the display
// rotation still to apply to them.
struct BoxedReader {
  std::unique_ptr<FrameReader> reader;
  bool rotated = false;
  QTransform turn;

  QImage picture(const VideoFrame& frame) const {
    const QImage image(frame.data(), frame.width, frame.height, static_cast<qsizetype>(frame.stride),
                       QImage::Format_RGBA8888);
    QImage picture = image.convertToFormat(QImage::Format_RGB32);
    return rotated ? picture.transformed(turn) : picture;
  }
};

Expected<BoxedReader, MediaError> openBoxed(const std::string& path, QSize box) {
  auto asset = Asset::probe(path);
  if (!asset) return unexpected(asset.error());
  const AssetTrack* track = asset->firstTrack(TrackKind::video);
  if (!track) return unexpected(MediaError{MediaError::Code::noSuchTrack, "no video track in " + path});
  const SizeF shown = displaySize(*track);
  const QSize out = fitted(QSizeF(shown.width, shown.height), box);
  if (out.isEmpty()) return unexpected(MediaError{MediaError::Code::unsupported, "no picture size in " + path});
  // The reader scales the stored picture; a quarter turn swaps the sides.
  const AffineTransform& m = track->preferredTransform;
  const bool quarterTurn = std::fabs(m.b) > 0.5 && std::fabs(m.c) > 0.5;
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  options.outputWidth = quarterTurn ? out.height() : out.width();
  options.outputHeight = quarterTurn ? out.width() : out.height();
  options.streamIndex = track->streamIndex;
  auto reader = FrameReader::open(path, options);
  if (!reader) return unexpected(reader.error());
  BoxedReader boxed;
  boxed.reader = std::move(*reader);
  boxed.rotated = !(m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1);
  boxed.turn = QTransform(m.a, m.b, m.c, m.d, 0, 0);
  return boxed;
}

// The picture at t as a strip takes it: the key frame when one lies
// within the tolerance before t, else the frame shown at t. False when the
// sink stopped the walk.
bool readOne(BoxedReader& r, double t, double tolerance, const Thumbnailer::TimedSink& sink) {
  const MediaTime at = MediaTime::fromSeconds(t, 600);
  auto frame = r.reader->frameAt(at, SeekMode::tolerant);
  if (frame && frame->time.seconds() < t - tolerance) frame = r.reader->frameAt(at, SeekMode::exact);
  if (!frame || !frame->hasPicture() || frame->isPlanar()) return true;
  return sink(t, frame->time.seconds(), r.picture(*frame));
}

// Reads the pictures at `times` (ascending) in one forward walk: each
// time's key frame when one lies within the tolerance before it, else the
// frame shown at it. Runs of times that all take key frames are read as key
// frames only: no seek and no decoding per picture, the decoder's threads
// on several at once. False when the sink stopped the walk.
bool readTimes(BoxedReader& r, const std::vector<double>& times, double tolerance,
               const Thumbnailer::TimedSink& sink) {
  const std::vector<MediaTime> keys = r.reader->keyFrameTimes();
  std::vector<std::optional<size_t>> keyOf(times.size());  // an index into keys
  for (size_t i = 0; i < times.size(); ++i) {
    auto above = std::upper_bound(keys.begin(), keys.end(), MediaTime::fromSeconds(times[i], 600));
    if (above == keys.begin()) continue;
    if (std::prev(above)->seconds() >= times[i] - tolerance) keyOf[i] = static_cast<size_t>(above - keys.begin()) - 1;
  }
  auto keySeconds = [&](size_t j) { return keys[*keyOf[j]].seconds(); };
  for (size_t i = 0; i < times.size();) {
    if (!keyOf[i]) {
      if (!readOne(r, times[i], tolerance, sink)) return false;
      ++i;
      continue;
    }
    size_t end = i;
    std::vector<MediaTime> run;
    for (; end < times.size() && keyOf[end]; ++end)
      if (end == i || *keyOf[end] != *keyOf[end - 1]) run.push_back(keys[*keyOf[end]]);
    // Each picture goes to the times of the key frame it is nearest to;
    // times whose key frame did not come are read one by one after.
    std::vector<bool> served(end - i, false);
    size_t next = i;
    bool stopped = false;
    auto walked = r.reader->decodeKeyFrames(run, [&](const VideoFrame& frame) {
      if (!frame.hasPicture() || frame.isPlanar()) return true;
      const double at = frame.time.seconds();
      size_t best = next;
      for (size_t j = next; j < end; ++j)
        if (std::fabs(keySeconds(j) - at) < std::fabs(keySeconds(best) - at)) best = j;
      if (best >= end) return true;
      const QImage picture = r.picture(frame);
      for (size_t j = best; j < end && *keyOf[j] == *keyOf[best]; ++j) {
        served[j - i] = true;
        if (!sink(times[j], at, picture)) {
          stopped = true;
          return false;
        }
        next = j + 1;
      }
      return next < end;
    });
    if (stopped) return false;
    (void)walked;  // a failed walk leaves its times to the one-by-one reads
    for (size_t j = i; j < end; ++j)
      if (!served[j - i] && !readOne(r, times[j], tolerance, sink)) return false;
    i = end;
  }
  return true;
}

}  // namespace

Expected<void, MediaError> Thumbnailer::videoStrip(const std::string& path, const std::vector<double>& times,
                                                   const Sink& sink, QSize box, double tolerance) {
  auto opened = openBoxed(path, box);
  if (!opened) return unexpected(opened.error());
  readTimes(*opened, times, tolerance, [&](double asked, double, QImage image) { return sink(asked, std::move(image)); });
  return {};
}

Expected<void, MediaError> Thumbnailer::videoFrames(const std::string& path, const std::vector<double>& times,
                                                    const TimedSink& sink, QSize box, double tolerance) {
  auto opened = openBoxed(path, box);
  if (!opened) return unexpected(opened.error());
  readTimes(*opened, times, tolerance, sink);
  return {};
}

std::optional<QImage> Thumbnailer::imageThumbnail(const std::string& path, int maxPixels) {
  auto checked = MediaPath::check(path);
  if (!checked || maxPixels < 1) return std::nullopt;
  // The picture is read from the descriptor the check opened.
  QFile file;
  if (!file.open(checked->file()->fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ||
      file.size() > kMaxImageFileBytes)
    return std::nullopt;
  const QSize box(maxPixels, maxPixels);
  if (const auto reader = images::open(&file); reader && reader->canRead()) {
    reader->setAutoTransform(true);
    QSize size = reader->size();
    // The stored size; a quarter-turn orientation swaps it for display.
    const QImageIOHandler::Transformations turn = reader->transformation();
    if (turn & QImageIOHandler::TransformationRotate90) size.transpose();
    const QSize fit = fitted(QSizeF(size), box);
    if (!fit.isEmpty()) {
      QSize scaled = fit;
      if (turn & QImageIOHandler::TransformationRotate90) scaled.transpose();
      reader->setScaledSize(scaled);
    }
    QImage image;
    if (reader->read(&image) && !image.isNull()) return image;
  }
  if (auto heif = HeifImage::open(checked->file()->path())) {
    const QImage full = heif->decode();
    if (full.isNull()) return std::nullopt;
    return full.scaled(fitted(QSizeF(full.size()), box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return std::nullopt;
}

}  // namespace tremvalo
