#pragma once
// Paths between the file system's bytes and Qt's strings and URLs, in the
// text form of FileNameText.h: QFile::decodeName turns bytes that are not
// UTF-8 into U+FFFD, which names no file. Header only; for targets that
// link Qt.
//
// Every place that turns a URL into a path, or a path into a URL that
// leaves the program (interchange files, other programs), goes through
// here. The program's own URLs carry the text form; URLs from outside
// carry the name's bytes percent-encoded, and both read back to the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>

#include "core/platform/base/FileNameText.h"

namespace tremvalo::filename {

inline QString qtText(std::string_view bytes) { return QString::fromStdString(textOf(bytes)); }
inline std::string bytesOf(const QString& text) { return bytesOf(text.toStdString()); }

// The program's URL of a local path (its text form inside).
inline QUrl fileUrl(std::string_view path) { return QUrl::fromLocalFile(qtText(path)); }

// The path of a local file URL (empty for another kind). Its escapes are
// read as bytes: a URL of fileUrl() and one whose escapes hold a name that
// is not UTF-8 (file:///caf%E9.mov, as file managers and other programs
// write it) both give the file's own bytes. A host stays in front of the
// path as "//host", as QUrl::toLocalFile() writes it.
inline std::string localPath(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  const QByteArray decoded = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  const std::string_view raw(decoded.constData(), static_cast<size_t>(decoded.size()));
  // Raw bytes that are not UTF-8 came from outside as they are; valid text
  // may hold the escape characters of the program's own form (so another
  // program's URL of a name that holds those private-use characters itself
  // reads as the bytes they stand for).
  std::string path = isUtf8(raw) ? bytesOf(raw) : std::string(raw);
  const QString host = url.host();
  if (!host.isEmpty() && !path.empty()) path = "//" + host.toStdString() + (path.front() == '/' ? "" : "/") + path;
  return path;
}

// The file URL of a local path as written for other programs: "file://"
// and the path's own bytes, percent-escaped except for the characters a
// URL path holds as they are (a space is %20, the bytes of a name that is
// not UTF-8 are their own escapes).
inline std::string encodedFileUrl(std::string_view path) {
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  return "file://" + bytes.toPercentEncoding("/!$&'()*+,;=:@").toStdString();
}

// A file opened for reading by its path's bytes, for Qt's readers that take
// a device (QImageReader): a QFile given a name encodes it as UTF-8 and
// misses a name that is not. The device is not open when that fails.
inline std::unique_ptr<QFile> openedForReading(const std::string& path) {
  auto file = std::make_unique<QFile>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) ::close(fd);
  return file;
}

}  // namespace tremvalo::filename
