#include "core/platform/media/ImageFormat.h"

#include <QBuffer>
#include <QFile>

namespace tremvalo::images {
namespace {

// Enough for every signature below.
constexpr qsizetype kHeadBytes = 12;

std::unique_ptr<QImageReader> held(std::unique_ptr<QImageReader> reader, const QByteArray& format) {
  reader->setFormat(format);
  reader->setAutoDetectImageFormat(false);
  reader->setDecideFormatFromContent(false);
  return reader;
}

}  // namespace

QByteArray formatOf(QByteArrayView head) {
  const auto starts = [&head](QByteArrayView sig, qsizetype at = 0) {
    return head.size() >= at + sig.size() && head.sliced(at, sig.size()) == sig;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts(QByteArrayView("II*\0", 4)) || starts(QByteArrayView("MM\0*", 4))) return "tiff";
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts("BM")) return "bmp";
  return {};
}

std::unique_ptr<QImageReader> open(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray format = formatOf(file.read(kHeadBytes));
  if (format.isEmpty()) return nullptr;
  return held(std::make_unique<QImageReader>(path, format), format);
}

std::unique_ptr<QImageReader> open(QIODevice* device) {
  if (!device || !device->isReadable()) return nullptr;
  const QByteArray format = formatOf(device->peek(kHeadBytes));
  if (format.isEmpty()) return nullptr;
  return held(std::make_unique<QImageReader>(device, format), format);
}

QImage decode(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  const auto reader = open(&buffer);
  return reader ? reader->read() : QImage();
}

}  // namespace tremvalo::images
