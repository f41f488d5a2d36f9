#include "core/platform/media/ImageFormat.h"

#include <QBuffer>
#include <QFile>

#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/QtFileName.h"

namespace tremvalo::images {
namespace {

// Enough for every signature below.
constexpr qsizetype kHeadBytes = 12;

Reader held(QIODevice* device, const QByteArray& format, bool ownsDevice) {
  Reader reader(new QImageReader(device, format), ReaderDeleter{ownsDevice});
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

void ReaderDeleter::operator()(QImageReader* reader) const {
  QIODevice* device = ownsDevice ? reader->device() : nullptr;
  delete reader;
  delete device;
}

Reader open(const QString& path) { return open(filename::bytesOf(path)); }

Reader open(const std::string& path) {
  // Opened once through the one helper (a package's picture beneath the
  // package); the reader reads that descriptor and closes it.
  auto opened = files::openNamed(path);
  if (!opened) return nullptr;
  auto file = std::make_unique<QFile>();
  if (!file->open(opened->fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return nullptr;
  opened->release();
  const QByteArray format = formatOf(file->peek(kHeadBytes));
  if (format.isEmpty()) return nullptr;
  return held(file.release(), format, true);
}

Reader open(QIODevice* device) {
  if (!device || !device->isReadable()) return nullptr;
  const QByteArray format = formatOf(device->peek(kHeadBytes));
  if (format.isEmpty()) return nullptr;
  return held(device, format, false);
}

QImage decode(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  const auto reader = open(&buffer);
  return reader ? reader->read() : QImage();
}

}  // namespace tremvalo::images
