#include "engine/compositing/kernels/KernelSupport.h"

#include <cstring>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"

namespace tremvalo::kernels {
namespace {

// The sRGB tone curve, mirrored for negative values so that values outside
// 0…1 survive the round trip.
inline float toLinear(float c) {
  const float a = std::fabs(c);
  const float l = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
  return std::copysign(l, c);
}

inline float toSrgb(float l) {
  const float a = std::fabs(l);
  const float c = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
  return std::copysign(c, l);
}

template <float (*Curve)(float)>
void toneCurve(WorkingImage& img) {
  mapStraight(img, [](float* s) {
    s[0] = Curve(s[0]);
    s[1] = Curve(s[1]);
    s[2] = Curve(s[2]);
  });
}

}  // namespace

Plane copyPixels(const WorkingImage& img) {
  Plane out(img.width(), img.height(), 4);
  const size_t rowBytes = size_t(img.width()) * 4 * sizeof(float);
  parallelRows(img.height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::memcpy(out.row(y), img.row(y), rowBytes);
  });
  return out;
}

Plane blurredCopy(const WorkingImage& img, double sigma) {
  Plane out = copyPixels(img);
  if (!out.data.empty()) gaussianBlur(out.data.data(), out.width, out.height, out.stride(), 4, sigma);
  return out;
}

void srgbToLinear(WorkingImage& img) { toneCurve<toLinear>(img); }
void linearToSrgb(WorkingImage& img) { toneCurve<toSrgb>(img); }

PixelRect storageRect(const WorkingImage& img, const PixelRect& extent) {
  const PixelRect local{extent.x - img.originX(), extent.y - img.originY(), extent.width, extent.height};
  return local.intersected({0, 0, img.width(), img.height()});
}

}  // namespace tremvalo::kernels
