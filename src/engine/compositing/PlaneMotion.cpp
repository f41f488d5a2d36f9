// The motion blur's taps over a plane (PlaneMotion.h), in integers: the
// taps' weights in 1/16384ths, paired two neighbouring samples at a time;
// the plane copied once into pairs of 16-bit levels (each sample beside
// its neighbour below, or on its right, as the taps pair), edges repeated
// around it; then each row the sum of its pairs' products, 32 samples at a
// time in AVX2 (one multiply-add of 16-bit pairs per eight samples) and
// one at a time in the plain loop: the same integers.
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

// Weights in 1/2^14: a lone tap of weight 1 still fits 16 bits, and a
// 10-bit level times all the weights fits the 32-bit sums.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// The taps two by two: each pair reads one element of the paired plane
// (`offsets` elements from the pixel's) and weighs its two levels by the
// low and the high 16 bits of `weights`.
struct PairTaps {
  bool acrossRows = true;  // pairs of a sample and the one below it; else the one on its right
  int reachX = 0, reachY = 0;
  std::vector<int64_t> offsets;
  std::vector<int32_t> weights;
};

PairTaps pairTaps(const std::vector<MotionTap>& taps, int64_t rowElements, int reachX, int reachY) {
  // Weights rounded to 1/2^14 that still add up to one: the remainder goes
  // to the heaviest, so a flat picture stays flat.
  std::vector<int> q(taps.size());
  int sum = 0;
  size_t heaviest = 0;
  for (size_t t = 0; t < taps.size(); ++t) {
    sum += q[t] = static_cast<int>(std::lround(double(taps[t].weight) * kWeightOne));
    if (taps[t].weight > taps[heaviest].weight) heaviest = t;
  }
  q[heaviest] += kWeightOne - sum;
  // Pair the taps down columns or along rows, whichever leaves fewer pairs.
  std::map<std::pair<int, int>, int> down, along;  // (column, row) and (row, column) → weight
  for (size_t t = 0; t < taps.size(); ++t) {
    if (q[t] == 0) continue;
    down[{taps[t].dx, taps[t].dy}] += q[t];
    along[{taps[t].dy, taps[t].dx}] += q[t];
  }
  auto paired = [](const std::map<std::pair<int, int>, int>& cells) {
    std::vector<std::pair<std::pair<int, int>, int32_t>> pairs;  // first cell, w0 | w1 << 16
    for (auto it = cells.begin(); it != cells.end(); ++it) {
      const auto next = std::next(it);
      int32_t w = it->second;
      if (next != cells.end() && next->first.first == it->first.first && next->first.second == it->first.second + 1) {
        w |= next->second << 16;
        pairs.push_back({it->first, w});
        it = next;
      } else {
        pairs.push_back({it->first, w});
      }
    }
    return pairs;
  };
  const auto byColumns = paired(down), byRows = paired(along);
  PairTaps p;
  p.acrossRows = byColumns.size() <= byRows.size();
  p.reachX = reachX;
  p.reachY = reachY;
  for (const auto& [cell, w] : p.acrossRows ? byColumns : byRows) {
    const int dx = p.acrossRows ? cell.first : cell.second, dy = p.acrossRows ? cell.second : cell.first;
    p.offsets.push_back(dy * rowElements + dx);
    p.weights.push_back(w);
  }
  return p;
}

// Elements x0 … n − 1 of the row: the pairs' products added, a pair at a
// time over the row (integers: in any order the same sums).
TREMVALO_MOTION_LOOP void pairSums(const int16_t* base, const int64_t* offsets, const int32_t* weights, int pairs,
                                   int32_t* out, int x0, int n) {
  std::fill(out + x0, out + n, 0);
  for (int t = 0; t < pairs; ++t) {
    const int16_t* e = base + 2 * offsets[t];
    const int32_t w0 = int16_t(weights[t] & 0xffff), w1 = int16_t(weights[t] >> 16);
    for (int x = x0; x < n; ++x) out[x] += w0 * e[2 * x] + w1 * e[2 * x + 1];
  }
}

// Levels from the sums, rounded (the weights add up to one: no clamp).
template <class T>
TREMVALO_MOTION_LOOP void toLevelsBody(const int32_t* in, T* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<T>((in[x] + kWeightOne / 2) >> kWeightBits);
}

// One row of the paired plane from the source's rows `a` and `b` (b the
// row below a, or a itself where pairs lie along rows), `reach` edge
// samples repeated either side.
template <class T>
TREMVALO_MOTION_LOOP void pairRowBody(const T* a, const T* b, bool acrossRows, int16_t* out, int width, int reach) {
  const int elements = width + 2 * reach;
  auto at = [&](int x) { return std::clamp(x - reach, 0, width - 1); };
  if (acrossRows) {
    int16_t* mid = out + 2 * reach;
    for (int x = 0; x < width; ++x) {
      mid[2 * x] = int16_t(a[x]);
      mid[2 * x + 1] = int16_t(b[x]);
    }
  } else {
    int16_t* mid = out + 2 * reach;
    for (int x = 0; x + 1 < width; ++x) {
      mid[2 * x] = int16_t(a[x]);
      mid[2 * x + 1] = int16_t(a[x + 1]);
    }
  }
  // The edges, and the last pair along a row, whose right-hand sample repeats.
  const int last = acrossRows ? reach + width : reach + width - 1;
  auto edge = [&](int x) {
    out[2 * x] = int16_t(a[at(x)]);
    out[2 * x + 1] = int16_t(acrossRows ? b[at(x)] : a[at(x + 1)]);
  };
  for (int x = 0; x < reach; ++x) edge(x);
  for (int x = last; x < elements; ++x) edge(x);
}

#if defined(__x86_64__)
template <class T>
TREMVALO_WIDE void widePairRow(const T* a, const T* b, bool acrossRows, int16_t* out, int width, int reach) {
  pairRowBody(a, b, acrossRows, out, width, reach);
}
template <class T>
TREMVALO_WIDE void wideToLevels(const int32_t* in, T* out, int n) {
  toLevelsBody(in, out, n);
}

// The sums of a row eight elements at a time; returns how far it got.
TREMVALO_WIDE int wideSumRow(const int16_t* base, const int64_t* offsets, const int32_t* weights, int pairs,
                              int32_t* out, int n) {
  int x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < pairs; ++t) {
      const __m256i* p = reinterpret_cast<const __m256i*>(base + 2 * (offsets[t] + x));
      const __m256i w = _mm256_set1_epi32(weights[t]);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(p), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), w));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_loadu_si256(p + 2), w));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_loadu_si256(p + 3), w));
    }
    __m256i* o = reinterpret_cast<__m256i*>(out + x);
    _mm256_storeu_si256(o, a0);
    _mm256_storeu_si256(o + 1, a1);
    _mm256_storeu_si256(o + 2, a2);
    _mm256_storeu_si256(o + 3, a3);
  }
  for (; x + 8 <= n; x += 8) {
    __m256i a = _mm256_setzero_si256();
    for (int t = 0; t < pairs; ++t)
      a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                    base + 2 * (offsets[t] + x))),
                                                _mm256_set1_epi32(weights[t])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), a);
  }
  return x;
}
#endif

template <class T>
void pairRow(const T* a, const T* b, bool acrossRows, int16_t* out, int width, int reach) {
#if defined(__x86_64__)
  if (useWide()) return widePairRow(a, b, acrossRows, out, width, reach);
#endif
  pairRowBody(a, b, acrossRows, out, width, reach);
}
template <class T>
void toLevels(const int32_t* in, T* out, int n) {
#if defined(__x86_64__)
  if (useWide()) return wideToLevels(in, out, n);
#endif
  toLevelsBody(in, out, n);
}
void sumRow(const int16_t* base, const int64_t* offsets, const int32_t* weights, int pairs, int32_t* out, int n) {
  int x = 0;
#if defined(__x86_64__)
  if (useWide()) x = wideSumRow(base, offsets, weights, pairs, out, n);
#endif
  pairSums(base, offsets, weights, pairs, out, x, n);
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
void motionBlurPlanes(std::span<const MotionPlane<T>> planes) {
  struct Paired {
    PairTaps taps;
    int height = 0;     // none where the part is empty
    int64_t width = 0;  // elements a row: the plane's and reachX either side
  };
  std::vector<Paired> paired(planes.size());
  // A plane filtered in place is read from a copy: a band's rows are read
  // by the bands either side of it too. One pass copies them all.
  std::vector<MotionPlane<T>> sources(planes.begin(), planes.end());
  std::vector<T*> copyOf(planes.size(), nullptr);
  thread_local std::vector<T> copies;
  size_t copied = 0;
  int copiedRows = 0;
  for (MotionPlane<T>& p : sources)
    if (p.in == p.out && p.width > 0 && p.height > 0) copied += size_t(p.width) * size_t(p.height);
  if (copies.size() < copied) copies.resize(copied);
  copied = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    MotionPlane<T>& p = sources[i];
    if (p.in != p.out || p.width <= 0 || p.height <= 0) continue;
    copyOf[i] = copies.data() + copied;
    p.in = copyOf[i];
    p.inStride = p.width;
    copied += size_t(p.width) * size_t(p.height);
    copiedRows += p.height;
  }
  if (copiedRows > 0)
    parallelRows(copiedRows, [&](int r0, int r1) {
      int start = 0;
      for (size_t i = 0; i < sources.size(); ++i) {
        if (!copyOf[i]) continue;
        const MotionPlane<T>& p = planes[i];
        for (int y = std::max(r0 - start, 0); y < std::min(r1 - start, p.height); ++y)
          std::copy_n(p.in + p.inStride * y, p.width, copyOf[i] + int64_t{p.width} * y);
        start += p.height;
      }
    });
  int rows = 0, halo = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    const MotionPlane<T>& p = sources[i];
    Paired& d = paired[i];
    if (p.width <= 0 || p.height <= 0) continue;
    int reachX = 0, reachY = 0;
    for (const MotionTap& t : p.taps) {
      reachX = std::max(reachX, std::abs(t.dx));
      reachY = std::max(reachY, std::abs(t.dy));
    }
    d.width = p.width + 2 * int64_t{reachX};
    d.height = p.height;
    d.taps = pairTaps(p.taps, d.width, reachX, reachY);
    rows += p.height;
    halo = std::max(halo, reachY);
  }
  // Bands of the planes' rows taken one after another. Each pairs the rows
  // its own need, reachY more either side, into a store of its thread
  // (kept: a fresh one would be faulted in page by page every frame) and
  // sums them while they are in the core's cache; bands at least twice
  // the reach high, so that at most half of that pairing is done twice.
  parallelRows(rows, [&](int r0, int r1) {
    thread_local std::vector<int16_t> store;
    thread_local std::vector<int32_t> sums;
    int start = 0;  // the plane's first row among all
    for (size_t i = 0; i < planes.size(); start += paired[i].height, ++i) {
      const MotionPlane<T>& p = sources[i];
      const Paired& d = paired[i];
      const int y0 = std::max(r0 - start, 0), y1 = std::min(r1 - start, d.height);
      if (y0 >= y1) continue;
      const int reachY = d.taps.reachY, band = y1 - y0 + 2 * reachY;
      const size_t rowValues = 2 * size_t(d.width);
      if (store.size() < rowValues * size_t(band)) store.resize(rowValues * size_t(band));
      if (sums.size() < size_t(p.width)) sums.resize(size_t(p.width));
      for (int j = 0; j < band; ++j) {
        const int y = y0 - reachY + j;
        const T* row = p.in + p.inStride * std::clamp(y, 0, p.height - 1);
        const T* below = d.taps.acrossRows ? p.in + p.inStride * std::clamp(y + 1, 0, p.height - 1) : row;
        pairRow(row, below, d.taps.acrossRows, store.data() + rowValues * size_t(j), p.width, d.taps.reachX);
      }
      for (int y = y0; y < y1; ++y) {
        const int16_t* base = store.data() + rowValues * size_t(y - y0 + reachY) + 2 * size_t(d.taps.reachX);
        sumRow(base, d.taps.offsets.data(), d.taps.weights.data(), static_cast<int>(d.taps.offsets.size()),
               sums.data(), p.width);
        toLevels(sums.data(), p.out + p.outStride * y, p.width);
      }
    }
  }, std::max(16, 2 * halo));
}

template void motionBlurPlanes<uint8_t>(std::span<const MotionPlane<uint8_t>>);
template void motionBlurPlanes<uint16_t>(std::span<const MotionPlane<uint16_t>>);

}  // namespace tremvalo
