#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/platform/base/DoubleText.h"

using namespace tremvalo;

TEST(DoubleText, DescribesLikeThePlatform) {
  struct Row { double v; const char* description; const char* json; };
  const Row rows[] = {
      {1.5, "1.5", "1.5"},
      {-14.0, "-14.0", "-14"},
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {0.1, "0.1", "0.1"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {100.0, "100.0", "100"},
      {1e-4, "0.0001", "0.0001"},
      {1.5e-4, "0.00015", "0.00015"},
      {1e-5, "1e-05", "1e-05"},
      {1.25e-7, "1.25e-07", "1.25e-07"},
      {5e-324, "5e-324", "5e-324"},
      {9007199254740992.0, "9007199254740992.0", "9007199254740992"},
      {9007199254740994.0, "9.007199254740994e+15", "9.007199254740994e+15"},
      {1e16, "1e+16", "1e+16"},
      {123456789012345680.0, "1.2345678901234568e+17", "1.2345678901234568e+17"},
      {1e300, "1e+300", "1e+300"},
      {-2.5e-300, "-2.5e-300", "-2.5e-300"},
      {1234.5678, "1234.5678", "1234.5678"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(describeDouble(r.v), r.description) << r.v;
    EXPECT_EQ(jsonNumberText(r.v), r.json) << r.v;
  }
  EXPECT_EQ(describeDouble(std::nan("")), "nan");
  EXPECT_EQ(describeDouble(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(DoubleText, FloatsUseTheirOwnShortestDigits) {
  EXPECT_EQ(describeFloat(0.1f), "0.1");
  EXPECT_EQ(describeFloat(-0.25f), "-0.25");
  EXPECT_EQ(jsonNumberText(floatAsDecimalDouble(0.1f)), "0.1");
  EXPECT_EQ(jsonNumberText(floatAsDecimalDouble(3.0f)), "3");
}
