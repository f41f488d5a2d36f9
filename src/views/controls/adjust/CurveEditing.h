#pragma once
// The point arithmetic the RGB and hue curve editors share, without
// widgets. A plot is w × h points; a curve point (x, y) in 0…1 sits at
// (x·w, (1 − y)·h), so y grows upwards, with no inset.
//
//   press ── moved ≥ 3 ──> grab (nearest point within 15, else a new one)
//                          └─> each move: drag step ──> onChange
//                              release: drag step ──> onCommit
//   double-click ──> removeNearest (interior points only) ──> onCommit
//
// The first and last points of a sorted list only move vertically; an
// interior point stays 0.001 inside its neighbours' x. Pure functions.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QPointF>
#include <QSizeF>

#include "core/models/GradeCurve.h"

namespace tremvalo {

// The channels of the RGB curve editor, in the order of its segments.
enum class CurveChannel { master, red, green, blue };
inline constexpr CurveChannel kAllCurveChannels[] = {CurveChannel::master, CurveChannel::red,
                                                    CurveChannel::green, CurveChannel::blue};
// "Y", "R", "G", "B"; also the segment labels.
std::string_view toString(CurveChannel c);
std::optional<CurveChannel> curveChannelFromString(std::string_view s);
std::vector<CurvePoint>& points(GradeCurve& curve, CurveChannel c);
const std::vector<CurvePoint>& points(const GradeCurve& curve, CurveChannel c);

namespace curveedit {

inline constexpr double kHitRadius = 15;
inline constexpr double kDragThreshold = 3;
inline constexpr double kNeighbourGap = 0.001;

// Stable sort by x with a strict less-than: equal x keep their order.
std::vector<CurvePoint> sorted(std::vector<CurvePoint> points);

// The point within kHitRadius of `location` nearest to it, the earlier
// index on a tie; none when no point is that close.
std::optional<size_t> nearestIndex(const std::vector<CurvePoint>& points, QPointF location, QSizeF size);

// What a drag starting at `location` works on: the nearest point, or a new
// point there (clamped to the unit square) added to the sorted list.
std::pair<std::vector<CurvePoint>, size_t> grab(std::vector<CurvePoint> sortedPoints, QPointF location,
                                                QSizeF size);

// Moves point i to `location`: y to the pointer (at most 1, at least 0),
// x too for an interior point, kept kNeighbourGap inside its neighbours.
void moveTo(std::vector<CurvePoint>& points, size_t i, QPointF location, QSizeF size);

// The list without the interior point nearest to `location`; none when
// there is none near, it is an end point, or the list has two points.
std::optional<std::vector<CurvePoint>> removeNearest(std::vector<CurvePoint> sortedPoints, QPointF location,
                                                     QSizeF size);

// What the editors report: the RGB editor reports exactly (0, 0), (1, 1)
// as empty; the hue editor reports a list whose every y is within 0.0001
// of 0.5 as empty.
std::vector<CurvePoint> reportedRGB(std::vector<CurvePoint> points);
std::vector<CurvePoint> reportedHue(std::vector<CurvePoint> points);

}  // namespace curveedit

}  // namespace tremvalo
