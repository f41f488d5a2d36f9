// The motion blur's taps over a plane (PlaneMotion.h): the plane converted
// once into floats with its edges repeated around it, then each row the
// weighted sum of its taps, 32 samples at a time in AVX2 and one at a time
// in the plain loop, the same products added in the same order.
#include "engine/compositing/PlaneMotion.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/BlurFilters.h"

namespace tremvalo {
namespace {

#define TREMVALO_MOTION_LOOP inline __attribute__((always_inline))

// A row of levels into floats, and back rounded and held to the range
// (the loops PlaneFilters' gaussian uses); the compiler vectorises each
// for its own target with the same operations.
template <class T>
TREMVALO_MOTION_LOOP void toFloatsBody(const T* in, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<float>(in[x]);
}
template <class T>
TREMVALO_MOTION_LOOP void toLevelsBody(const float* in, T* out, int n, float top) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<T>(static_cast<int>(std::clamp(in[x], 0.0f, top) + 0.5f));
}

// Sample x of the row: the taps' products added from the first tap on.
TREMVALO_MOTION_LOOP float tapSum(const float* base, const int64_t* offsets, const float* weights, int taps, int x) {
  float acc = 0;
  for (int t = 0; t < taps; ++t) acc += weights[t] * base[offsets[t] + x];
  return acc;
}

#if defined(__x86_64__)
template <class T>
TREMVALO_WIDE void wideToFloats(const T* in, float* out, int n) {
  toFloatsBody(in, out, n);
}
template <class T>
TREMVALO_WIDE void wideToLevels(const float* in, T* out, int n, float top) {
  toLevelsBody(in, out, n, top);
}

// The samples of a row the taps give eight lanes at a time; returns how
// far it got.
TREMVALO_WIDE int wideTapRow(const float* base, const int64_t* offsets, const float* weights, int taps, float* out,
                             int n) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < taps; ++t) {
      const float* p = base + offsets[t] + x;
      const __m256 w = _mm256_set1_ps(weights[t]);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, _mm256_loadu_ps(p)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, _mm256_loadu_ps(p + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, _mm256_loadu_ps(p + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, _mm256_loadu_ps(p + 24)));
    }
    _mm256_storeu_ps(out + x, a0);
    _mm256_storeu_ps(out + x + 8, a1);
    _mm256_storeu_ps(out + x + 16, a2);
    _mm256_storeu_ps(out + x + 24, a3);
  }
  for (; x + 8 <= n; x += 8) {
    __m256 a = _mm256_setzero_ps();
    for (int t = 0; t < taps; ++t)
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(weights[t]), _mm256_loadu_ps(base + offsets[t] + x)));
    _mm256_storeu_ps(out + x, a);
  }
  return x;
}
#endif

template <class T>
void toFloats(const T* in, float* out, int n) {
#if defined(__x86_64__)
  if (useWide()) return wideToFloats(in, out, n);
#endif
  toFloatsBody(in, out, n);
}
template <class T>
void toLevels(const float* in, T* out, int n, float top) {
#if defined(__x86_64__)
  if (useWide()) return wideToLevels(in, out, n, top);
#endif
  toLevelsBody(in, out, n, top);
}
void tapRow(const float* base, const int64_t* offsets, const float* weights, int taps, float* out, int n) {
  int x = 0;
#if defined(__x86_64__)
  if (useWide()) x = wideTapRow(base, offsets, weights, taps, out, n);
#endif
  for (; x < n; ++x) out[x] = tapSum(base, offsets, weights, taps, x);
}

}  // namespace

std::vector<MotionTap> motionTaps(double radius, double angle, int scale, int width, int height) {
  if (!(radius > 0) || !std::isfinite(angle) || width <= 0 || height <= 0) return {{0, 0, 1}};
  radius = std::min(radius, BlurFilters::kMotionRadiusLimit);
  // Weights by cell (row, column); a tap past the plane on one side reads
  // its edge sample for every pixel, as the tap at the plane's width does.
  std::map<std::pair<int, int>, double> cells;
  auto add = [&](int dx, int dy, double w) {
    if (w == 0) return;
    cells[{std::clamp(dy, 1 - height, height - 1), std::clamp(dx, 1 - width, width - 1)}] += w;
  };
  const double ux = std::cos(angle), uy = -std::sin(angle);  // samples, y down
  if (radius < BlurFilters::kMotionBoxFrom) {
    // The direct mean: bilinear samples at −radius, 0 and +radius.
    const int taps = 2 * static_cast<int>(std::ceil(radius)) + 1;
    for (int i = 0; i < taps; ++i) {
      const double t = taps == 1 ? 0 : 2.0 * i / (taps - 1) - 1;
      const double sx = ux * radius * t / scale, sy = uy * radius * t / scale;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      const double fx = sx - x0, fy = sy - y0;
      add(x0, y0, (1 - fx) * (1 - fy) / taps);
      add(x0 + 1, y0, fx * (1 - fy) / taps);
      add(x0, y0 + 1, (1 - fx) * fy / taps);
      add(x0 + 1, y0 + 1, fx * fy / taps);
    }
  } else {
    // The box along the major axis: 2·radius + 1 luma pixels of the line
    // projected on it, whole samples within ±⌊(L − 1)/2⌋ and the two beyond
    // at the fraction left; each sample the column's (or row's) samples
    // around the line, weighted by its footprint.
    const bool alongX = std::fabs(ux) >= std::fabs(uy);
    const double major = alongX ? ux : uy, minor = alongX ? uy : ux;
    double k = minor / major;
    // The rounding of cos and sin at 0°, 45°, 90° … must not tilt the line.
    if (std::fabs(k) < 1e-9) k = 0;
    if (std::fabs(k) > 1 - 1e-9) k = std::copysign(1.0, k);
    const double length = std::max(1.0, (2 * radius + 1) / scale * std::fabs(major));
    const double half = (length - 1) / 2;
    const int whole = static_cast<int>(half);
    const double endWeight = half - whole;
    for (int d = -whole - 1; d <= whole + 1; ++d) {
      const double along = (std::abs(d) <= whole ? 1 : endWeight) / length;
      if (along == 0) continue;
      const double z = k * d;
      const int below = static_cast<int>(std::floor(z));
      const double frac = z - below;
      double w[4], total = 0;
      for (int j = 0; j < 4; ++j) total += w[j] = BlurFilters::motionLineFootprint(j - 1 - frac, std::fabs(k));
      for (int j = 0; j < 4; ++j) {
        const int across = below - 1 + j;
        add(alongX ? d : across, alongX ? across : d, along * w[j] / total);
      }
    }
  }
  std::vector<MotionTap> taps;
  taps.reserve(cells.size());
  for (const auto& [cell, w] : cells) taps.push_back({cell.second, cell.first, static_cast<float>(w)});
  return taps;
}

template <class T>
void motionBlurPlane(const std::vector<MotionTap>& taps, const T* in, int64_t inStride, T* out, int64_t outStride,
                     int width, int height, float top) {
  if (width <= 0 || height <= 0 || taps.empty()) return;
  int reachX = 0, reachY = 0;
  for (const MotionTap& t : taps) {
    reachX = std::max(reachX, std::abs(t.dx));
    reachY = std::max(reachY, std::abs(t.dy));
  }
  // The plane in floats, its edge samples repeated reachX and reachY
  // beyond it; kept by the calling thread (a fresh one would be faulted in
  // page by page every frame).
  const int64_t padWidth = width + 2 * int64_t{reachX};
  const int padHeight = height + 2 * reachY;
  thread_local std::vector<float> kept;
  if (kept.size() < size_t(padWidth) * size_t(padHeight)) kept.resize(size_t(padWidth) * size_t(padHeight));
  float* padded = kept.data();
  parallelRows(padHeight, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      float* row = padded + padWidth * r;
      toFloats(in + inStride * std::clamp(r - reachY, 0, height - 1), row + reachX, width);
      std::fill(row, row + reachX, row[reachX]);
      std::fill(row + reachX + width, row + padWidth, row[reachX + width - 1]);
    }
  });
  std::vector<int64_t> offsets(taps.size());
  std::vector<float> weights(taps.size());
  for (size_t t = 0; t < taps.size(); ++t) {
    offsets[t] = taps[t].dy * padWidth + taps[t].dx;
    weights[t] = taps[t].weight;
  }
  const int count = static_cast<int>(taps.size());
  parallelRows(height, [&](int y0, int y1) {
    thread_local std::vector<float> row;
    if (row.size() < size_t(width)) row.resize(size_t(width));
    for (int y = y0; y < y1; ++y) {
      tapRow(padded + padWidth * (y + reachY) + reachX, offsets.data(), weights.data(), count, row.data(), width);
      toLevels(row.data(), out + outStride * y, width, top);
    }
  });
}

template void motionBlurPlane<uint8_t>(const std::vector<MotionTap>&, const uint8_t*, int64_t, uint8_t*, int64_t, int,
                                       int, float);
template void motionBlurPlane<uint16_t>(const std::vector<MotionTap>&, const uint16_t*, int64_t, uint16_t*, int64_t,
                                        int, int, float);

}  // namespace tremvalo
