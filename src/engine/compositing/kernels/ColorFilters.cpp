#include "engine/compositing/kernels/ColorFilters.h"

#include <algorithm>
#include <cmath>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo::ColorFilters {
namespace {

using kernels::luma;

struct Linear {
  double r, g, b;
};

// Chromaticity of the Planckian locus (Kim et al. cubic fit, 1667…25000 K).
void planckianXY(double t, double* x, double* y) {
  t = std::clamp(t, 1667.0, 25000.0);
  const double t2 = t * t, t3 = t2 * t;
  const double xc = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                              : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
  const double x2 = xc * xc, x3 = x2 * xc;
  double yc;
  if (t <= 2222)
    yc = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * xc - 0.20219683;
  else if (t <= 4000)
    yc = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * xc - 0.16748867;
  else
    yc = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * xc - 0.37001483;
  *x = xc;
  *y = yc;
}

// The white of a black body at `kelvin` in linear sRGB (Y = 1); a positive
// tint makes that white greener, so correcting it pushes towards magenta.
Linear whiteOf(double kelvin, double tint) {
  double x, y;
  planckianXY(kelvin, &x, &y);
  const double X = x / y, Y = 1.0, Z = (1 - x - y) / y;
  Linear w{3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  w.g *= 1 + tint * 0.003;
  return w;
}

}  // namespace

// Exposure: c · 2^ev. Scaling premultiplied colour scales straight colour
// alike, so no unpremultiply is needed.
void exposure(WorkingImage& img, float ev) {
  if (ev == 0) return;
  const float k = std::exp2(ev);
  parallelRows(img.height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* p = img.row(y);
      for (int x = 0; x < img.width(); ++x, p += 4) {
        p[0] *= k;
        p[1] *= k;
        p[2] *= k;
      }
    }
  });
}

// Contrast about mid-grey: (c − ½) · amount + ½.
void contrast(WorkingImage& img, float amount) {
  if (amount == 1) return;
  kernels::mapStraightPx(img, [amount](Px s) { return contrasted(s, amount); });
}

// Saturation about the pixel's luma y: y + (c − y) · amount.
void saturation(WorkingImage& img, float amount) {
  if (amount == 1) return;
  kernels::mapStraightPx(img, [amount](Px s) { return saturated(s, amount); });
}

// Gains = white(6500 K) / white(neutral), normalised to unit luma. They act
// on linear light; on our gamma-encoded values a linear gain g is applied
// as g^(1/2.2), which a pure power curve makes exact.
Gains temperatureGains(double neutralKelvin, double tint) {
  const Linear target = whiteOf(6500, 0);
  const Linear source = whiteOf(neutralKelvin, tint);
  Linear g{target.r / source.r, target.g / source.g, target.b / source.b};
  const double norm = 0.2126 * g.r + 0.7152 * g.g + 0.0722 * g.b;
  auto encoded = [norm](double v) {
    return static_cast<float>(std::pow(std::max(v / norm, 0.0), 1 / 2.2));
  };
  return {encoded(g.r), encoded(g.g), encoded(g.b)};
}

void temperatureAndTint(WorkingImage& img, double neutralKelvin, double tint) {
  if (neutralKelvin == 6500 && tint == 0) return;
  const Gains g = temperatureGains(neutralKelvin, tint);
  // Gains scale premultiplied colour exactly as straight colour.
  parallelRows(img.height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* p = img.row(y);
      for (int x = 0; x < img.width(); ++x, p += 4) {
        p[0] *= g.r;
        p[1] *= g.g;
        p[2] *= g.b;
      }
    }
  });
}

// Vibrance: saturation factor 1 + amount · (1 − s), s = max − min of the
// pixel, so muted colours move most and saturated ones hardly at all.
void vibrant(float* s, float amount) {
  const float mx = std::max({s[0], s[1], s[2]});
  const float mn = std::min({s[0], s[1], s[2]});
  const float k = std::max(1 + amount * (1 - kernels::clamp01(mx - mn)), 0.0f);
  const float l = luma(s[0], s[1], s[2]);
  for (int c = 0; c < 3; ++c) s[c] = l + (s[c] - l) * k;
}

void vibrance(WorkingImage& img, float amount) {
  if (amount == 0) return;
  kernels::mapStraight(img, [amount](float* s) { vibrant(s, amount); });
}

}  // namespace tremvalo::ColorFilters
