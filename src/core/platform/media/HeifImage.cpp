/*
 * Opens HEIF pictures through libheif, from a named file or from bytes in memory, and decodes the
 * primary image into a QImage. Both ways in check the leading bytes, fill a context and meet in
 * fromContext(), which takes the image handle that the size, alpha and decode calls then query.
 * Pixels are decoded only when decode() is called. Failure to open gives nullopt, failure to
 * decode a null QImage.
 */
#include "core/platform/media/HeifImage.h"

#include <libheif/heif.h>
#include <unistd.h>

#include <QImageReader>
#include <algorithm>

#include "core/platform/base/Checked.h"
#include "core/platform/base/OpenBeneath.h"

namespace tremvalo {
namespace {

// The static runs heif_init once, on the first call, and keeps the outcome: a failed start is not
// tried again.
bool libheifReady() {
  static const bool ready = heif_init(nullptr).code == heif_error_Ok;
  return ready;
}

// The brand in the first box tells; the file name plays no part.
bool isSupportedHeif(const char* head, size_t size) {
  // Capping at 64 before the cast keeps any buffer size within int. Only a definite yes passes, so
  // a head too short to judge is refused.
  const int length = static_cast<int>(std::min<size_t>(size, 64));
  return heif_check_filetype(reinterpret_cast<const uint8_t*>(head), length) ==
         heif_filetype_yes_supported;
}

std::shared_ptr<heif_context> newContext() {
  return std::shared_ptr<heif_context>(heif_context_alloc(), heif_context_free);
}

}  // namespace

std::optional<HeifImage> HeifImage::open(const std::string& path) {
  if (!libheifReady()) return std::nullopt;
  // Opened once (a package's photo beneath the package); the head and the
  // library read that descriptor, the library through its /proc name.
  const auto file = files::openNamed(path);
  if (!file) return std::nullopt;
  char head[64];
  const ssize_t got = ::pread(file->fd(), head, sizeof head, 0);
  // Zero is an empty file and a negative count a read error; past this test the cast to size_t is
  // sound. A file shorter than 64 bytes is judged on the bytes it has.
  if (got <= 0 || !isSupportedHeif(head, static_cast<size_t>(got))) return std::nullopt;
  auto context = newContext();
  if (!context ||
      heif_context_read_from_file(context.get(), file->path().c_str(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  return fromContext(std::move(context), nullptr);
}

std::optional<HeifImage> HeifImage::fromData(std::string bytes) {
  if (!libheifReady() || !isSupportedHeif(bytes.data(), bytes.size())) return std::nullopt;
  // libheif reads this buffer in place, so it must outlive the context. Holding the string on the
  // heap keeps its address fixed while the HeifImage moves, even for a short string stored inside
  // its own object.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  auto context = newContext();
  if (!context) return std::nullopt;
  const heif_error read = heif_context_read_from_memory_without_copy(context.get(), shared->data(),
                                                                     shared->size(), nullptr);
  if (read.code != heif_error_Ok) return std::nullopt;
  return fromContext(std::move(context), std::move(shared));
}

std::optional<HeifImage> HeifImage::fromContext(std::shared_ptr<heif_context> context,
                                                std::shared_ptr<const std::string> bytes) {
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
    return std::nullopt;
  HeifImage image;
  image.bytes_ = std::move(bytes);
  image.context_ = std::move(context);
  image.handle_.reset(handle, heif_image_handle_release);
  return image;
}

// The size before rotation or cropping: a 4032 × 3024 picture turned by 90° still gives 4032 ×
// 3024 here, while displaySize() gives 3024 × 4032.
QSize HeifImage::storedSize() const {
  const int w = heif_image_handle_get_ispe_width(handle_.get());
  const int h = heif_image_handle_get_ispe_height(handle_.get());
  if (w > 0 && h > 0) return {w, h};
  return displaySize();
}

QSize HeifImage::displaySize() const {
  return {heif_image_handle_get_width(handle_.get()), heif_image_handle_get_height(handle_.get())};
}

bool HeifImage::hasAlpha() const { return heif_image_handle_has_alpha_channel(handle_.get()) != 0; }

QImage HeifImage::decode() const {
  const QSize size = storedSize();
  // The same bound Qt's readers keep to.
  const int64_t limit = int64_t{QImageReader::allocationLimit()} * 1024 * 1024;
  // Counted at 4 bytes a pixel even without alpha, before anything is decoded. With a limit of 256
  // MiB, 8192 × 8192 just passes and one more column is refused; a limit of 0 turns the check off.
  if (limit > 0 && checked::mulSat(checked::mulSat(size.width(), size.height()), 4) > limit)
    return {};
  const bool alpha = hasAlpha();
  heif_image* decoded = nullptr;
  if (heif_decode_image(handle_.get(), &decoded, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok)
    return {};
  std::unique_ptr<heif_image, decltype(&heif_image_release)> owner(decoded, heif_image_release);
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  // Measured on the decoded picture, since libheif's default options apply the rotation and
  // cropping that storedSize() leaves out.
  const int w = heif_image_get_width(decoded, heif_channel_interleaved);
  const int h = heif_image_get_height(decoded, heif_channel_interleaved);
  if (!pixels || w <= 0 || h <= 0) return {};
  const QImage::Format format = !alpha ? QImage::Format_RGB888
                                       : (heif_image_handle_is_premultiplied_alpha(handle_.get())
                                              ? QImage::Format_RGBA8888_Premultiplied
                                              : QImage::Format_RGBA8888);
  // A deep copy: the pixels belong to the libheif image released here.
  return QImage(pixels, w, h, stride, format).copy();
}

}  // namespace tremvalo
