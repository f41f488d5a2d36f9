#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/utilities/JsonNumberRounding.h"

using namespace tremvalo;

TEST(JsonNumberRounding, Doubles) {
  constexpr double kHuge = std::numeric_limits<double>::max();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  struct Row { double value; int64_t places; double rounded; };
  const Row rows[] = {
      {0.33333, 3, 0.333},
      {2.71828, 3, 2.718},
      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},
      {99.5, 0, 100.0},
      {0.125, 2, 0.13},    // an exact half goes away from zero
      {-0.125, 2, -0.13},
      // The double's own decimal value decides, not its shortest text.
      {2.675, 2, 2.67},    // 2.67499999999999982...
      {1.005, 2, 1.0},     // 1.00499999999999989...
      {0.00035, 4, 0.0003},  // 0.000349999...; x * 10^4 in doubles would give 3.5
      {static_cast<double>(1.23456f), 3, 1.235},
      {123456789.987654321, 3, 123456789.988},
      {1234.5, -2, 1200.0},
      {1250.0, -2, 1300.0},
      {7.0, -1, 10.0},
      {4.0, -1, 0.0},
      {0.7, 0, 1.0},
      {0.0004, 3, 0.0},
      {0.1, 1, 0.1},
      // Beyond int16 the scale is clamped, which changes nothing: a double
      // has no digits that far out.
      {0.1, 40000, 0.1},
      {2.5, int64_t{1} << 32, 2.5},
      {2.5, std::numeric_limits<int64_t>::max(), 2.5},
      {123.0, -40000, 0.0},
      {2.5, std::numeric_limits<int64_t>::min(), 0.0},
      {kTiny, 330, kTiny},
      {kTiny, 300, 0.0},
      {kHuge, 0, kHuge},
      {kHuge, -308, kHuge},  // 2e308 does not fit; the largest double stands in
  };
  for (const auto& r : rows) {
    const Json out = roundJSONFloatingPointNumbers(Json(r.value), r.places);
    ASSERT_TRUE(out.is_number_float()) << r.value;
    EXPECT_EQ(out.get<double>(), r.rounded) << r.value << " to " << r.places;
  }
}

TEST(JsonNumberRounding, ZeroResultsArePositive) {
  for (double v : {-0.0004, -0.0, -4.0}) {
    const Json out = roundJSONFloatingPointNumbers(Json(v), v == -4.0 ? -1 : 3);
    EXPECT_EQ(out.get<double>(), 0.0);
    EXPECT_FALSE(std::signbit(out.get<double>())) << v;
  }
}

TEST(JsonNumberRounding, KeepsShapeAndNonDoubles) {
  Json in = Json::parse(R"({"z": 0.33333, "a": [1, 2.71828, {"n": null}], "s": "3.14159",
                            "t": true, "i": 42, "neg": -7, "big": 18446744073709551615,
                            "e": {}, "l": []})");
  in["a"].push_back(std::nan(""));
  in["a"].push_back(-std::numeric_limits<double>::infinity());
  const Json out = roundJSONFloatingPointNumbers(in, 3);
  // dump() tells 1 from 1.0, so integers staying integers shows here.
  EXPECT_EQ(out.dump(),
            R"({"z":0.333,"a":[1,2.718,{"n":null},null,null],"s":"3.14159","t":true,"i":42,)"
            R"("neg":-7,"big":18446744073709551615,"e":{},"l":[]})");
  EXPECT_TRUE(out["t"].is_boolean());
  EXPECT_TRUE(out["big"].is_number_unsigned());
  EXPECT_EQ(roundJSONFloatingPointNumbers(Json::object(), 3), Json::object());
  EXPECT_EQ(roundJSONFloatingPointNumbers(Json::array(), 3), Json::array());
  EXPECT_EQ(roundJSONFloatingPointNumbers(Json(), 3), Json());
}
