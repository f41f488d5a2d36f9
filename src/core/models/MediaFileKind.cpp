#include "core/models/MediaFileKind.h"

#include <QFileInfo>
#include <QImageReader>

#include "core/platform/base/FileOps.h"

namespace tremvalo {

std::optional<ClipType> clipTypeOfFile(const std::string& path) {
  const QString file = QString::fromStdString(path);
  const QString ext = QFileInfo(file).suffix().toLower();
  const std::optional<ClipType> kind = clipTypeFromFileExtension(ext.toStdString());
  // A FIFO or device would block the reader.
  if (kind != ClipType::image || ext != QLatin1String("gif") || !files::isRegularFile(path)) return kind;
  QImageReader reader(file, "gif");
  return reader.imageCount() > 1 ? ClipType::video : ClipType::image;
}

}  // namespace tremvalo
