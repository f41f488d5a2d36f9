/*
 * Walks every blend mode through its stored string and back, and derives the expected Core Image
 * filter name from that string, so the names need no table of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/models/BlendMode.h"

using namespace tremvalo;

TEST(BlendMode, StoredStringsAndFilters) {
  ASSERT_EQ(kAllBlendModes.size(), 16u);
  EXPECT_EQ(kAllBlendModes.front(), BlendMode::normal);
  EXPECT_FALSE(ciFilterName(BlendMode::normal));
  EXPECT_EQ(displayName(BlendMode::normal), "Normal");
  for (BlendMode m : kAllBlendModes) {
    const std::string stored(toString(m));
    EXPECT_EQ(blendModeFromString(stored), m) << stored;
    if (m == BlendMode::normal) continue;
    // "CI" + the case name with a capital first letter + "BlendMode".
    std::string filter = "CI" + stored + "BlendMode";
    // Index 2 is the first letter after "CI": "colorBurn" becomes "CIColorBurnBlendMode". The
    // unsigned char cast keeps toupper's argument in its valid range.
    filter[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(filter[2])));
    EXPECT_EQ(ciFilterName(m), filter) << stored;
  }
  EXPECT_EQ(displayName(BlendMode::colorBurn), "Color Burn");
  EXPECT_EQ(displayName(BlendMode::luminosity), "Luminosity");
  for (const char* bad : {"Normal", "colorburn", "", "multiply "})
    EXPECT_FALSE(blendModeFromString(bad)) << bad;
}
