// Noise reduction: an edge-preserving bilateral filter over colour, then
// the luma sharpened.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo::BlurFilters {

namespace {

// Eight lanes of floats: AVX2 registers where the core has them, SSE pairs
// elsewhere; the same operations in the same order either way, so the
// same bits.
using F8 = float __attribute__((vector_size(32)));
using I8 = int32_t __attribute__((vector_size(32)));
#define TREMVALO_LANES inline __attribute__((always_inline))
// Every function passing them is inlined into its caller: no call crosses
// the two builds' ABIs. (GCC warns at the end of the file, so the warning
// stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"

TREMVALO_LANES F8 loadF8(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TREMVALO_LANES F8 absF8(F8 v) {
  I8 bits;
  std::memcpy(&bits, &v, sizeof v);
  bits &= 0x7fffffff;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// e^−t for t ≥ 0 (from 87 on, e^−87): 2^n · 2^f, u = −t·log₂e, n its whole
// part towards zero and f = u − n in (−1, 0], 2^f by its series to the
// seventh power (within 10⁻⁷ of it). A weight needs no more.
TREMVALO_LANES F8 expNegF8(F8 t) {
  const F8 u = (t < 87.0f ? t : F8{} + 87.0f) * -1.44269504f;
  const I8 n = __builtin_convertvector(u, I8);
  const F8 f = (u - __builtin_convertvector(n, F8)) * 0.693147181f;
  F8 p = F8{} + 1.0f / 5040;
  p = p * f + 1.0f / 720;
  p = p * f + 1.0f / 120;
  p = p * f + 1.0f / 24;
  p = p * f + 1.0f / 6;
  p = p * f + 0.5f;
  p = p * f + 1.0f;
  p = p * f + 1.0f;
  const I8 bits = (n + 127) << 23;
  F8 scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// Range weights from this exponent on are taken as 0.
constexpr float kNegligible = 62;

// The filter's taps: the offsets within its circle, with their spatial
// weights.
struct BilateralTaps {
  static constexpr int kMaxRadius = 2;
  int count = 0;
  int dy[(2 * kMaxRadius + 1) * (2 * kMaxRadius + 1)] = {};
  int dx[(2 * kMaxRadius + 1) * (2 * kMaxRadius + 1)] = {};
  float weight[(2 * kMaxRadius + 1) * (2 * kMaxRadius + 1)] = {};
};

BilateralTaps bilateralTaps(int radius, double sigmaSpace) {
  BilateralTaps t;
  for (int i = -radius; i <= radius; ++i)
    for (int j = -radius; j <= radius; ++j) {
      const int r2 = i * i + j * j;
      if (r2 > radius * radius) continue;
      t.dy[t.count] = i;
      t.dx[t.count] = j;
      t.weight[t.count++] = static_cast<float>(std::exp(-r2 / (2 * sigmaSpace * sigmaSpace)));
    }
  return t;
}

// The picture's colour as three planes of `rows` rows, each row held from
// `pad` pixels left of the picture to `pad` + 8 right of it, the pixels
// beyond its edges repeating them.
struct ColourPlanes {
  float* data = nullptr;
  int rows = 0, width = 0, pad = 0;
  int64_t stride = 0;
  float* at(int channel, int y) const { return data + (int64_t{channel} * rows + y) * stride + pad; }
};

// The bilateral filter's result for pixels x … x + 7 of row y (those past
// the picture are worked out and not kept).
TREMVALO_LANES void bilateralEight(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff, int y, int x,
                                   float* out, int keep) {
  const float* c0 = cp.at(0, y) + x;
  const F8 cr = loadF8(c0), cg = loadF8(c0 + cp.rows * cp.stride), cb = loadF8(c0 + 2 * cp.rows * cp.stride);
  F8 sr{}, sg{}, sb{}, sw{};
  for (int k = 0; k < taps.count; ++k) {
    const float* p = cp.at(0, std::clamp(y + taps.dy[k], 0, cp.rows - 1)) + x + taps.dx[k];
    const F8 r = loadF8(p), g = loadF8(p + cp.rows * cp.stride), b = loadF8(p + 2 * cp.rows * cp.stride);
    const F8 d = absF8(r - cr) + absF8(g - cg) + absF8(b - cb);
    // Colours this far apart weigh nothing: their e^−t, under 10⁻²⁶, would
    // only make subnormal products (each many times slower than a normal
    // one, even in a lane then dropped) and never change a sum visibly.
    const F8 t = d * d * colourCoeff;
    const F8 w = t < kNegligible ? expNegF8(t < kNegligible ? t : F8{} + kNegligible) * taps.weight[k] : F8{};
    sr += w * r;
    sg += w * g;
    sb += w * b;
    sw += w;
  }
  sr /= sw;
  sg /= sw;
  sb /= sw;
  for (int i = 0; i < keep; ++i, out += 4) {
    out[0] = sr[i];
    out[1] = sg[i];
    out[2] = sb[i];
  }
}

TREMVALO_LANES void bilateralRowLanes(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff, int y,
                                      float* out) {
  for (int x = 0; x < cp.width; x += 8)
    bilateralEight(cp, taps, colourCoeff, y, x, out + int64_t{4} * x, std::min(8, cp.width - x));
}

#if defined(__x86_64__)
TREMVALO_WIDE void wideBilateralRow(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff, int y,
                                    float* out) {
  bilateralRowLanes(cp, taps, colourCoeff, y, out);
}
#endif
void bilateralRow(const ColourPlanes& cp, const BilateralTaps& taps, float colourCoeff, int y, float* out) {
#if defined(__x86_64__)
  if (useWide()) return wideBilateralRow(cp, taps, colourCoeff, y, out);
#endif
  bilateralRowLanes(cp, taps, colourCoeff, y, out);
}

}  // namespace

// Noise reduction: a bilateral filter over the circle of radius 2 (spatial
// σ 1.5, colour σ the noise level over the summed absolute differences of
// the three channels) averages pixels only with neighbours of like colour,
// so edges survive; the luma is then sharpened by `sharpness`. On a picture
// read reduced, the circle's radius, its spatial σ and the sharpening's
// blur follow `pixelScale`. The colour planes are kept by the calling
// thread from frame to frame.
void noiseReduction(WorkingImage& img, double noiseLevel, double sharpness, double pixelScale) {
  if (!(noiseLevel > 0) || img.isEmpty()) return;
  const int w = img.width(), h = img.height();
  const double scale = std::clamp(pixelScale, 0.25, 1.0);
  const int radius = std::clamp(static_cast<int>(std::lround(2 * scale)), 1, BilateralTaps::kMaxRadius);
  const BilateralTaps taps = bilateralTaps(radius, 1.5 * scale);
  const float colourCoeff = static_cast<float>(0.5 / (noiseLevel * noiseLevel));
  thread_local std::vector<float> kept;
  ColourPlanes cp;
  cp.rows = h;
  cp.width = w;
  cp.pad = radius;
  cp.stride = int64_t{w} + 2 * radius + 8;
  const size_t size = size_t(3) * size_t(h) * size_t(cp.stride);
  if (kept.size() < size) kept.resize(size);
  cp.data = kept.data();
  parallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* p = img.row(y);
      float* r = cp.at(0, y);
      float* g = cp.at(1, y);
      float* b = cp.at(2, y);
      for (int x = 0; x < w; ++x, p += 4) {
        r[x] = p[0];
        g[x] = p[1];
        b[x] = p[2];
      }
      for (float* c : {r, g, b}) {
        std::fill(c - radius, c, c[0]);
        std::fill(c + w, c + w + radius + 8, c[w - 1]);
      }
    }
  });
  parallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) bilateralRow(cp, taps, colourCoeff, y, img.row(y));
  });
  sharpenLuminance(img, img.extent(), sharpness, scale);
}

}  // namespace tremvalo::BlurFilters
