#include "engine/account/CloudFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "core/platform/base/Uuid.h"

namespace tremvalo::CloudFiles {
namespace {

QString systemError(const QString& path) {
  return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

// A folder of ours with mode 0700; a link or someone else's is refused.
Expected<void, QString> privateFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return unexpected(systemError(path));
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return unexpected(systemError(path));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return unexpected(QStringLiteral("%1: not a private folder").arg(path));
  if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return unexpected(systemError(path));
  return {};
}

Expected<QString, QString> create(const QString& folderName, const QString& stem, const QString& extension,
                                  const QByteArray* bytes) {
  auto dir = folder(folderName);
  if (!dir) return unexpected(dir.error());
  const QString path = QDir(*dir).filePath(stem + "-" + QString::fromStdString(uuid::make()).left(8) + "." + extension);
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected(systemError(path));
  bool ok = true;
  if (bytes) {
    qsizetype done = 0;
    while (ok && done < bytes->size()) {
      const ssize_t n = ::write(fd, bytes->constData() + done, size_t(bytes->size() - done));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += n;
    }
  }
  const QString failure = ok ? QString() : systemError(path);
  ::close(fd);
  if (!ok) {
    ::unlink(native.constData());
    return unexpected(failure);
  }
  return path;
}

}  // namespace

Expected<QString, QString> folder(const QString& name) {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (data.isEmpty() || !QDir().mkpath(data)) return unexpected(QStringLiteral("%1: cannot be created").arg(data));
  const QString staging = data + QStringLiteral("/Unsaved Media");
  if (auto made = privateFolder(staging); !made) return unexpected(made.error());
  const QString path = staging + "/" + name;
  if (auto made = privateFolder(path); !made) return unexpected(made.error());
  return path;
}

Expected<QString, QString> write(const QString& folderName, const QString& stem, const QString& extension,
                                 const QByteArray& bytes) {
  return create(folderName, stem, extension, &bytes);
}

Expected<QString, QString> reserve(const QString& folderName, const QString& stem, const QString& extension) {
  return create(folderName, stem, extension, nullptr);
}

}  // namespace tremvalo::CloudFiles
