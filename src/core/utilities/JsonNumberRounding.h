#pragma once
// Shortens the fractional numbers of a tool result before it is written,
// so that the model reads short, stable numbers and never NaN or infinity.
#include <cstdint>

#include "core/platform/json/Json.h"

namespace tremvalo {

// The value with the same shape, where every double is rounded as a
// decimal to `places` digits after the point, halves away from zero, using
// the double's exact decimal value (2.675 is 2.67499999... and becomes
// 2.67). `places` may be 0 or negative (tens, hundreds, ...); it is clamped
// to int16, which changes no result because no double has digits beyond
// that range. Non-finite doubles become null; integers, booleans, strings
// and null are kept as they are. A zero result is +0; a result beyond the
// double range (only possible with very negative `places`) saturates to
// the largest double.
Json roundJSONFloatingPointNumbers(const Json& value, int64_t places);

}  // namespace tremvalo
