#pragma once
// Privacy blur: a rectangle of the clip's source picture, optionally keyed,
// hidden during a span of the clip's frames through a rectangle, ellipse or
// polygon mask. Offsets count from the clip's first frame; rectangles are
// fractions of the source picture, origin top-left, y downwards.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/Keyframe.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct RegionRect {
  double x = 0;  // left edge
  double y = 0;  // top edge
  double w = 0;
  double h = 0;
  bool operator==(const RegionRect&) const = default;

  // w and h within 0.002...1, then the rectangle moved inside the unit
  // square. Applied by the editor when storing and the renderer when using.
  RegionRect normalized() const;
};

inline RegionRect interpolate(const RegionRect& p, const RegionRect& q, double t) {
  return {interpolate(p.x, q.x, t), interpolate(p.y, q.y, t), interpolate(p.w, q.w, t),
          interpolate(p.h, q.h, t)};
}

Json toJson(const RegionRect& r);
// Strict: all four keys required.
json::Decoded<RegionRect> decodeRegionRect(const Json& j);

// A keyed region's track.
inline Json keyframeValueToJson(const RegionRect& r) { return toJson(r); }
json::Decoded<RegionRect> decodeKeyframeValue(json::View j, RegionRect*);

// A polygon vertex in fractions of the region's rectangle, (0, 0) its
// top-left and (1, 1) its bottom-right corner.
struct RegionPoint {
  double x = 0;
  double y = 0;
  bool operator==(const RegionPoint&) const = default;
};

Json toJson(const RegionPoint& p);
// Strict: both keys required.
json::Decoded<RegionPoint> decodeRegionPoint(const Json& j);

struct BlurRegion {
  enum class Shape { rectangle, ellipse, polygon };
  enum class Style { gaussian, pixelate };

  std::string id = uuid::make();
  std::optional<std::string> label;
  Shape shape = Shape::rectangle;
  RegionRect rect;  // when not keyed, and the track's fallback
  std::optional<std::vector<RegionPoint>> points;  // polygon; fewer than 3 mask the whole rect
  std::optional<int64_t> startOffset;  // first active offset; none: from 0
  std::optional<int64_t> endOffset;    // first inactive offset; none: to the clip's end
  double radius = 30;   // pixels of a 1080-line source
  double feather = 12;  // pixels of a 1080-line source
  Style style = Style::gaussian;
  std::optional<KeyframeTrack<RegionRect>> rectTrack;
  bool enabled = true;

  bool operator==(const BlurRegion&) const = default;

  // Enabled and startOffset <= offset < endOffset (missing ends open).
  bool isActive(int64_t offset) const;
  // The keyed rectangle at `offset` (the track sampled with `rect` as the
  // fallback), else `rect`; not normalised.
  RegionRect rectAt(int64_t offset) const;

  // A region as the editor makes it from a drawn rectangle.
  static BlurRegion drawn(Shape shape, const RegionRect& r);

  // The lists of the two clips a cut at `offset` makes; a side that gets no
  // region is absent. Both halves of a region keep its id.
  using Halves = std::pair<std::optional<std::vector<BlurRegion>>,
                           std::optional<std::vector<BlurRegion>>>;
  static Halves split(const std::optional<std::vector<BlurRegion>>& regions, int64_t offset);
};

inline constexpr std::array<BlurRegion::Shape, 3> kAllBlurShapes = {
    BlurRegion::Shape::rectangle, BlurRegion::Shape::ellipse, BlurRegion::Shape::polygon};
inline constexpr std::array<BlurRegion::Style, 2> kAllBlurStyles = {BlurRegion::Style::gaussian,
                                                                    BlurRegion::Style::pixelate};

std::string_view toString(BlurRegion::Shape s);
std::optional<BlurRegion::Shape> blurShapeFromString(std::string_view s);
std::string_view toString(BlurRegion::Style s);
std::optional<BlurRegion::Style> blurStyleFromString(std::string_view s);

// Absent label, points, offsets and track are left out.
Json toJson(const BlurRegion& r);
// Fails only on a missing or malformed "rect"; every other key takes its
// default when unreadable.
json::Decoded<BlurRegion> decodeBlurRegion(const Json& j);

}  // namespace tremvalo
