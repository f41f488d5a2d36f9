// The placement of a picture on the canvas. Pure arithmetic that the
// instructions and the frame renderer both use; it lives in the build's
// lowest library so that the renderer does not link the whole build.
#include <numbers>

#include "engine/compositing/CompositionBuilder.h"

namespace tremvalo {
namespace {

double sideRatio(double canvas, double natural) { return natural > 0 ? canvas / natural : 1; }

}  // namespace

AffineTransform CompositionBuilder::affineTransform(const Transform& transform, SizeF natSize,
                                                    SizeF renderSize) {
  const double rw = renderSize.width, rh = renderSize.height;
  const double x = transform.centerX, y = transform.centerY;
  const double w = transform.width, h = transform.height;
  double sx = sideRatio(rw, natSize.width) * w;
  double sy = sideRatio(rh, natSize.height) * h;
  if (transform.flipHorizontal) sx = -sx;
  if (transform.flipVertical) sy = -sy;
  const double tx = rw * (transform.flipHorizontal ? x + w / 2 : x - w / 2);
  const double ty = rh * (transform.flipVertical ? y + h / 2 : y - h / 2);
  AffineTransform t =
      AffineTransform::scale(sx, sy).concatenating(AffineTransform::translation(tx, ty));
  if (transform.rotation != 0) {
    t = t.concatenating(AffineTransform::translation(-rw * x, -rh * y))
            .concatenating(AffineTransform::rotation(transform.rotation * std::numbers::pi / 180))
            .concatenating(AffineTransform::translation(rw * x, rh * y));
  }
  return t;
}

}  // namespace tremvalo
