#include "engine/compositing/kernels/ColorKernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/compositing/RowPool.h"

#include "engine/compositing/kernels/ColorWheels.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo {
namespace {

using kernels::clamp01;
using kernels::luma;
using kernels::smoothstepf;

bool present(Kernel k) { return KernelRegistry::shared().isAvailable(k); }

}  // namespace

// Highlights and shadows. Tone weights from luma y: highlights act on
// smoothstep(0.5, 1, y), shadows on 1 − smoothstep(0, 0.5, y). With
// d = ½ (highlights · wh + shadows · ws), each channel moves towards white
// (d > 0: c + d (1 − c)) or towards black (d < 0: c + d c), never past it.
void HighlightsShadowsKernel::apply(WorkingImage& img, float highlights, float shadows) {
  if ((highlights == 0 && shadows == 0) || !present(Kernel::highlightsShadows)) return;
  kernels::mapStraight(img, [=](float* s) {
    const float y = clamp01(luma(s[0], s[1], s[2]));
    const float d = 0.5f * (highlights * smoothstepf(0.5f, 1, y) + shadows * (1 - smoothstepf(0, 0.5f, y)));
    for (int c = 0; c < 3; ++c) s[c] += d > 0 ? d * (1 - s[c]) : d * s[c];
  });
}

// Levels: black maps to lo = blacks / 4 and white to hi = 1 + whites / 4,
// c' = lo + c (hi − lo). Positive values lift, negative values crush.
void LevelsKernel::apply(WorkingImage& img, float blacks, float whites) {
  if ((blacks == 0 && whites == 0) || !present(Kernel::levels)) return;
  const float lo = blacks * 0.25f, hi = 1 + whites * 0.25f;
  kernels::mapStraight(img, [=](float* s) {
    for (int c = 0; c < 3; ++c) s[c] = lo + s[c] * (hi - lo);
  });
}

void WheelsKernel::apply(WorkingImage& img, const ResolvedEffectParams& params) {
  if (!present(Kernel::wheels) || ColorWheels::isNeutral(params)) return;
  const ColorWheels::Coefficients k = ColorWheels::coefficients(params);
  kernels::mapStraight(img, [&](float* s) { ColorWheels::apply(k, s); });
}

// Vignette over the extent's frame. With u, v the pixel's offset from the
// centre in half-widths and half-heights, the distance is an ellipse fitted
// to the frame (roundness 0), tending to a circle (roundness 1) or to a
// squarer superellipse of exponent up to 6 (roundness −1). The shade
// t = smoothstep(inner, inner + width, distance), inner = 0.2 + midpoint,
// width = 0.05 + feather; amount < 0 darkens c · (1 + amount · t), amount > 0
// lightens c + (1 − c) · amount · t.
VignetteKernel::Frame::Frame(const PixelRect& extent, double amount, double midpoint, double roundness,
                             double feather) {
  cx = extent.x + extent.width / 2.0;
  cy = extent.y + extent.height / 2.0;
  const double shortest = std::min(extent.width, extent.height) / 2.0;
  const double r = std::clamp(roundness, -1.0, 1.0);
  // Half-axes: the frame's own, pulled towards a circle for positive roundness.
  ax = r > 0 ? extent.width / 2.0 + (shortest - extent.width / 2.0) * r : extent.width / 2.0;
  ay = r > 0 ? extent.height / 2.0 + (shortest - extent.height / 2.0) * r : extent.height / 2.0;
  power = r < 0 ? 2 - 4 * r : 2;
  inner = static_cast<float>(0.2 + midpoint);
  width = static_cast<float>(0.05 + feather);
  a = static_cast<float>(amount);
  innerRaised = inner > 0 ? raised(inner) : 0;
}

std::pair<int, int> VignetteKernel::Frame::innerRun(int x0, int x1, int ox, double down) const {
  auto inside = [&](int x) { return across(x, ox) + down < innerRaised; };
  // across() falls to the centre column and rises after it: the columns
  // inside are one run holding the centre's nearest column, if any is.
  int m = static_cast<int>(std::clamp(std::floor(cx - ox - 0.5), double(x0), double(x1)));
  if (!inside(m) && m < x1 && inside(m + 1)) ++m;
  if (!inside(m)) return {x1 + 1, x1};
  int lo = x0, hi = m;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (inside(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  const int first = lo;
  lo = m;
  hi = x1;
  while (lo < hi) {
    const int mid = hi - (hi - lo) / 2;
    if (inside(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return {first, lo};
}

void VignetteKernel::Frame::shadeRow(Px* s, int n, int x0, int ox, double down, const double* columns) const {
  if (n <= 0) return;
  const auto [first, last] = innerRun(x0, x0 + n - 1, ox, down);
  for (int x = x0; x < x0 + n; ++x) {
    if (x == first) x = last + 1;
    if (x >= x0 + n) break;
    float v[4];
    storePx(v, s[x - x0]);
    if (shade(v, columns[x] + down)) s[x - x0] = loadPx(v);
  }
}

void VignetteKernel::apply(WorkingImage& img, const PixelRect& extent, double amount,
                           double midpoint, double roundness, double feather) {
  if (amount == 0 || !(extent.width > 0) || !(extent.height > 0) || !present(Kernel::vignette)) return;
  const Frame frame(extent, amount, midpoint, roundness, feather);
  const int ox = img.originX(), oy = img.originY();
  // u^power of each column once, v^power once a row: the per-pixel work
  // is then the sum's root.
  std::vector<double> across(static_cast<size_t>(img.width()));
  for (int x = 0; x < img.width(); ++x) across[size_t(x)] = frame.across(x, ox);
  parallelRows(img.height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const double down = frame.down(y, oy);
      const auto [first, last] = frame.innerRun(0, img.width() - 1, ox, down);
      float* p = img.row(y);
      for (int x = 0; x < img.width(); ++x, p += 4) {
        if (x == first) {
          // Inside the inner frame every pixel stays.
          p += 4 * (last - x);
          x = last;
          continue;
        }
        if (!(p[3] > 0)) continue;
        float s[4];
        unpremultiplyInto(s, p);
        if (frame.shade(s, across[size_t(x)] + down)) premultiplyInto(p, s[0], s[1], s[2], s[3]);
      }
    }
  });
}

}  // namespace tremvalo
