#include "views/preview/PreviewViewPicture.h"

#include <atomic>
#include <cstdint>
#include <optional>

extern "C" {
#include <libswscale/swscale.h>
}

#include "core/platform/media/YuvPixelFormat.h"

namespace tremvalo {

namespace {

std::optional<int> swsColorspace(MatrixCoefficients m) {
  switch (m) {
    case MatrixCoefficients::bt709: return SWS_CS_ITU709;
    case MatrixCoefficients::smpte170m:
    case MatrixCoefficients::bt470bg: return SWS_CS_SMPTE170M;
    case MatrixCoefficients::bt2020nc: return SWS_CS_BT2020;
    default: break;
  }
  // FFmpeg's code points the enumeration does not name.
  if (int(m) == 4) return SWS_CS_FCC;
  if (int(m) == 7) return SWS_CS_SMPTE240M;
  return std::nullopt;
}

QSize fitted(int width, int height, int w, int h) {
  if (w <= 0 || h <= 0) return {width, height};
  const QSize own(width, height), fit = own.scaled(w, h, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  // A frame composed for this view fits in it, a pixel or so short of the
  // aspect's fit: shown as it is, not resampled by a hair.
  if (width <= w && height <= h && fit.width() - width <= PreviewPictureMaker::kOwnSizeSlack &&
      fit.height() - height <= PreviewPictureMaker::kOwnSizeSlack)
    return own;
  return fit;
}

}  // namespace

PreviewPictureMaker::~PreviewPictureMaker() { sws_freeContext(scaler_); }

QImage& PreviewPictureMaker::canvas(QSize size) {
  QImage* spare = nullptr;
  for (QImage& kept : pictures_) {
    // Held by this maker alone: nobody else can be reading it.
    if (!kept.isNull() && !kept.isDetached()) continue;
    if (kept.size() == size) {
      // The last reader's reads come before these writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      return kept;
    }
    if (!spare) spare = &kept;
  }
  // Every kept picture is still out: draw into one of its own (not kept).
  if (!spare) return none_ = QImage(size, QImage::Format_RGB32);
  return *spare = QImage(size, QImage::Format_RGB32);
}

QImage PreviewPictureMaker::picture(const VideoFrame& frame, int w, int h) {
  if (!frame.hasPicture() || frame.width <= 0 || frame.height <= 0) return {};
  if (frame.isPlanar()) return planarPicture(frame, fitted(frame.width, frame.height, w, h));
  QImage::Format format = frame.format == PixelFormat::rgba16  ? QImage::Format_RGBA64
                          : frame.format == PixelFormat::rgba8 ? QImage::Format_RGBA8888
                                                               : QImage::Format_Invalid;
  if (format == QImage::Format_Invalid) return {};
  const QImage wrapped(frame.pixels.get(), frame.width, frame.height, qsizetype(frame.stride), format);
  QImage fit = w > 0 && h > 0 ? wrapped.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation) : wrapped.copy();
  return fit.convertToFormat(QImage::Format_RGB32);
}

QImage PreviewPictureMaker::planarPicture(const VideoFrame& frame, QSize size) {
  const PictureFilter filter = pictureFilter(QSize(frame.width, frame.height), size);
  if (path_ == PlanarPath::scaler && PreviewPictureScaler::covers(frame)) {
    QImage& out = canvas(size);
    if (out.isNull()) return {};
    if (fast_.scale(frame, filter, out)) return out;
  }
  const YuvLayout& layout = *frame.yuv;
  const std::optional<AVPixelFormat> format = planarPixelFormat(layout);
  const std::optional<int> space = swsColorspace(layout.matrix);
  if (!format || !space) return {};
  // Area averaging on the way down, as the smooth scale of packed frames;
  // bicubic on the way up. Chroma interpolated to the output's full width
  // takes swscale's exact RGB output path (its table path is up to two
  // code values off) and, with exact rounding, keeps the colours within a
  // code value of the packed path; interpolating the input's chroma too
  // would double the cost for nothing visible.
  const int flags = (filter == PictureFilter::area ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
  scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, *format, size.width(), size.height(),
                                 AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  if (!scaler_) return {};
  const int* table = sws_getCoefficients(*space);
  // Brightness 0, contrast and saturation 1.0 in 16.16.
  sws_setColorspaceDetails(scaler_, table, layout.fullRange ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
  QImage& out = canvas(size);
  if (out.isNull()) return {};
  const uint8_t* const in[4] = {frame.planes[0], frame.planes[1], frame.planes[2], nullptr};
  const int inStrides[4] = {int(frame.planeStrides[0]), int(frame.planeStrides[1]), int(frame.planeStrides[2]), 0};
  uint8_t* const to[4] = {out.bits(), nullptr, nullptr, nullptr};
  const int toStrides[4] = {int(out.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler_, in, inStrides, 0, frame.height, to, toStrides) != size.height()) return {};
  return out;
}

}  // namespace tremvalo
