/*
 * Gives each layout its stored-text name and its list of slot rectangles, and does the same naming
 * for the two fits. Names go both ways through one table, while the rectangles are built anew on
 * each call from constants in canvas fractions.
 */
#include "core/models/VideoLayout.h"

namespace tremvalo {
namespace {

// Picture-in-picture inset: 0.28 of the canvas, 0.035 from the nearest edges.
constexpr double kInset = 0.28;
constexpr double kMargin = 0.035;
// Left or top of an inset at the far side: 1 - 0.28 - 0.035 = 0.685, so it ends at 0.965 and
// leaves the margin free.
constexpr double kFar = 1.0 - kInset - kMargin;
constexpr double kThird = 1.0 / 3.0;
constexpr double kTwoThirds = 2.0 / 3.0;

// x and y are the inset's top-left corner. Its z of 1 puts it over the main picture, the one case
// here where slots overlap.
std::vector<LayoutSlot> pip(double x, double y) {
  return {{"main", {0, 0, 1, 1}, 0}, {"inset", {x, y, kInset, kInset}, 1}};
}

// The text views string literals, so what toString returns stays valid for the whole run.
struct Name {
  VideoLayout layout;
  std::string_view text;
};

// A layout without an entry here would be named "full" and could not be found by its own name.
constexpr std::array<Name, 10> kNames = {{
    {VideoLayout::full, "full"},
    {VideoLayout::sideBySide, "side_by_side"},
    {VideoLayout::topBottom, "top_bottom"},
    {VideoLayout::pipBottomRight, "pip_bottom_right"},
    {VideoLayout::pipBottomLeft, "pip_bottom_left"},
    {VideoLayout::pipTopRight, "pip_top_right"},
    {VideoLayout::pipTopLeft, "pip_top_left"},
    {VideoLayout::grid2x2, "grid_2x2"},
    {VideoLayout::mainSidebar, "main_sidebar"},
    {VideoLayout::threeUp, "three_up"},
}};

}  // namespace

std::string_view toString(VideoLayout l) {
  for (const auto& n : kNames)
    if (n.layout == l) return n.text;
  return "full";
}

std::optional<VideoLayout> videoLayoutFromString(std::string_view s) {
  for (const auto& n : kNames)
    if (n.text == s) return n.layout;
  return std::nullopt;
}

std::vector<LayoutSlot> layoutSlots(VideoLayout l) {
  switch (l) {
    case VideoLayout::full: return {{"main", {0, 0, 1, 1}, 0}};
    case VideoLayout::sideBySide:
      return {{"left", {0, 0, 0.5, 1}, 0}, {"right", {0.5, 0, 0.5, 1}, 0}};
    case VideoLayout::topBottom:
      return {{"top", {0, 0, 1, 0.5}, 0}, {"bottom", {0, 0.5, 1, 0.5}, 0}};
    case VideoLayout::pipBottomRight: return pip(kFar, kFar);
    case VideoLayout::pipBottomLeft: return pip(kMargin, kFar);
    case VideoLayout::pipTopRight: return pip(kFar, kMargin);
    case VideoLayout::pipTopLeft: return pip(kMargin, kMargin);
    case VideoLayout::grid2x2:
      return {{"top_left", {0, 0, 0.5, 0.5}, 0},
              {"top_right", {0.5, 0, 0.5, 0.5}, 0},
              {"bottom_left", {0, 0.5, 0.5, 0.5}, 0},
              {"bottom_right", {0.5, 0.5, 0.5, 0.5}, 0}};
    case VideoLayout::mainSidebar:
      return {{"main", {0, 0, 0.7, 1}, 0}, {"sidebar", {0.7, 0, 0.3, 1}, 0}};
    case VideoLayout::threeUp:
      return {{"left", {0, 0, kThird, 1}, 0},
              {"center", {kThird, 0, kThird, 1}, 0},
              {"right", {kTwoThirds, 0, kThird, 1}, 0}};
  }
  // Reached only by a value outside the enum, which has no slots.
  return {};
}

std::string_view toString(LayoutFit f) { return f == LayoutFit::fill ? "fill" : "fit"; }

// Case-sensitive; other text gives none, not a default fit.
std::optional<LayoutFit> layoutFitFromString(std::string_view s) {
  if (s == "fill") return LayoutFit::fill;
  if (s == "fit") return LayoutFit::fit;
  return std::nullopt;
}

}  // namespace tremvalo
