#pragma once
// Checked numeric conversions and frame arithmetic. Every double that
// becomes an integer and every sum or product of frame counts read from
// files or users goes through these: NaN, infinities and overflow give
// "none" instead of undefined behaviour.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace tremvalo::checked {

// Whether `index` addresses one of `count` elements.
inline bool validIndex(int64_t index, size_t count) { return index >= 0 && static_cast<uint64_t>(index) < count; }

// Round half away from zero (the platform's ".toNearestOrAwayFromZero").
inline double roundHalfAway(double x) { return std::round(x); }

// The double converted to T when it is finite and its truncated value fits.
template <class T>
std::optional<T> toInt(double x) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (!std::isfinite(x)) return std::nullopt;
  double t = std::trunc(x);
  // The bounds are exact powers of two: [-2^(n-1), 2^(n-1)) for signed types.
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hiExclusive =
      static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (t < lo || t >= hiExclusive) return std::nullopt;
  return static_cast<T>(t);
}

// The double rounded half away from zero, as T, when it fits.
template <class T>
std::optional<T> roundToInt(double x) {
  return toInt<T>(std::round(x));
}

// The double as T only when it is exactly an integer that fits (29.97 is
// not a frame rate; 30.0 is).
template <class T>
std::optional<T> exactInt(double x) {
  if (!std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
  return toInt<T>(x);
}

// Rounded conversion that clamps to T's range instead of failing; NaN gives
// the fallback. For places where a value must be produced (rendering).
template <class T>
T roundClamped(double x, T fallback = 0) {
  if (std::isnan(x)) return fallback;
  if (x <= static_cast<double>(std::numeric_limits<T>::min()))
    return std::numeric_limits<T>::min();
  auto r = roundToInt<T>(x);
  return r ? *r : std::numeric_limits<T>::max();
}

inline std::optional<int64_t> add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<int64_t> mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Saturating forms for queries that must answer something (lengths, ends).
inline int64_t addSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t subSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t mulSat(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
}

}  // namespace tremvalo::checked
