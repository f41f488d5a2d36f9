#include "core/platform/media/ImageEncoder.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/platform/base/Checked.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/media/HeifImage.h"
#include "core/platform/media/ImageFormat.h"

namespace tremvalo::ImageEncoder {

namespace {

// Longer side `maxPixelSize`, the other scaled to match (at least 1).
QSize fitted(QSize size, int maxPixelSize) {
  const int longer = std::max(size.width(), size.height());
  if (longer <= maxPixelSize) return size;
  auto scale = [&](int side) {
    return std::max(1, checked::roundClamped<int>(static_cast<double>(side) * maxPixelSize / longer));
  };
  return size.width() >= size.height() ? QSize(maxPixelSize, scale(size.height()))
                                       : QSize(scale(size.width()), maxPixelSize);
}

// An image file opened for reading its first image: through Qt's reader of
// the allowed format its content shows (the file name plays no part), else
// through libheif.
class ImageSource {
 public:
  static std::optional<ImageSource> open(const std::string& path) {
    // Opened once (a package's picture beneath the package; a FIFO or a
    // device is refused without waiting): every read below is of this
    // descriptor, through its /proc name.
    auto file = files::openNamed(path);
    if (!file) return std::nullopt;
    ImageSource source;
    source.file_ = std::make_shared<const files::OpenedFile>(std::move(*file));
    source.path_ = source.file_->path();
    if (const auto reader = images::open(source.path_); reader && reader->canRead()) {
      source.format_ = reader->format();
      return source;
    }
    source.heif_ = HeifImage::open(source.path_);
    if (source.heif_) return source;
    return std::nullopt;
  }

  // One of the four formats sent unchanged, from the decoder's detection.
  std::optional<std::string> webMime() const {
    if (format_ == "png") return "image/png";
    if (format_ == "jpeg" || format_ == "jpg") return "image/jpeg";
    if (format_ == "gif") return "image/gif";
    if (format_ == "webp") return "image/webp";
    return std::nullopt;
  }

  int fd() const { return file_->fd(); }

  std::optional<QSize> storedSize() const {
    if (heif_) return heif_->storedSize();
    const auto reader = images::open(path_);
    if (!reader) return std::nullopt;
    if (const QSize size = reader->size(); size.isValid()) return size;
    // Readers that cannot tell the size from the header.
    const auto decoder = images::open(path_);
    if (!decoder) return std::nullopt;
    decoder->setAutoTransform(false);
    const QImage image = decoder->read();
    if (image.isNull()) return std::nullopt;
    return image.size();
  }

  std::optional<QImage> thumbnail(int maxPixelSize) const {
    if (maxPixelSize < 1) return std::nullopt;
    QImage image;
    if (heif_) {
      image = heif_->decode();
    } else {
      const auto reader = images::open(path_);
      if (!reader) return std::nullopt;
      reader->setAutoTransform(true);
      // The scaled size applies to the stored image, before its rotation.
      if (const QSize size = reader->size(); size.isValid()) reader->setScaledSize(fitted(size, maxPixelSize));
      image = reader->read();
    }
    if (image.isNull()) return std::nullopt;
    if (std::max(image.width(), image.height()) > maxPixelSize)
      image = image.scaled(fitted(image.size(), maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
  }

 private:
  std::shared_ptr<const files::OpenedFile> file_;
  std::string path_;
  QByteArray format_;
  std::optional<HeifImage> heif_;
};

std::optional<OutputCache::FileStamp> fileStamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const int64_t mtime = checked::addSat(checked::mulSat(st.st_mtim.tv_sec, 1000000000), st.st_mtim.tv_nsec);
  return OutputCache::FileStamp{path, static_cast<int64_t>(st.st_size), mtime};
}

OutputCache& cache() {
  static OutputCache* shared = new OutputCache;
  return *shared;
}

std::optional<Output> downscaled(const ImageSource& source) {
  const std::optional<QImage> picture = source.thumbnail(kMaxPixels);
  if (!picture) return std::nullopt;
  std::optional<std::string> jpeg = encodeJPEGWithin(*picture, kMaxBytes);
  if (!jpeg) return std::nullopt;
  return Output{std::move(*jpeg), "image/jpeg"};
}

// The file's own bytes when it is a web format within both bounds.
std::optional<Output> unchanged(const std::string& path, const ImageSource& source,
                                const std::optional<OutputCache::FileStamp>& stamp) {
  const std::optional<std::string> mime = source.webMime();
  if (!mime || !stamp || stamp->size > kMaxBytes) return std::nullopt;
  const std::optional<QSize> size = source.storedSize();
  if (!size || std::max(size->width(), size->height()) > kMaxPixels) return std::nullopt;
  auto bytes = files::readAllFrom(source.fd(), path, kMaxBytes);
  if (!bytes) return std::nullopt;
  return Output{std::move(*bytes), *mime};
}

}  // namespace

std::optional<Output> encode(const std::string& path) {
  const std::optional<OutputCache::FileStamp> stamp = fileStamp(path);
  if (stamp)
    if (auto cached = cache().lookup(*stamp)) return cached;
  const std::optional<ImageSource> source = ImageSource::open(path);
  if (!source) return std::nullopt;
  std::optional<Output> output = unchanged(path, *source, stamp);
  if (!output) output = downscaled(*source);
  if (!output) return std::nullopt;
  if (stamp) cache().store(*stamp, *output);
  return output;
}

ImageMetadata metadata(const std::string& path, std::optional<int> thumbnailMaxPixelSize) {
  ImageMetadata result;
  const std::optional<ImageSource> source = ImageSource::open(path);
  if (!source) return result;
  if (const auto size = source->storedSize()) {
    result.width = size->width();
    result.height = size->height();
  }
  if (thumbnailMaxPixelSize) result.thumbnail = source->thumbnail(*thumbnailMaxPixelSize);
  return result;
}

std::optional<QImage> thumbnail(const std::string& path, int maxPixelSize) {
  const std::optional<ImageSource> source = ImageSource::open(path);
  if (!source) return std::nullopt;
  return source->thumbnail(maxPixelSize);
}

std::optional<std::string> encodeJPEG(const QImage& picture, double quality) {
  if (picture.isNull()) return std::nullopt;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(std::clamp(checked::roundClamped<int>(quality * 100.0), 0, 100));
  if (!writer.write(picture)) return std::nullopt;
  return bytes.toStdString();
}

std::optional<std::string> encodeJPEGWithin(const QImage& picture, int64_t maxBytes) {
  for (double quality : kJpegQualities) {
    std::optional<std::string> jpeg = encodeJPEG(picture, quality);
    if (jpeg && static_cast<int64_t>(jpeg->size()) <= maxBytes) return jpeg;
  }
  return std::nullopt;
}

std::optional<Output> OutputCache::lookup(const FileStamp& stamp) const {
  std::lock_guard guard(lock_);
  auto found = entries_.find(stamp);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void OutputCache::store(const FileStamp& stamp, Output output) {
  std::lock_guard guard(lock_);
  // Emptied at once rather than evicting one by one.
  if (entries_.size() > kCapacity - 1) entries_.clear();
  entries_[stamp] = std::move(output);
}

size_t OutputCache::count() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace tremvalo::ImageEncoder
