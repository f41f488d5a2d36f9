#pragma once
// Paths between the file system's bytes and Qt's strings and URLs, in the
// text form of FileNameText.h: QFile::decodeName turns bytes that are not
// UTF-8 into U+FFFD, which names no file. Header only; for targets that
// link Qt.
#include <string>
#include <string_view>

#include <QString>
#include <QUrl>

#include "core/platform/base/FileNameText.h"

namespace tremvalo::filename {

inline QString qtText(std::string_view bytes) { return QString::fromStdString(textOf(bytes)); }
inline std::string bytesOf(const QString& text) { return bytesOf(text.toStdString()); }

inline QUrl fileUrl(std::string_view path) { return QUrl::fromLocalFile(qtText(path)); }
// The path of a local file URL (empty for another kind).
inline std::string localPath(const QUrl& url) { return bytesOf(url.toLocalFile()); }

}  // namespace tremvalo::filename
