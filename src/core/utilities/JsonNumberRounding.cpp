#include "core/utilities/JsonNumberRounding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tremvalo {
namespace {

// Digits after the point in the exact decimal expansion of |x| (a double
// m * 2^q with m odd has max(0, -q) of them).
int exactFractionDigits(double x) {
  if (std::trunc(x) == x) return 0;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  return 53 - exponent - std::countr_zero(mantissa);
}

// Adds one to a string of decimal digits ("" counts as 0).
void incrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

double roundDecimal(double x, int places) {
  if (x == 0) return 0.0;
  const int fractionDigits = exactFractionDigits(x);
  if (places >= fractionDigits) return x;  // already exact at that many places

  // The exact expansion of |x|: at most 309 integer and 1074 fraction digits.
  std::array<char, 1400> buf;
  auto printed = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x),
                               std::chars_format::fixed, fractionDigits);
  if (printed.ec != std::errc()) return x;
  std::string digits(buf.data(), printed.ptr);
  const auto point = digits.find('.');
  const auto integerDigits = static_cast<int64_t>(point == std::string::npos ? digits.size() : point);
  if (point != std::string::npos) digits.erase(point, 1);

  // Keep the digits down to 10^-places; the first dropped one decides:
  // 5 or more is at least half a unit, so the magnitude rounds up.
  const int64_t cut = integerDigits + places;
  if (cut < 0) return 0.0;  // |x| is below a tenth of the unit
  const bool up = digits[static_cast<size_t>(cut)] >= '5';
  digits.resize(static_cast<size_t>(cut));
  if (up) incrementDigits(digits);
  if (digits.find_first_not_of('0') == std::string::npos) return 0.0;

  digits += 'e' + std::to_string(-places);
  double magnitude = 0;
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (parsed.ec == std::errc::result_out_of_range) magnitude = std::numeric_limits<double>::max();
  return std::signbit(x) ? -magnitude : magnitude;
}

// Rounds the doubles of a copy where they lie: copying keeps every member
// in its place without looking any key up again.
void roundInPlace(Json& value, int places) {
  if (value.is_structured()) {
    for (Json& element : value) roundInPlace(element, places);
  } else if (value.is_number_float()) {
    const double x = value.get<double>();
    value = std::isfinite(x) ? Json(roundDecimal(x, places)) : Json(nullptr);
  }
}

}  // namespace

Json roundJSONFloatingPointNumbers(const Json& value, int64_t places) {
  const auto scale = std::clamp<int64_t>(places, std::numeric_limits<int16_t>::min(),
                                         std::numeric_limits<int16_t>::max());
  Json out = value;
  roundInPlace(out, static_cast<int>(scale));
  return out;
}

}  // namespace tremvalo
