/*
 * Turns media files into small pictures that fit a given box. For video, one function picks the
 * moments and another opens a single reader at the target size, then hands the decoded frames one
 * by one to a sink, which ends the run by returning false. For still images, Qt's readers are
 * tried first and a HEIF decoder after them. Both roads take their size from one helper that keeps
 * the proportions and does not enlarge.
 */
#include "platform/media/Thumbnailer.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "platform/base/FileOps.h"
#include "platform/media/Asset.h"
#include "platform/media/FrameReader.h"
#include "platform/media/MediaPath.h"
#include "utilities/HeifImage.h"

namespace tremvalo {

namespace {

// Image files larger than this are not decoded for a thumbnail.
constexpr int64_t kMaxImageFileBytes = int64_t{512} << 20;

// The scale is the smaller side ratio, capped at 1.0: 1920x1080 in a 320x320 box gives 320x180,
// while 100x50 stays as it is. A side is at least 1, since 4000x3 in a 100x100 box would otherwise
// round to a height of 0. NaN fails the comparisons too and gives the empty size.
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
  // A 9.5 s video gives ten times, 0 to 9; a 10 s video gives five, 0 to 8. The end itself is left
  // out, as no frame starts there.
  const double step = duration < 10 ? 1 : 2;
  for (int64_t i = 0;; ++i) {
    const double t = static_cast<double>(i) * step;
    if (!(t < duration)) break;
    times.push_back(t);
  }
  return times;
}

Expected<void, MediaError> Thumbnailer::videoStrip(const std::string& path, const std::vector<double>& times,
                                                   const Sink& sink, QSize box, double tolerance) {
  // The sink gets the time asked for; the frame's real time is dropped.
  return videoFrames(
      path, times, [&](double asked, double, QImage image) { return sink(asked, std::move(image)); }, box, tolerance);
}

Expected<void, MediaError> Thumbnailer::videoFrames(const std::string& path, const std::vector<double>& times,
                                                    const TimedSink& sink, QSize box, double tolerance) {
  auto asset = Asset::probe(path);
  if (!asset) return unexpected(asset.error());
  const AssetTrack* track = asset->firstTrack(TrackKind::video);
  if (!track) return unexpected(MediaError{MediaError::Code::noSuchTrack, "no video track in " + path});
  const SizeF shown = displaySize(*track);
  const QSize out = fitted(QSizeF(shown.width, shown.height), box);
  if (out.isEmpty()) return unexpected(MediaError{MediaError::Code::unsupported, "no picture size in " + path});
  // The reader scales the stored picture; a quarter turn swaps the sides.
  const AffineTransform& m = track->preferredTransform;
  // A 90 degree turn has b and c near 1 or -1 and a and d near 0. A portrait video shown at
  // 180x320 is therefore read at 320x180 and turned afterwards.
  const bool quarterTurn = std::fabs(m.b) > 0.5 && std::fabs(m.c) > 0.5;
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  options.outputWidth = quarterTurn ? out.height() : out.width();
  options.outputHeight = quarterTurn ? out.width() : out.height();
  options.streamIndex = track->streamIndex;
  auto reader = FrameReader::open(path, options);
  if (!reader) return unexpected(reader.error());
  const bool rotated = !(m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1);
  const QTransform turn(m.a, m.b, m.c, m.d, 0, 0);

  for (double t : times) {
    const MediaTime at = MediaTime::fromSeconds(t, 600);
    auto frame = (*reader)->frameAt(at, SeekMode::tolerant);
    // The tolerant seek may land on an earlier frame. With t = 4 and a tolerance of 0.5, a frame
    // at 3.6 is kept and one at 3.2 is sought again exactly.
    if (frame && frame->time.seconds() < t - tolerance) frame = (*reader)->frameAt(at, SeekMode::exact);
    // A moment without a usable frame is skipped without a sink call, so the sink can't count on
    // one picture per time.
    if (!frame || !frame->hasPicture() || frame->isPlanar()) continue;
    QImage image(frame->data(), frame->width, frame->height, static_cast<qsizetype>(frame->stride),
                 QImage::Format_RGBA8888);
    // The QImage above only borrows the frame's memory; the conversion makes the copy that may
    // outlive the frame.
    QImage picture = image.convertToFormat(QImage::Format_RGB32);
    if (rotated) picture = picture.transformed(turn);
    if (!sink(t, frame->time.seconds(), std::move(picture))) break;
  }
  return {};
}

std::optional<QImage> Thumbnailer::imageThumbnail(const std::string& path, int maxPixels) {
  auto checked = MediaPath::check(path);
  if (!checked || maxPixels < 1) return std::nullopt;
  QFileInfo info(QString::fromStdString(checked->path()));
  if (info.size() > kMaxImageFileBytes) return std::nullopt;
  const QSize box(maxPixels, maxPixels);
  QImageReader reader(QString::fromStdString(checked->path()));
  reader.setAutoTransform(true);
  if (reader.canRead()) {
    QSize size = reader.size();
    // The stored size; a quarter-turn orientation swaps it for display.
    const QImageIOHandler::Transformations turn = reader.transformation();
    // The flag is one bit shared by the 90 and 270 degree turns and their mirrored forms.
    if (turn & QImageIOHandler::TransformationRotate90) size.transpose();
    const QSize fit = fitted(QSizeF(size), box);
    if (!fit.isEmpty()) {
      QSize scaled = fit;
      // Scaling happens before the automatic turn, so the reader wants the stored orientation: a
      // stored 4000x3000 shown upright fits a 200 box as 150x200 and is requested as 200x150.
      if (turn & QImageIOHandler::TransformationRotate90) scaled.transpose();
      reader.setScaledSize(scaled);
    }
    QImage image;
    if (reader.read(&image) && !image.isNull()) return image;
  }
  // Reached when Qt can't read the format and also when its read failed.
  if (auto heif = HeifImage::open(checked->path())) {
    const QImage full = heif->decode();
    if (full.isNull()) return std::nullopt;
    return full.scaled(fitted(QSizeF(full.size()), box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return std::nullopt;
}

}  // namespace tremvalo
