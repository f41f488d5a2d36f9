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
void motionBlurPlanes(std::span<const MotionPlane<T>> planes, float top) {
  // Each plane in floats, its edge samples repeated reachX and reachY
  // beyond it, one after another in a store kept by the calling thread (a
  // fresh one would be faulted in page by page every frame).
  struct Padded {
    int reachX = 0, reachY = 0, rows = 0, height = 0;  // none where the part is empty
    int64_t width = 0;
    size_t start = 0;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
  };
  std::vector<Padded> pads(planes.size());
  size_t floats = 0;
  int padRows = 0, rows = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    const MotionPlane<T>& p = planes[i];
    Padded& d = pads[i];
    if (p.width <= 0 || p.height <= 0) continue;
    for (const MotionTap& t : p.taps) {
      d.reachX = std::max(d.reachX, std::abs(t.dx));
      d.reachY = std::max(d.reachY, std::abs(t.dy));
    }
    d.width = p.width + 2 * int64_t{d.reachX};
    d.rows = p.height + 2 * d.reachY;
    d.height = p.height;
    d.start = floats;
    floats += size_t(d.width) * size_t(d.rows);
    for (const MotionTap& t : p.taps) {
      d.offsets.push_back(t.dy * d.width + t.dx);
      d.weights.push_back(t.weight);
    }
    padRows += d.rows;
    rows += p.height;
  }
  thread_local std::vector<float> kept;
  if (kept.size() < floats) kept.resize(floats);
  float* store = kept.data();
  // Row r of the planes taken one after another: its plane, and its row
  // there.
  auto locate = [&](int r, bool padded) {
    size_t i = 0;
    for (; i + 1 < planes.size(); ++i) {
      const int n = padded ? pads[i].rows : pads[i].height;
      if (r < n) break;
      r -= n;
    }
    return std::pair{i, r};
  };
  parallelRows(padRows, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const auto [i, y] = locate(r, true);
      const MotionPlane<T>& p = planes[i];
      const Padded& d = pads[i];
      float* row = store + d.start + size_t(d.width) * size_t(y);
      toFloats(p.in + p.inStride * std::clamp(y - d.reachY, 0, p.height - 1), row + d.reachX, p.width);
      std::fill(row, row + d.reachX, row[d.reachX]);
      std::fill(row + d.reachX + p.width, row + d.width, row[d.reachX + p.width - 1]);
    }
  });
  parallelRows(rows, [&](int r0, int r1) {
    thread_local std::vector<float> row;
    for (int r = r0; r < r1; ++r) {
      const auto [i, y] = locate(r, false);
      const MotionPlane<T>& p = planes[i];
      const Padded& d = pads[i];
      if (row.size() < size_t(p.width)) row.resize(size_t(p.width));
      tapRow(store + d.start + size_t(d.width) * size_t(y + d.reachY) + size_t(d.reachX), d.offsets.data(),
             d.weights.data(), static_cast<int>(d.offsets.size()), row.data(), p.width);
      toLevels(row.data(), p.out + p.outStride * y, p.width, top);
    }
  });
}

template void motionBlurPlanes<uint8_t>(std::span<const MotionPlane<uint8_t>>, float);
template void motionBlurPlanes<uint16_t>(std::span<const MotionPlane<uint16_t>>, float);

}  // namespace tremvalo
