#pragma once
// HEIC fixtures written at test time: with libheif's own HEVC encoder when
// it has one, else with heif-enc (libheif-examples). Tests skip when
// neither is there.
#include <libheif/heif.h>

#include <QColor>
#include <QImage>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace tremvalo::testing {

struct HeicWritten {
  std::string skip;   // nothing here can write this fixture
  std::string error;  // an encoder was there and refused
};

// Two halves side by side, each one colour, so that a lossy round trip can
// be checked away from the seam. With an alpha channel only when a colour
// is not opaque.
inline QImage halvesPicture(int w, int h, QColor left, QColor right) {
  const bool alpha = left.alpha() < 255 || right.alpha() < 255;
  QImage image(w, h, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixelColor(x, y, x < w / 2 ? left : right);
  return image;
}

namespace heic_detail {

inline HeicWritten withLibheif(const std::string& path, const QImage& picture,
                               heif_orientation orientation) {
  const bool alpha = picture.hasAlphaChannel();
  const QImage rows =
      picture.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  const int bytesPerPixel = alpha ? 4 : 3;
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code !=
      heif_error_Ok)
    return {{}, "no HEVC encoder instance"};
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                         heif_encoder_release);
  heif_encoder_set_lossy_quality(encoder.get(), 95);
  heif_image* rawImage = nullptr;
  if (heif_image_create(rows.width(), rows.height(), heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        &rawImage)
          .code != heif_error_Ok)
    return {{}, "heif_image_create failed"};
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
  heif_image_add_plane(image.get(), heif_channel_interleaved, rows.width(), rows.height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < rows.height(); ++y)
    std::copy_n(rows.constScanLine(y), rows.width() * bytesPerPixel, plane + y * stride);
  std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(
      heif_encoding_options_alloc(), heif_encoding_options_free);
  options->image_orientation = orientation;
  if (auto e = heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                         nullptr);
      e.code != heif_error_Ok)
    return {{}, std::string("encode: ") + e.message};
  if (auto e = heif_context_write_to_file(context.get(), path.c_str()); e.code != heif_error_Ok)
    return {{}, std::string("write: ") + e.message};
  return {};
}

inline HeicWritten withHeifEnc(const std::string& path, const QImage& picture,
                               heif_orientation orientation) {
  const QString tool = QStandardPaths::findExecutable("heif-enc");
  if (tool.isEmpty())
    return {"no HEIC encoder here: libheif has no HEVC encoder and heif-enc is not installed", {}};
  if (orientation != heif_orientation_normal)
    return {"libheif has no HEVC encoder here, and heif-enc cannot write an orientation", {}};
  const std::string png = path + ".png";
  if (!picture.save(QString::fromStdString(png), "png")) return {{}, "could not write " + png};
  const std::string command =
      "'" + tool.toStdString() + "' -q 95 -o '" + path + "' '" + png + "' >/dev/null";
  if (std::system(command.c_str()) != 0) return {{}, "heif-enc failed: " + command};
  return {};
}

}  // namespace heic_detail

// `picture` as a HEIC file: alpha when the picture has an alpha channel,
// with the orientation written as irot/imir boxes.
inline HeicWritten writeHeic(const std::string& path, const QImage& picture,
                             heif_orientation orientation = heif_orientation_normal) {
  static const bool initialised = heif_init(nullptr).code == heif_error_Ok;
  if (initialised && heif_have_encoder_for_format(heif_compression_HEVC))
    return heic_detail::withLibheif(path, picture, orientation);
  return heic_detail::withHeifEnc(path, picture, orientation);
}

}  // namespace tremvalo::testing
