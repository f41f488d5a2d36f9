#pragma once
// Pictures of the HEIF family (HEIC photos) through libheif, which Qt's
// image readers do not read. The image encoder and the still movies of the
// composition build both decode them here.
//
// Any thread. A HeifImage is a cheap handle on one opened file: copies
// share it, so keep each copy to one thread at a time.
#include <QImage>
#include <QSize>
#include <memory>
#include <optional>
#include <string>

struct heif_context;
struct heif_image_handle;

namespace tremvalo {

class HeifImage {
 public:
  // The primary image of a regular file whose content is HEIF; none for
  // anything else. FIFOs and devices are never opened: they would block.
  static std::optional<HeifImage> open(const std::string& path);
  // The same from a file's bytes already read (kept as long as the image).
  static std::optional<HeifImage> fromData(std::string bytes);

  // As stored, before rotation, mirroring and cropping.
  QSize storedSize() const;
  // As decode() gives it: rotation, mirroring and cropping applied.
  QSize displaySize() const;
  bool hasAlpha() const;

  // Decoded with the file's rotation, mirroring and cropping applied, as
  // libheif does by default: RGBA8888 (premultiplied when the file says
  // so) with alpha, RGB888 without. Null for damaged data, or a picture
  // above Qt's image allocation limit.
  QImage decode() const;

 private:
  static std::optional<HeifImage> fromContext(std::shared_ptr<heif_context> context,
                                              std::shared_ptr<const std::string> bytes);

  // Declared first so that the bytes outlive the context reading them.
  std::shared_ptr<const std::string> bytes_;
  std::shared_ptr<heif_context> context_;
  std::shared_ptr<const heif_image_handle> handle_;
};

}  // namespace tremvalo
