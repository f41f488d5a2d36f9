/*
 * Checks the layout tables from three sides: stored strings and slot names, general geometry rules
 * that hold for every layout, and exact coordinates for layouts whose edges depend on rounding.
 * The loops run over kAllVideoLayouts, so a layout added there is covered by the geometry rules at
 * once, while the string table must gain a matching row. Slot order matters throughout, because
 * slots are looked up by index.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/models/VideoLayout.h"

using namespace tremvalo;

namespace {

// The comparisons are strict, so rectangles that merely share an edge do not overlap: one ending
// at x = 0.5 and another starting there give false.
bool overlap(const LayoutRect& a, const LayoutRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

std::vector<std::string> slotIds(VideoLayout l) {
  std::vector<std::string> out;
  for (const auto& s : layoutSlots(l)) out.push_back(s.id);
  return out;
}

}  // namespace

TEST(VideoLayout, Strings) {
  using V = std::vector<std::string>;
  struct Row {
    VideoLayout layout;
    const char* text;
    V slots;
  };
  const Row rows[] = {
      {VideoLayout::full, "full", V{"main"}},
      {VideoLayout::sideBySide, "side_by_side", V{"left", "right"}},
      {VideoLayout::topBottom, "top_bottom", V{"top", "bottom"}},
      {VideoLayout::pipBottomRight, "pip_bottom_right", V{"main", "inset"}},
      {VideoLayout::pipBottomLeft, "pip_bottom_left", V{"main", "inset"}},
      {VideoLayout::pipTopRight, "pip_top_right", V{"main", "inset"}},
      {VideoLayout::pipTopLeft, "pip_top_left", V{"main", "inset"}},
      {VideoLayout::grid2x2, "grid_2x2", V{"top_left", "top_right", "bottom_left", "bottom_right"}},
      {VideoLayout::mainSidebar, "main_sidebar", V{"main", "sidebar"}},
      {VideoLayout::threeUp, "three_up", V{"left", "center", "right"}},
  };
  // Fatal on purpose: the loop indexes kAllVideoLayouts by row number, so the two lengths must
  // agree first.
  ASSERT_EQ(std::size(rows), kAllVideoLayouts.size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(kAllVideoLayouts[i], rows[i].layout);  // declaration order
    EXPECT_EQ(toString(rows[i].layout), rows[i].text);
    EXPECT_EQ(videoLayoutFromString(rows[i].text), rows[i].layout);
    EXPECT_EQ(slotIds(rows[i].layout), rows[i].slots) << rows[i].text;
  }
  // Parsing is an exact match: case, spaces, underscores and hyphens all count, and the empty
  // string is no layout.
  for (const char* s : {"Grid_2x2", "grid2x2", "pip", "FULL", " full", "", "three-up"})
    EXPECT_EQ(videoLayoutFromString(s), std::nullopt) << s;

  EXPECT_EQ(layoutFitFromString("fill"), LayoutFit::fill);
  EXPECT_EQ(layoutFitFromString("fit"), LayoutFit::fit);
  EXPECT_EQ(toString(LayoutFit::fill), "fill");
  EXPECT_EQ(toString(LayoutFit::fit), "fit");
  for (const char* s : {"Fill", "stretch", "FIT", ""}) EXPECT_EQ(layoutFitFromString(s), std::nullopt) << s;
}

TEST(VideoLayout, SlotsTileTheCanvas) {
  for (VideoLayout l : kAllVideoLayouts) {
    const auto slots = layoutSlots(l);
    for (size_t i = 0; i < slots.size(); ++i) {
      const LayoutRect& r = slots[i].rect;
      // There is no tolerance here, so a slot whose x + w rounds to just above 1 fails.
      EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= 1 && r.y + r.h <= 1)
          << toString(l) << "/" << slots[i].id;
      const bool inset = slots[i].id == "inset";
      EXPECT_EQ(slots[i].z, inset ? 1 : 0) << toString(l) << "/" << slots[i].id;
      // Starting at i + 1 visits each pair once. Pairs with an inset are skipped because it is
      // meant to lie over the main slot, which is why it has z 1.
      for (size_t j = i + 1; j < slots.size(); ++j)
        if (!inset && slots[j].id != "inset") {
          EXPECT_FALSE(overlap(r, slots[j].rect)) << toString(l) << ": " << slots[i].id << "/" << slots[j].id;
        }
    }
  }
}

TEST(VideoLayout, EdgesComeOutExact) {
  const auto sidebar = layoutSlots(VideoLayout::mainSidebar)[1].rect;
  EXPECT_EQ(sidebar.x + sidebar.w, 1.0);
  const auto right = layoutSlots(VideoLayout::threeUp)[2].rect;
  EXPECT_EQ(right.x + right.w, 1.0);
  EXPECT_EQ(layoutSlots(VideoLayout::threeUp)[1].rect, (LayoutRect{1.0 / 3, 0, 1.0 / 3, 1}));

  // The inset's far-edge position is 1 - 0.28 - 0.035, one ulp below 0.685.
  const auto inset = layoutSlots(VideoLayout::pipBottomRight)[1].rect;
  // Comparing with the literal 0.685 would fail, since the subtraction lands on the double just
  // below it; adding 0.28 back still gives exactly 0.965.
  EXPECT_EQ(inset.x, std::nextafter(0.685, 0.0));
  EXPECT_EQ(inset.x + inset.w, 0.965);
  EXPECT_EQ(inset.y + inset.h, 0.965);

  struct Row {
    VideoLayout layout;
    LayoutRect inset;
  };
  // Keep this order of subtraction: the rows are compared for equality, and regrouping the terms
  // could change the last bit.
  const double far = 1.0 - 0.28 - 0.035;
  const Row rows[] = {
      {VideoLayout::pipBottomRight, {far, far, 0.28, 0.28}},
      {VideoLayout::pipBottomLeft, {0.035, far, 0.28, 0.28}},
      {VideoLayout::pipTopRight, {far, 0.035, 0.28, 0.28}},
      {VideoLayout::pipTopLeft, {0.035, 0.035, 0.28, 0.28}},
  };
  for (const auto& r : rows) {
    const auto slots = layoutSlots(r.layout);
    EXPECT_EQ(slots[0], (LayoutSlot{"main", {0, 0, 1, 1}, 0}));
    EXPECT_EQ(slots[1], (LayoutSlot{"inset", r.inset, 1})) << toString(r.layout);
  }
}
