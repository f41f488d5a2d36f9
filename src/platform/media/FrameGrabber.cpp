#include "platform/media/FrameGrabber.h"

#include <QTransform>

#include "platform/media/FrameReader.h"

namespace tremvalo {

Expected<QImage, MediaError> FrameGrabber::grab(std::string_view path, double seconds, double tolerance, int maxSide) {
  FrameReaderOptions options;
  options.format = PixelFormat::rgba8;
  auto reader = FrameReader::open(path, options);
  if (!reader) return unexpected(reader.error());
  auto frame = (*reader)->frameAt(MediaTime::fromSeconds(seconds, 600), SeekMode::tolerant,
                                  MediaTime::fromSeconds(tolerance, 600));
  if (!frame) return unexpected(frame.error());
  if (!frame->hasPicture() || frame->isPlanar()) {
    MediaError error;
    error.code = MediaError::Code::unsupported;
    return unexpected(error);
  }
  // The reader's buffer is shared; copy it so the image owns its pixels.
  QImage picture = QImage(frame->data(), frame->width, frame->height, static_cast<qsizetype>(frame->stride),
                          QImage::Format_RGBA8888)
                       .copy();
  const AffineTransform& m = (*reader)->track().preferredTransform;
  if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1)
    picture = picture.transformed(QTransform(m.a, m.b, m.c, m.d, 0, 0), Qt::SmoothTransformation);
  if (maxSide > 0 && (picture.width() > maxSide || picture.height() > maxSide))
    picture = picture.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return picture;
}

}  // namespace tremvalo
