#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"

using namespace tremvalo;

TEST(Checked, DoubleToIntegerRows) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row { double v; std::optional<int64_t> toInt, rounded, exact; };
  const Row rows[] = {
      {0.0, 0, 0, 0},
      {2.5, 2, 3, std::nullopt},
      {-2.5, -2, -3, std::nullopt},
      {29.97, 29, 30, std::nullopt},
      {30.0, 30, 30, 30},
      {std::nan(""), std::nullopt, std::nullopt, std::nullopt},
      {inf, std::nullopt, std::nullopt, std::nullopt},
      {-inf, std::nullopt, std::nullopt, std::nullopt},
      {9.223372036854775807e18, std::nullopt, std::nullopt, std::nullopt},  // 2^63
      {-9.223372036854775808e18, INT64_MIN, INT64_MIN, INT64_MIN},
      {9.2233720368547748e18, 9223372036854774784, 9223372036854774784, 9223372036854774784},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(checked::toInt<int64_t>(r.v), r.toInt) << r.v;
    EXPECT_EQ(checked::roundToInt<int64_t>(r.v), r.rounded) << r.v;
    EXPECT_EQ(checked::exactInt<int64_t>(r.v), r.exact) << r.v;
  }
  EXPECT_EQ(checked::toInt<int32_t>(2147483647.0), 2147483647);
  EXPECT_EQ(checked::toInt<int32_t>(2147483648.0), std::nullopt);
  EXPECT_EQ(checked::roundClamped<int64_t>(1e300), INT64_MAX);
  EXPECT_EQ(checked::roundClamped<int64_t>(-1e300), INT64_MIN);
  EXPECT_EQ(checked::roundClamped<int64_t>(std::nan(""), 7), 7);
}

TEST(Checked, FrameArithmeticOverflow) {
  EXPECT_EQ(checked::add(INT64_MAX, 1), std::nullopt);
  EXPECT_EQ(checked::add(40, 2), 42);
  EXPECT_EQ(checked::sub(INT64_MIN, 1), std::nullopt);
  EXPECT_EQ(checked::mul(INT64_MAX / 2 + 1, 2), std::nullopt);
  EXPECT_EQ(checked::mul(-3, 4), -12);
  EXPECT_EQ(checked::addSat(INT64_MAX, 5), INT64_MAX);
  EXPECT_EQ(checked::addSat(INT64_MIN, -5), INT64_MIN);
  EXPECT_EQ(checked::subSat(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(checked::mulSat(INT64_MIN, -1), INT64_MAX);
}

// A length of whole frames counts back to them at every common rate; a
// length short of a frame still drops the fraction.
TEST(Checked, WholeFramesInALength) {
  for (const double rate : {24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60.0}) {
    for (int64_t n = 0; n < 100000; ++n) {
      const double seconds = rate == 30000.0 / 1001.0 ? double(n) * 1001.0 / 30000.0 : double(n) / rate;
      ASSERT_EQ(wholeFramesIn(seconds, rate), n) << n << " frames at " << rate;
    }
  }
  EXPECT_EQ(wholeFramesIn(8.2, 30), 246);
  EXPECT_EQ(wholeFramesIn(1.75, 30), 52);
  EXPECT_EQ(wholeFramesIn(8.2333, 30), 246);
  EXPECT_EQ(wholeFramesIn(std::nan(""), 30), std::nullopt);
  EXPECT_EQ(wholeFramesIn(1e300, 30), std::nullopt);
}
