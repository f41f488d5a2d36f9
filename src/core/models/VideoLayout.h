#pragma once
// Slot layouts: fixed divisions of the canvas into named rectangles, used
// to show several pieces of media at once. Layouts are never stored; what
// remains of one on the timeline is the clips' transforms and crops.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tremvalo {

// A rectangle in canvas fractions, origin top-left, y downwards.
struct LayoutRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  bool operator==(const LayoutRect&) const = default;
};

struct LayoutSlot {
  std::string id;  // unique within its layout
  LayoutRect rect;
  int64_t z = 0;  // higher draws above lower

  bool operator==(const LayoutSlot&) const = default;
};

enum class VideoLayout {
  full,
  sideBySide,
  topBottom,
  pipBottomRight,
  pipBottomLeft,
  pipTopRight,
  pipTopLeft,
  grid2x2,
  mainSidebar,
  threeUp,
};

inline constexpr std::array<VideoLayout, 10> kAllVideoLayouts = {
    VideoLayout::full,          VideoLayout::sideBySide,  VideoLayout::topBottom,
    VideoLayout::pipBottomRight, VideoLayout::pipBottomLeft, VideoLayout::pipTopRight,
    VideoLayout::pipTopLeft,    VideoLayout::grid2x2,     VideoLayout::mainSidebar,
    VideoLayout::threeUp};

// "full", "side_by_side", ... as named in tool arguments and the templates tab.
std::string_view toString(VideoLayout l);
// Exact match only ("Grid_2x2" names nothing).
std::optional<VideoLayout> videoLayoutFromString(std::string_view s);

// The layout's slots, in their fixed order. (Not called "slots": Qt
// defines that word as a macro.)
std::vector<LayoutSlot> layoutSlots(VideoLayout l);

// How media fills a slot.
enum class LayoutFit {
  fill,  // covers the slot; the overflow is cropped off the source
  fit,   // shown whole inside the slot; the free space stays empty
};

std::string_view toString(LayoutFit f);
std::optional<LayoutFit> layoutFitFromString(std::string_view s);

}  // namespace tremvalo
