#pragma once
// Which of Qt's image readers may read a file: chosen by the file's first
// bytes from the formats the program takes (PNG, JPEG, GIF, TIFF, WebP, BMP),
// never by its name and never by Qt's own guess. Qt's guess would hand an
// SVG, even one named .png, to the SVG reader, which draws any picture the
// SVG names by path (absolute, relative or file:) into the result. The
// other formats Qt reads (XPM, ICO, TGA, …) are not taken either. HEIC
// goes through HeifImage, which reads HEIF only.
//
// Any thread; each reader to one thread at a time.
#include <QByteArray>
#include <QByteArrayView>
#include <QImageReader>
#include <QString>
#include <memory>
#include <string>

namespace tremvalo::images {

// "png", "jpeg", "gif", "tiff", "webp" or "bmp" for bytes that begin as one;
// empty for anything else.
QByteArray formatOf(QByteArrayView head);

// A reader deletes the file it opened itself with it.
struct ReaderDeleter {
  bool ownsDevice = false;
  void operator()(QImageReader* reader) const;
};
using Reader = std::unique_ptr<QImageReader, ReaderDeleter>;

// A reader of the file held to the format its content shows, which tries
// no other; none when the content is none of the allowed formats or the
// file cannot be read. The file is opened by the path's own bytes (the
// text form of a name that is not UTF-8 reaches its file too).
Reader open(const std::string& path);
Reader open(const QString& path);
// The same over a device open for reading (left where it was).
Reader open(QIODevice* device);

// The first image of bytes in one of the allowed formats, as stored (no
// orientation applied); null for anything else.
QImage decode(const QByteArray& bytes);

}  // namespace tremvalo::images
