/*
 * Turns an image file, or plain black, into a long movie of two identical pictures and keeps it as
 * a file in the disk cache. stillVideo() derives the cache name from the image and the clamped
 * size, gives back the file if it is there, and otherwise reads, decodes, stretches, encodes and
 * places it. blackVideo() takes the same path without the reading. The name stands for everything
 * the picture depends on, so an existing file is taken as it is; whatever else comes to change the
 * picture has to go into the name too. The size functions report upright sizes, which match what
 * decodeImage() gives.
 */
#include "engine/compositing/StillImageMovie.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/platform/base/CNumbers.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/media/HeifImage.h"
#include "core/platform/media/ImageFormat.h"
#include "engine/compositing/MovieWriter.h"

namespace tremvalo {
namespace {

// Images larger than this are not read into memory.
constexpr int64_t kMaxImageBytes = int64_t{512} << 20;

// Expects the whole sides clampedForEncoder() gives: 1920.0 by 1080.0 reads "1920x1080". The text
// is part of the cache names, so changing its form orphans the movies already there.
std::string sizeText(SizeF s) {
  return std::to_string(static_cast<int64_t>(s.width)) + "x" +
         std::to_string(static_cast<int64_t>(s.height));
}

ImageVideoError errorOf(ImageVideoError::Code code) { return ImageVideoError{code, 0, {}}; }

ImageVideoError writerError(const MovieWriterError& e) {
  return ImageVideoError{ImageVideoError::Code::writerError, 0, e.message};
}

// The sRGB picture of the clamped size: transparent or black, with the
// image stretched over it (no aspect fit).
Expected<QImage, ImageVideoError> makePicture(const QImage* image, SizeF size, bool hasAlpha) {
  // The clamped sides are whole and from 2 to 4096, so a null picture here means that its memory
  // could not be had.
  QImage picture(static_cast<int>(size.width), static_cast<int>(size.height),
                 QImage::Format_ARGB32_Premultiplied);
  if (picture.isNull())
    return unexpected(errorOf(ImageVideoError::Code::pixelBufferCreationFailed));
  picture.setColorSpace(QColorSpace::SRgb);
  // Black is the whole picture when there is no image, and it lies under the image of an opaque
  // movie.
  picture.fill(hasAlpha ? Qt::transparent : Qt::black);
  if (image == nullptr) return picture;
  // The copy shares its pixels until the conversion, which leaves the caller's image as it was. An
  // image without a colour space is drawn as if it were sRGB.
  QImage source = *image;
  if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
    source.convertToColorSpace(QColorSpace::SRgb);
  QPainter painter(&picture);
  if (!painter.isActive())
    return unexpected(errorOf(ImageVideoError::Code::pixelBufferCreationFailed));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The stretch fills every pixel although the sides were lowered to even: 1001 × 667 is drawn
  // over 1000 × 666 with no border left.
  painter.drawImage(QRectF(0, 0, size.width, size.height), source);
  painter.end();
  return picture;
}

// `picture` has to measure `size`: the writer is handed only its bits and stride, and takes width
// and height from the settings.
Expected<void, ImageVideoError> writeStillVideo(const QImage& picture, const std::string& target,
                                                SizeF size, double duration, bool hasAlpha) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  TemporaryFileGuard temporary(temporaryMoviePath(target));

  MovieWriterSettings settings;
  settings.codec =
      hasAlpha ? MovieWriterSettings::Codec::prores4444 : MovieWriterSettings::Codec::h264;
  settings.width = static_cast<int>(size.width);
  settings.height = static_cast<int>(size.height);
  // Two pictures: one thread encodes them as fast, and a threaded encoder
  // would set aside about 90 MB for a 1080p movie.
  settings.threads = 1;
  // Only opaque movies are tagged; an alpha movie is left untagged and is
  // converted with the matrix readers assume for untagged pictures of its
  // size, so both sides agree.
  if (!hasAlpha)
    settings.color = ColorTags{ColorPrimaries::bt709, TransferCharacteristic::srgb,
                               MatrixCoefficients::bt709, ColorRange::limited};
  auto writer = MovieWriter::create(temporary.path(), settings);
  if (!writer) return unexpected(writerError(writer.error()));

  // For 1800 s the pictures stand at 0 and 1799 and the movie ends at 1800, so the first lasts
  // 1799 s and the second 1 s. The duration has to be above 1 s, or both times would be 0.
  const auto last = static_cast<int64_t>(std::ceil(duration)) - 1;
  for (int64_t seconds : {int64_t{0}, last}) {
    auto appended =
        (*writer)->append(picture.constBits(), picture.bytesPerLine(), MediaTime(seconds, 1));
    if (!appended)
      return unexpected(ImageVideoError{ImageVideoError::Code::appendFailed,
                                        static_cast<double>(seconds), appended.error().message});
  }
  if (auto done = (*writer)->finish(MediaTime(last + 1, 1)); !done)
    return unexpected(writerError(done.error()));
  // Made again right before the move: the folder may have gone while the movie was encoded.
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  if (auto placed = placeMovie(temporary.path(), target); !placed)
    return unexpected(writerError(placed.error()));
  return Ok{};
}

Expected<std::string, ImageVideoError> cachePath(const std::string& name) {
  auto path = ImageVideoGenerator::cache().filePath(name);
  if (!path)
    return unexpected(ImageVideoError{ImageVideoError::Code::writerError, 0,
                                      "not a valid cache file name: " + name});
  return *path;
}

// Qt's reader of the allowed format the content shows, then libheif for
// HEIC photos; either way upright, as the file's orientation says.
QImage decodeImage(std::string bytes) {
  {
    // The array borrows the bytes without a copy. The inner scope ends the reader, the buffer and
    // the array before the bytes are moved on to libheif.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    if (const auto reader = images::open(&buffer)) {
      reader->setAutoTransform(true);
      if (QImage image = reader->read(); !image.isNull()) return image;
    }
  }
  if (auto heif = HeifImage::fromData(std::move(bytes))) return heif->decode();
  return {};
}

// Whether the file's orientation turns its picture a quarter, so that it
// shows with width and height exchanged.
bool turnsQuarter(const std::string& path) {
  // The one bit is set for turns by 90° and 270°, mirrored or not, and clear for 180° and plain
  // mirroring, which keep width and height.
  if (const auto reader = images::open(path); reader && reader->canRead())
    return (reader->transformation() & QImageIOHandler::TransformationRotate90) != 0;
  // libheif gives both sizes, so a turn shows as exchanged sides: stored 4032 × 3024 and displayed
  // 3024 × 4032. A square picture counts as not turned.
  if (auto heif = HeifImage::open(path))
    return heif->storedSize() != heif->displaySize() && heif->storedSize().transposed() == heif->displaySize();
  return false;
}

Expected<std::string, ImageVideoError> makeStill(const std::string& imagePath,
                                                 const std::string& target, SizeF size,
                                                 bool hasAlpha) {
  // A file that cannot be read, one over the limit and one that does not decode all end as
  // imageLoadFailed.
  auto bytes = files::readNamed(imagePath, kMaxImageBytes);
  if (!bytes) return unexpected(errorOf(ImageVideoError::Code::imageLoadFailed));
  const QImage image = decodeImage(std::move(*bytes));
  if (image.isNull()) return unexpected(errorOf(ImageVideoError::Code::imageLoadFailed));
  auto picture = makePicture(&image, size, hasAlpha);
  if (!picture) return unexpected(picture.error());
  auto written =
      writeStillVideo(*picture, target, size, ImageVideoGenerator::kMovieSeconds, hasAlpha);
  if (!written) return unexpected(written.error());
  return target;
}

}  // namespace

std::string ImageVideoError::localizedDescription() const {
  switch (code) {
    case Code::appendFailed: {
      char buf[64];
      cSnprintf(buf, sizeof buf, "%.2f", seconds);
      return std::string("could not append still frame at ") + buf + "s";
    }
    case Code::imageLoadFailed:
      return "could not load image";
    case Code::pixelBufferCreationFailed:
      return "could not create pixel buffer";
    case Code::writeFailed:
      return "could not write still video";
    case Code::writerError:
      return message;
  }
  return message;
}

ErrorInfo ImageVideoError::errorInfo() const {
  ErrorInfo info;
  info.domain = "TremvaloStudio.ImageVideoError";
  // The number is the enumerator's place in Code, so one inserted before others renumbers them in
  // reported errors.
  info.code = static_cast<long>(code);
  info.description = localizedDescription();
  return info;
}

namespace ImageVideoGenerator {

DiskCache cache() { return DiskCache::named("ImageVideos"); }

// 8192 × 3001 is halved to 4096 × 1500.5 and becomes 4096 × 1500; 1921 × 1 becomes 1920 × 2.
SizeF clampedForEncoder(SizeF size) {
  // An infinite side would make the scale 0 and its own product NaN, which has no defined integer
  // value, so a side that is not finite counts as 1.
  double w = std::isfinite(size.width) ? std::max(size.width, 1.0) : 1.0;
  double h = std::isfinite(size.height) ? std::max(size.height, 1.0) : 1.0;
  const double longer = std::max(w, h);
  const double scale = longer > 4096 ? 4096 / longer : 1;
  auto side = [scale](double v) {
    // The inner minimum catches a product that rounding has put just above 4096.
    auto n = static_cast<int64_t>(std::floor(std::min(v * scale, 4096.0)));
    n -= n % 2;
    return static_cast<double>(std::max<int64_t>(n, 2));
  };
  return {side(w), side(h)};
}

std::optional<SizeF> imageNativeSize(const std::string& path) {
  const auto reader = images::open(path);
  QSize size = reader ? reader->size() : QSize();
  // A valid size implies a reader, so it can be asked for its orientation here without another
  // check.
  if (size.isValid() && (reader->transformation() & QImageIOHandler::TransformationRotate90)) size.transpose();
  if (!size.isValid())
    if (auto heif = HeifImage::open(path)) size = heif->displaySize();
  if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
  return SizeF{static_cast<double>(size.width()), static_cast<double>(size.height())};
}

SizeF uprightSize(const std::string& path, SizeF stored) {
  return turnsQuarter(path) ? SizeF{stored.height, stored.width} : stored;
}

// Decides the codec and the fill of the movie as well as its name. The format comes from the
// reader without decoding the pixels; libheif is asked only when Qt reports none.
bool imageHasAlpha(const std::string& path) {
  const auto reader = images::open(path);
  const QImage::Format format = reader ? reader->imageFormat() : QImage::Format_Invalid;
  if (format == QImage::Format_Invalid) {
    auto heif = HeifImage::open(path);
    return heif && heif->hasAlpha();
  }
  return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
}

Expected<std::string, ImageVideoError> stillVideo(const std::string& imagePath,
                                                  const std::string& mediaRef, SizeF size) {
  const SizeF clamped = clampedForEncoder(size);
  const bool hasAlpha = imageHasAlpha(imagePath);
  // An opaque 1001 × 667 image under the id m1 gets "m1_<tag>_1000x666_o.mov". Sizes that clamp to
  // the same sides share one movie.
  const std::string name = mediaRef + "_" + DiskCache::sizeMtimeTag(imagePath) + "_" +
                           sizeText(clamped) + (hasAlpha ? "_a" : "_o") + ".mov";
  auto target = cachePath(name);
  if (target && files::isRegularFile(*target)) return *target;
  // A refused name becomes an error in `made` as well, so it is logged below like a failed decode
  // or encode.
  auto made = target ? makeStill(imagePath, *target, clamped, hasAlpha)
                     : Expected<std::string, ImageVideoError>(unexpected(target.error()));
  if (!made) {
    Log::preview().error(
        "stillVideo failed file=" + std::filesystem::path(imagePath).filename().string() +
        " size=" + sizeText(clamped) + " alpha=" + (hasAlpha ? "true" : "false") + ": " +
        Log::detail(made.error().errorInfo()));
  }
  return made;
}

Expected<std::string, ImageVideoError> blackVideo(SizeF size) {
  const SizeF clamped = clampedForEncoder(size);
  // The size alone tells black movies apart, so every request that clamps to the same sides shares
  // a file.
  auto target = cachePath("_black_" + sizeText(clamped) + ".mov");
  if (!target) return unexpected(target.error());
  if (files::isRegularFile(*target)) return *target;
  auto picture = makePicture(nullptr, clamped, false);
  if (!picture) return unexpected(picture.error());
  auto written = writeStillVideo(*picture, *target, clamped, kMovieSeconds, false);
  if (!written) return unexpected(written.error());
  return *target;
}

}  // namespace ImageVideoGenerator
}  // namespace tremvalo
