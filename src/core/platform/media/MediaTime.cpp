#include "core/platform/media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "core/platform/base/Checked.h"

namespace tremvalo {
namespace {

using i128 = __int128;

constexpr i128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr i128 kInt64Min = std::numeric_limits<int64_t>::min();

// The exact quotient n/d (d > 0) rounded to an integer.
i128 roundedQuotient(i128 n, i128 d, TimeRounding rounding) {
  i128 q = n / d;  // truncates toward zero
  i128 r = n % d;
  if (r == 0) return q;
  const bool negative = r < 0;
  const i128 absR = negative ? -r : r;
  switch (rounding) {
    case TimeRounding::halfAwayFromZero:
      if (2 * absR >= d) q += negative ? -1 : 1;
      break;
    case TimeRounding::towardZero:
      break;
    case TimeRounding::awayFromZero:
      q += negative ? -1 : 1;
      break;
    case TimeRounding::towardNegativeInfinity:
      if (negative) q -= 1;
      break;
    case TimeRounding::towardPositiveInfinity:
      if (!negative) q += 1;
      break;
  }
  return q;
}

// round(n × timescale ÷ d) when it fits int64. n may be far beyond int64;
// the quotient is split so that no intermediate product overflows.
std::optional<int64_t> scaledValue(i128 n, i128 d, int32_t timescale, TimeRounding rounding) {
  const i128 limit = i128(1) << 64;
  i128 whole = n / d;
  i128 rem = n % d;  // |rem| < d
  if (whole > limit || whole < -limit) return std::nullopt;
  i128 total = whole * timescale + roundedQuotient(rem * timescale, d, rounding);
  if (total > kInt64Max || total < kInt64Min) return std::nullopt;
  return static_cast<int64_t>(total);
}

MediaTime infinityWithSign(bool negative) {
  return negative ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
}

// The instant n/d seconds at `timescale`, halving the timescale while the
// value would overflow and giving an infinity when even 1 does not hold it.
MediaTime fromRational(i128 n, i128 d, int32_t timescale,
                       TimeRounding rounding = TimeRounding::halfAwayFromZero) {
  for (int32_t ts = timescale; ts >= 1; ts /= 2) {
    if (auto v = scaledValue(n, d, ts, rounding)) return MediaTime(*v, ts);
  }
  return infinityWithSign(n < 0);
}

int32_t commonTimescale(int32_t a, int32_t b) {
  if (a == b) return a;
  const int64_t l = std::lcm(int64_t{a}, int64_t{b});
  return l > MediaTime::kMaxTimescale ? MediaTime::kMaxTimescale : static_cast<int32_t>(l);
}

}  // namespace

MediaTime MediaTime::positiveInfinity() {
  MediaTime t;
  t.kind_ = Kind::positiveInfinity;
  return t;
}

MediaTime MediaTime::negativeInfinity() {
  MediaTime t;
  t.kind_ = Kind::negativeInfinity;
  return t;
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t preferredTimescale) {
  if (std::isnan(seconds) || preferredTimescale <= 0) return invalid();
  if (std::isinf(seconds)) return infinityWithSign(seconds < 0);
  for (int32_t ts = preferredTimescale; ts >= 1; ts /= 2) {
    if (auto v = checked::roundToInt<int64_t>(seconds * ts)) return MediaTime(*v, ts);
  }
  return infinityWithSign(seconds < 0);
}

double MediaTime::seconds() const {
  switch (kind_) {
    case Kind::numeric: return static_cast<double>(value_) / timescale_;
    case Kind::positiveInfinity: return INFINITY;
    case Kind::negativeInfinity: return -INFINITY;
    case Kind::invalid: break;
  }
  return NAN;
}

MediaTime MediaTime::convertScale(int32_t timescale, TimeRounding rounding) const {
  if (timescale <= 0) return invalid();
  if (!isNumeric()) return *this;
  if (timescale == timescale_) return *this;
  if (auto v = scaledValue(value_, timescale_, timescale, rounding)) return MediaTime(*v, timescale);
  return infinityWithSign(value_ < 0);
}

MediaTime MediaTime::operator-() const {
  switch (kind_) {
    case Kind::numeric:
      // Every value but the lowest negates in place, as the exact path gives.
      if (value_ != std::numeric_limits<int64_t>::min()) return MediaTime(-value_, timescale_);
      return fromRational(-i128(value_), timescale_, timescale_);
    case Kind::positiveInfinity: return negativeInfinity();
    case Kind::negativeInfinity: return positiveInfinity();
    case Kind::invalid: break;
  }
  return invalid();
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (!a.isNumeric() || !b.isNumeric()) {
    const bool aInf = !a.isNumeric(), bInf = !b.isNumeric();
    if (aInf && bInf && a.isPositiveInfinity() != b.isPositiveInfinity()) return MediaTime::invalid();
    return aInf ? a : b;
  }
  const int32_t ts = commonTimescale(a.timescale_, b.timescale_);
  if (a.timescale_ == b.timescale_) {
    // Frame counts of one rate: integer arithmetic, exact while it fits.
    int64_t sum = 0;
    if (!__builtin_add_overflow(a.value_, b.value_, &sum)) return MediaTime(sum, ts);
    return fromRational(i128(a.value_) + b.value_, ts, ts);
  }
  const i128 n = i128(a.value_) * b.timescale_ + i128(b.value_) * a.timescale_;
  const i128 d = i128(a.timescale_) * b.timescale_;
  return fromRational(n, d, ts);
}

MediaTime operator-(const MediaTime& a, const MediaTime& b) { return a + (-b); }

MediaTime MediaTime::multiplied(int64_t multiplier) const {
  if (!isValid()) return invalid();
  if (!isNumeric()) {
    if (multiplier == 0) return invalid();
    return multiplier > 0 ? *this : -*this;
  }
  return fromRational(i128(value_) * multiplier, timescale_, timescale_);
}

MediaTime MediaTime::multiplied(double factor) const {
  if (!isValid() || !std::isfinite(factor)) return invalid();
  if (!isNumeric()) {
    if (factor == 0) return invalid();
    return factor > 0 ? *this : -*this;
  }
  for (int32_t ts = timescale_; ts >= 1; ts /= 2) {
    const double v = static_cast<double>(value_) * factor * (static_cast<double>(ts) / timescale_);
    if (auto r = checked::roundToInt<int64_t>(v)) return MediaTime(*r, ts);
  }
  return infinityWithSign((value_ < 0) != (factor < 0));
}

MediaTime MediaTime::multipliedByRatio(int64_t numerator, int64_t denominator) const {
  if (!isValid() || denominator == 0) return invalid();
  const bool flip = (numerator < 0) != (denominator < 0);
  if (!isNumeric()) {
    if (numerator == 0) return invalid();
    return flip ? -*this : *this;
  }
  i128 n = i128(value_) * numerator;
  i128 d = i128(timescale_) * denominator;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  return fromRational(n, d, timescale_);
}

std::weak_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
  auto rank = [](const MediaTime& t) {
    if (!t.isValid()) return 3;
    if (t.isPositiveInfinity()) return 2;
    if (t.isNegativeInfinity()) return 0;
    return 1;
  };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb || ra != 1) return ra <=> rb;
  if (a.timescale_ == b.timescale_) return a.value_ <=> b.value_;
  const i128 l = i128(a.value_) * b.timescale_;
  const i128 r = i128(b.value_) * a.timescale_;
  if (l < r) return std::weak_ordering::less;
  if (l > r) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::string MediaTime::description() const {
  switch (kind_) {
    case Kind::numeric: return std::to_string(value_) + "/" + std::to_string(timescale_);
    case Kind::positiveInfinity: return "+inf";
    case Kind::negativeInfinity: return "-inf";
    case Kind::invalid: break;
  }
  return "invalid";
}

bool MediaTimeRange::isValid() const {
  return start.isValid() && duration.isValid() && !(duration < MediaTime::zero());
}

bool MediaTimeRange::contains(const MediaTime& t) const {
  return isValid() && t.isValid() && !(t < start) && t < end();
}

bool MediaTimeRange::contains(const MediaTimeRange& other) const {
  return isValid() && other.isValid() && !(other.start < start) && !(end() < other.end());
}

MediaTimeRange MediaTimeRange::intersection(const MediaTimeRange& other) const {
  if (!isValid() || !other.isValid()) return {};
  const MediaTime s = maxTime(start, other.start);
  const MediaTime e = minTime(end(), other.end());
  if (!(s < e)) return {MediaTime::zero(), MediaTime::zero()};
  return fromStartEnd(s, e);
}

std::string MediaTimeRange::description() const {
  return "{" + start.description() + ", " + duration.description() + "}";
}

}  // namespace tremvalo
