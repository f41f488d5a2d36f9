#pragma once
// Media times as exact rationals: an int64 count of 1/timescale seconds,
// plus the non-numeric times (invalid, +infinity, -infinity). Timeline
// times use the frame rate as timescale, seek tolerances 600, sources the
// timescale of their track.
//
// Rules kept from the platform time type the editor was written against:
// - seconds → time and every rescale round half away from zero unless a
//   rounding is named;
// - comparison is by value across timescales (1/30 == 2/60); invalid times
//   equal each other and sort after everything, -inf < numbers < +inf;
// - sums of different timescales use their least common multiple, capped at
//   the largest 32-bit timescale; a value that would overflow halves the
//   timescale until it fits and becomes an infinity when even timescale 1
//   does not hold it. Nothing here is undefined behaviour.
#include <compare>
#include <cstdint>
#include <string>

namespace tremvalo {

enum class TimeRounding {
  halfAwayFromZero,  // the default everywhere
  towardZero,
  awayFromZero,
  towardNegativeInfinity,
  towardPositiveInfinity,
};

class MediaTime {
 public:
  static constexpr int32_t kMaxTimescale = 0x7fffffff;

  // Invalid.
  constexpr MediaTime() = default;
  // A timescale of 0 or below gives an invalid time.
  constexpr MediaTime(int64_t value, int32_t timescale)
      : value_(value), timescale_(timescale > 0 ? timescale : 0),
        kind_(timescale > 0 ? Kind::numeric : Kind::invalid) {}

  static constexpr MediaTime zero() { return {0, 1}; }
  static constexpr MediaTime invalid() { return {}; }
  static MediaTime positiveInfinity();
  static MediaTime negativeInfinity();
  // NaN gives invalid, ±inf the infinities; the value is rounded half away
  // from zero at the preferred timescale.
  static MediaTime fromSeconds(double seconds, int32_t preferredTimescale);

  int64_t value() const { return value_; }
  int32_t timescale() const { return timescale_; }
  bool isValid() const { return kind_ != Kind::invalid; }
  bool isNumeric() const { return kind_ == Kind::numeric; }
  bool isPositiveInfinity() const { return kind_ == Kind::positiveInfinity; }
  bool isNegativeInfinity() const { return kind_ == Kind::negativeInfinity; }

  // NaN for invalid, ±infinity for the infinities.
  double seconds() const;
  // The same instant at another timescale; non-numeric times pass through
  // unchanged, an invalid target timescale gives invalid.
  MediaTime convertScale(int32_t timescale,
                         TimeRounding rounding = TimeRounding::halfAwayFromZero) const;

  MediaTime operator-() const;
  friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
  friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
  MediaTime& operator+=(const MediaTime& o) { return *this = *this + o; }
  MediaTime& operator-=(const MediaTime& o) { return *this = *this - o; }
  // value × multiplier at the same timescale.
  MediaTime multiplied(int64_t multiplier) const;
  // value × factor, rounded, at the same timescale; a non-finite factor
  // gives invalid.
  MediaTime multiplied(double factor) const;
  // value × numerator ÷ denominator, rounded; a zero denominator gives invalid.
  MediaTime multipliedByRatio(int64_t numerator, int64_t denominator) const;

  friend std::weak_ordering operator<=>(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) {
    return (a <=> b) == std::weak_ordering::equivalent;
  }
  // Same value, timescale and kind (30/600 is not identical to 1/20).
  bool isIdenticalTo(const MediaTime& o) const {
    return kind_ == o.kind_ && value_ == o.value_ && timescale_ == o.timescale_;
  }

  // "30/600", "+inf", "-inf", "invalid": for logs and test output.
  std::string description() const;

 private:
  enum class Kind : uint8_t { invalid, numeric, positiveInfinity, negativeInfinity };
  int64_t value_ = 0;
  int32_t timescale_ = 0;
  Kind kind_ = Kind::invalid;
};

inline const MediaTime& minTime(const MediaTime& a, const MediaTime& b) { return b < a ? b : a; }
inline const MediaTime& maxTime(const MediaTime& a, const MediaTime& b) { return a < b ? b : a; }

// start ≤ t < start + duration.
struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;

  static MediaTimeRange fromStartEnd(const MediaTime& start, const MediaTime& end) {
    return {start, end - start};
  }
  MediaTime end() const { return start + duration; }
  // Valid when both fields are valid and the duration is not negative.
  bool isValid() const;
  bool isEmpty() const { return isValid() && duration == MediaTime::zero(); }
  bool contains(const MediaTime& t) const;
  bool contains(const MediaTimeRange& other) const;
  // The overlap; an empty range at zero when there is none, invalid when
  // either range is invalid.
  MediaTimeRange intersection(const MediaTimeRange& other) const;

  bool operator==(const MediaTimeRange& o) const = default;
  std::string description() const;
};

}  // namespace tremvalo
