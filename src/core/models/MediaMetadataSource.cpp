#include "core/models/MediaMetadataSource.h"

#include <cmath>

#include "core/platform/base/Checked.h"

namespace tremvalo {

MediaMetadataSource::~MediaMetadataSource() = default;

std::optional<std::pair<int64_t, int64_t>> displayPixelSize(const QSizeF& natural,
                                                            const QTransform& t) {
  // The size as a vector through the linear part of the transform; the
  // translation does not change a size.
  const double w = t.m11() * natural.width() + t.m21() * natural.height();
  const double h = t.m12() * natural.width() + t.m22() * natural.height();
  auto width = checked::toInt<int64_t>(std::fabs(w));
  auto height = checked::toInt<int64_t>(std::fabs(h));
  if (!width || !height) return std::nullopt;
  return std::pair{*width, *height};
}

}  // namespace tremvalo
