#pragma once
// Whole frames in a length of media.
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/platform/base/Checked.h"

namespace tremvalo {

// The frames that fit in `seconds` at `rate`, the fraction dropped, when
// the count fits. A length that is a whole number of frames comes out of
// binary seconds a hair short (247 frames at 30 fps are 8.2333… s, and
// 8.2333… × 30 is 246.99999999999997): a product that close to a whole
// number counts as it, so no clip loses its last frame.
inline std::optional<int64_t> wholeFramesIn(double seconds, double rate) {
  const double frames = seconds * rate;
  const double nearest = std::round(frames);
  return checked::toInt<int64_t>(std::abs(frames - nearest) < 1e-6 ? nearest : frames);
}

}  // namespace tremvalo
