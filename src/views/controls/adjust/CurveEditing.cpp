/*
 * Maps curve channels to their names and point lists, and edits such lists by pointer position.
 * nearestIndex() does the hit test for both grab() and removeNearest(), and the index that grab()
 * returns is what moveTo() takes. Lists must be sorted by x beforehand, since the index alone
 * decides which points are ends and which are neighbours.
 */
#include "views/controls/adjust/CurveEditing.h"

#include <algorithm>
#include <cmath>

#include "core/models/HueCurves.h"

namespace tremvalo {

std::string_view toString(CurveChannel c) {
  switch (c) {
    case CurveChannel::master: return "Y";
    case CurveChannel::red: return "R";
    case CurveChannel::green: return "G";
    case CurveChannel::blue: return "B";
  }
  // Reached only by a value that is none of the enumerators. Having no default label lets a
  // compiler warn when a channel is added but not handled.
  return "Y";
}

std::optional<CurveChannel> curveChannelFromString(std::string_view s) {
  // Searches through toString(), so the names are written down once. The match is exact: "y" gives
  // none.
  for (CurveChannel c : kAllCurveChannels)
    if (toString(c) == s) return c;
  return std::nullopt;
}

std::vector<CurvePoint>& points(GradeCurve& curve, CurveChannel c) {
  switch (c) {
    case CurveChannel::master: return curve.master;
    case CurveChannel::red: return curve.red;
    case CurveChannel::green: return curve.green;
    case CurveChannel::blue: return curve.blue;
  }
  return curve.master;
}

const std::vector<CurvePoint>& points(const GradeCurve& curve, CurveChannel c) {
  // The cast is there to share one switch. The other overload only picks a field and writes
  // nothing, and the result is const again.
  return points(const_cast<GradeCurve&>(curve), c);
}

namespace curveedit {

namespace {

// In a plot of 200 × 100, the point (0.25, 0.75) lies at (50, 25).
QPointF screen(const CurvePoint& p, QSizeF size) { return {p.x * size.width(), (1 - p.y) * size.height()}; }

// Raised to 0 when below or not a number.
double atLeastZero(double v) { return v >= 0 ? v : 0; }

}  // namespace

std::vector<CurvePoint> sorted(std::vector<CurvePoint> points) {
  std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
  return points;
}

std::optional<size_t> nearestIndex(const std::vector<CurvePoint>& points, QPointF location, QSizeF size) {
  std::optional<size_t> best;
  double bestDistance = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const QPointF d = screen(points[i], size) - location;
    const double distance = std::hypot(d.x(), d.y());
    // Negated so that a NaN distance is skipped too.
    if (!(distance <= kHitRadius)) continue;
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::pair<std::vector<CurvePoint>, size_t> grab(std::vector<CurvePoint> sortedPoints, QPointF location,
                                                QSizeF size) {
  // A hit returns the list unchanged; the point stays where it was until moveTo() is called.
  if (auto i = nearestIndex(sortedPoints, location, size)) return {std::move(sortedPoints), *i};
  // A plot without width or height can give 0 / 0 here, which atLeastZero() turns into 0, so no
  // NaN enters the sort.
  const CurvePoint added{std::min(atLeastZero(location.x() / size.width()), 1.0),
                         std::min(atLeastZero(1 - location.y() / size.height()), 1.0)};
  sortedPoints.push_back(added);
  sortedPoints = sorted(std::move(sortedPoints));
  // Looked up by value, because sorting may have moved it away from the end.
  const auto at = std::find(sortedPoints.begin(), sortedPoints.end(), added);
  const size_t index = at == sortedPoints.end() ? 0 : size_t(at - sortedPoints.begin());
  return {std::move(sortedPoints), index};
}

void moveTo(std::vector<CurvePoint>& points, size_t i, QPointF location, QSizeF size) {
  if (i >= points.size()) return;
  const double ny = atLeastZero(1 - location.y() / size.height());
  const double nx = atLeastZero(location.x() / size.width());
  points[i].y = std::min(ny, 1.0);
  // End points have already received their y and keep their x.
  if (i == 0 || i + 1 >= points.size()) return;
  // The lower bound first, so neighbours closer than twice the gap leave
  // the point at the upper one.
  const double lower = points[i - 1].x + kNeighbourGap;
  const double upper = points[i + 1].x - kNeighbourGap;
  // Between neighbours at 0.2 and 0.5, x can run from 0.201 to 0.499, so a pointer at 0.7 gives
  // 0.499.
  points[i].x = std::min(std::max(std::min(nx, 1.0), lower), upper);
}

std::optional<std::vector<CurvePoint>> removeNearest(std::vector<CurvePoint> sortedPoints, QPointF location,
                                                     QSizeF size) {
  const auto i = nearestIndex(sortedPoints, location, size);
  // An end point that is nearest blocks the removal, even when an interior point is also within
  // reach.
  if (!i || sortedPoints.size() <= 2 || *i == 0 || *i + 1 >= sortedPoints.size()) return std::nullopt;
  sortedPoints.erase(sortedPoints.begin() + std::ptrdiff_t(*i));
  return sortedPoints;
}

std::vector<CurvePoint> reportedRGB(std::vector<CurvePoint> points) {
  // Fills one channel of an otherwise default curve, so that the model's own identity test decides
  // and the rule is not repeated here.
  GradeCurve only;
  only.master = std::move(points);
  if (only.isIdentity()) return {};
  return std::move(only.master);
}

std::vector<CurvePoint> reportedHue(std::vector<CurvePoint> points) {
  // The same approach for hue lists. The function is not told which hue curve the points came
  // from, so hueVsHue serves for the test whichever it was.
  HueCurves only;
  only.hueVsHue = std::move(points);
  if (only.isNeutral()) return {};
  return std::move(only.hueVsHue);
}

}  // namespace curveedit

}  // namespace tremvalo
