#pragma once
// Picture geometry of the media engine: points, sizes, rectangles and the
// 2x3 affine matrix of a track's display transform. The matrix has the
// layout of the one stored in QuickTime track headers and of the platform
// transform the editor was written against:
//   x' = a·x + c·y + tx
//   y' = b·x + d·y + ty
// in pixel coordinates with y pointing down. A phone video recorded in
// portrait is stored landscape with (a b c d) = (0 1 -1 0) and tx = height:
// the stored picture turned 90° clockwise.
#include <cmath>

namespace tremvalo {

struct PointF {
  double x = 0;
  double y = 0;
  bool operator==(const PointF&) const = default;
};

struct SizeF {
  double width = 0;
  double height = 0;
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  bool operator==(const SizeF&) const = default;
};

struct RectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool operator==(const RectF&) const = default;
};

struct AffineTransform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double tx = 0;
  double ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Positive angles turn +x toward +y (clockwise on screen, y down).
  static AffineTransform rotation(double radians) {
    const double cs = std::cos(radians), sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
  }

  bool isIdentity() const { return *this == AffineTransform{}; }

  PointF apply(PointF p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The bounding box of the transformed rectangle.
  RectF apply(const RectF& r) const {
    const PointF p[4] = {apply(PointF{r.minX(), r.minY()}), apply(PointF{r.maxX(), r.minY()}),
                         apply(PointF{r.minX(), r.maxY()}), apply(PointF{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const PointF& q : p) {
      x0 = std::fmin(x0, q.x);
      x1 = std::fmax(x1, q.x);
      y0 = std::fmin(y0, q.y);
      y1 = std::fmax(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // This transform, then `next`.
  AffineTransform concatenating(const AffineTransform& next) const {
    return {a * next.a + b * next.c,           a * next.b + b * next.d,
            c * next.a + d * next.c,           c * next.b + d * next.d,
            tx * next.a + ty * next.c + next.tx, tx * next.b + ty * next.d + next.ty};
  }

  bool isInvertible() const {
    const double det = a * d - b * c;
    return std::isfinite(det) && det != 0;
  }
  // A singular matrix comes back unchanged; check isInvertible() first.
  AffineTransform inverted() const {
    const double det = a * d - b * c;
    if (!std::isfinite(det) || det == 0) return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
  }

  bool operator==(const AffineTransform&) const = default;
};

// The upright size of a picture of `natural` size shown through
// `transform`: the absolute sides of the transformed box.
inline SizeF displaySize(SizeF natural, const AffineTransform& transform) {
  const RectF box = transform.apply(RectF{0, 0, natural.width, natural.height});
  return {std::fabs(box.width), std::fabs(box.height)};
}

// The transform followed by the translation that puts the upright picture's
// corner at the origin, so it fills (0, 0) to displaySize().
inline AffineTransform uprightTransform(SizeF natural, const AffineTransform& transform) {
  const RectF box = transform.apply(RectF{0, 0, natural.width, natural.height});
  return transform.concatenating(AffineTransform::translation(-box.minX(), -box.minY()));
}

}  // namespace tremvalo
