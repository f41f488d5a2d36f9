#include "core/models/MediaFileKind.h"

#include <QFileInfo>
#include <QImageReader>

#include "core/platform/base/FileOps.h"
#include "core/platform/media/ImageFormat.h"

namespace tremvalo {

std::optional<ClipType> clipTypeOfFile(const std::string& path) {
  const QString file = QString::fromStdString(path);
  const QString ext = QFileInfo(file).suffix().toLower();
  const std::optional<ClipType> kind = clipTypeFromFileExtension(ext.toStdString());
  // A FIFO or device would block the reader.
  if (kind != ClipType::image || ext != QLatin1String("gif") || !files::isRegularFile(path)) return kind;
  // Only GIF content is counted: another format is not handed to a reader here.
  const auto reader = images::open(file);
  return reader && reader->format() == "gif" && reader->imageCount() > 1 ? ClipType::video : ClipType::image;
}

}  // namespace tremvalo
