#include "engine/compositing/kernels/BlurFilters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo::BlurFilters {
namespace {

using kernels::Plane;

// The part of the picture the effect covers, as a pointer into its rows.
struct Window {
  float* origin = nullptr;
  PixelRect rect;  // storage pixels
};

Window windowOf(WorkingImage& img, const PixelRect& extent) {
  const PixelRect r = kernels::storageRect(img, extent);
  if (r.isEmpty()) return {};
  return {img.pixel(r.x, r.y), r};
}

// The sharpening's rows, plain and in AVX2 with the same bits: the luma
// of n pixels, and c + k · (y − blurred y) on their colour.
#if defined(__x86_64__)
TREMVALO_WIDE inline __m256 wideLumaOf(__m256 r, __m256 g, __m256 b) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), r), _mm256_mul_ps(_mm256_set1_ps(0.7152f), g)),
                       _mm256_mul_ps(_mm256_set1_ps(0.0722f), b));
}
TREMVALO_WIDE int wideLumaRow(const float* p, float* q, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8, p += 32) {
    __m256 r, g, b, a;
    wideLoadPixels(p, r, g, b, a);
    _mm256_storeu_ps(q + x, wideLumaOf(r, g, b));
  }
  return x;
}
TREMVALO_WIDE int wideSharpenRow(float* p, const float* blurred, int n, float k) {
  const __m256 gain = _mm256_set1_ps(k);
  int x = 0;
  for (; x + 8 <= n; x += 8, p += 32) {
    __m256 r, g, b, a;
    wideLoadPixels(p, r, g, b, a);
    const __m256 d = _mm256_mul_ps(gain, _mm256_sub_ps(wideLumaOf(r, g, b), _mm256_loadu_ps(blurred + x)));
    wideStorePixels(p, _mm256_add_ps(r, d), _mm256_add_ps(g, d), _mm256_add_ps(b, d), a);
  }
  return x;
}
#else
int wideLumaRow(const float*, float*, int) { return 0; }
int wideSharpenRow(float*, const float*, int, float) { return 0; }
#endif

void lumaRow(const float* p, float* q, int n) {
  int x = useWide() ? wideLumaRow(p, q, n) : 0;
  for (p += int64_t{4} * x; x < n; ++x, p += 4) q[x] = kernels::luma(p[0], p[1], p[2]);
}

void sharpenRow(float* p, const float* blurred, int n, float k) {
  int x = useWide() ? wideSharpenRow(p, blurred, n, k) : 0;
  for (p += int64_t{4} * x; x < n; ++x, p += 4) {
    const float d = k * (kernels::luma(p[0], p[1], p[2]) - blurred[x]);
    p[0] += d;
    p[1] += d;
    p[2] += d;
  }
}

void sharpenWindow(WorkingImage& img, const PixelRect& r, double sharpness, double sigma = kSharpenSigma) {
  // The luma is blurred in a plane kept per thread (a 1080p picture's is
  // 8 MB, which a fresh zeroed one would clear on one core every frame);
  // the unblurred luma is taken from the pixels again, the same floats.
  thread_local std::vector<float> kept;
  const size_t size = size_t(r.width) * size_t(r.height);
  if (kept.size() < size) kept.resize(size);
  float* blurred = kept.data();
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) lumaRow(img.pixel(r.x, r.y + y), blurred + int64_t{r.width} * y, r.width);
  });
  gaussianBlur(blurred, r.width, r.height, r.width, 1, sigma);
  const float k = static_cast<float>(sharpness);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) sharpenRow(img.pixel(r.x, r.y + y), blurred + int64_t{r.width} * y, r.width, k);
  });
}

}  // namespace

// Gaussian blur, in place on the extent; its edges repeat outwards.
void gaussian(WorkingImage& img, const PixelRect& extent, double radius) {
  if (!(radius > 0)) return;
  const Window w = windowOf(img, extent);
  if (!w.origin) return;
  gaussianBlur(w.origin, w.rect.width, w.rect.height, img.rowStride(), 4, radius);
}

// Luma unsharp mask: c + sharpness · (y − G₁.₆₉ ∗ y), added alike to the
// three premultiplied channels so hue and saturation stay.
void sharpenLuminance(WorkingImage& img, const PixelRect& extent, double sharpness, double pixelScale) {
  if (sharpness == 0) return;
  const Window w = windowOf(img, extent);
  if (!w.origin) return;
  sharpenWindow(img, w.rect, sharpness, kSharpenSigma * pixelScale);
}

#define TREMVALO_LANES inline __attribute__((always_inline))
// Every function passing them is inlined into its caller: no call crosses
// the two builds' ABIs. (GCC warns at the end of the file, so the warning
// stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"

// ---- motion blur ---------------------------------------------------------------

// ∫ tri(a)·tri(x − s·a) da over a ∈ [−1, 1], tri(z) = max(0, 1 − |z|): the
// weight of a pixel at distance x across a line whose major coordinate
// spans one pixel either side, the line falling s pixels per pixel. The
// integrand is quadratic between its kinks, so Simpson's rule on each
// piece is exact.
double motionLineFootprint(double x, double s) {
  auto tri = [](double z) { return std::max(0.0, 1 - std::fabs(z)); };
  if (s == 0) return tri(x);
  double cuts[6] = {-1, 0, 1, (x - 1) / s, x / s, (x + 1) / s};
  std::sort(cuts, cuts + 6);
  auto f = [&](double a) { return tri(a) * tri(x - s * a); };
  double sum = 0;
  for (int i = 0; i < 5; ++i) {
    const double a0 = std::max(cuts[i], -1.0), a1 = std::min(cuts[i + 1], 1.0);
    if (a1 > a0) sum += (a1 - a0) / 6 * (f(a0) + 4 * f((a0 + a1) / 2) + f(a1));
  }
  return sum;
}

namespace {

// Below a radius of one pixel the direct mean is kept: its three taps lie
// within a pixel of the centre, a blur the running sums' window of
// 2·radius + 1 whole samples does not make.
constexpr double kRunningSumsFrom = kMotionBoxFrom;
// Sub-lines per pixel across the motion where lines miss pixel centres.
// Mixing the two lines a pixel lies between softens it across the motion,
// the more the further apart they are; a quarter of a pixel apart keeps the
// running sums about as close to the exact blur as the direct mean's taps.
constexpr int kMotionPhases = 4;
// Samples ahead whose pixels a line asks the memory for: lines cross the
// rows diagonally, which the hardware does not foresee.
constexpr int kPrefetchAhead = 16;

// The direct mean, over the storage pixels `r` of the picture.
void directMotion(WorkingImage& img, const PixelRect& r, double radius, double angle) {
  Plane src(r.width, r.height, 4);
  const size_t rowFloats = size_t(r.width) * 4;
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::copy_n(img.pixel(r.x, r.y + y), rowFloats, src.row(y));
  });
  const int taps = 2 * static_cast<int>(std::ceil(radius)) + 1;
  const float dx = static_cast<float>(std::cos(angle) * radius);
  const float dy = static_cast<float>(-std::sin(angle) * radius);
  const float maxX = static_cast<float>(r.width - 1), maxY = static_cast<float>(r.height - 1);
  const float inv = 1.0f / static_cast<float>(taps);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* out = img.pixel(r.x, r.y + y);
      for (int x = 0; x < r.width; ++x, out += 4) {
        float acc[4] = {0, 0, 0, 0};
        for (int i = 0; i < taps; ++i) {
          const float t = taps == 1 ? 0 : 2.0f * static_cast<float>(i) / static_cast<float>(taps - 1) - 1;
          const float sx = std::clamp(static_cast<float>(x) + dx * t, 0.0f, maxX);
          const float sy = std::clamp(static_cast<float>(y) + dy * t, 0.0f, maxY);
          const int x0 = static_cast<int>(sx), y0i = static_cast<int>(sy);
          const int x1 = std::min(x0 + 1, r.width - 1), y1i = std::min(y0i + 1, r.height - 1);
          const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0i);
          const float* a = src.row(y0i) + int64_t{4} * x0;
          const float* b = src.row(y0i) + int64_t{4} * x1;
          const float* c = src.row(y1i) + int64_t{4} * x0;
          const float* d = src.row(y1i) + int64_t{4} * x1;
          for (int ch = 0; ch < 4; ++ch)
            acc[ch] += kernels::mixf(kernels::mixf(a[ch], b[ch], fx), kernels::mixf(c[ch], d[ch], fx), fy);
        }
        for (int ch = 0; ch < 4; ++ch) out[ch] = acc[ch] * inv;
      }
    }
  });
}

// The pixels across the lines that the samples at one major position read:
// rows top … top + rows − 1 from the line's intercept, with each sub-line's
// weights on them.
struct Footprint {
  int top = 0;
  float weight[kMotionPhases][5] = {};
};

// The running sums in (u, v) coordinates: u along the major axis of the
// direction, v along the minor one, v running so that the lines fall: line
// c holds the points v = c − slope·u, 0 ≤ slope ≤ 1. Sub-line q of line b
// lies at c = b + q / phases.
struct MotionLines {
  const float* src = nullptr;  // source (u, v) at src + u·du + v·dv
  int64_t du = 0, dv = 0;
  float* dst = nullptr;  // the picture's (u, v) at dst + u·ou + v·ov
  int64_t ou = 0, ov = 0;
  int majors = 0, minors = 0;
  double slope = 0;
  int phases = 1;
  int half = 0;          // whole samples either side of the window's centre
  double endWeight = 0;  // weight of the two samples beyond them
  double norm = 0;       // 1 / window length
  // Per column u: the whole line shift[u] = ⌊slope·u⌋ just above pixel
  // (u, 0), the sub-line phase[u] of it just above the pixels' own lines,
  // and how far towards the next sub-line they lie.
  std::vector<int> shift;
  std::vector<int> phase;
  std::vector<float> mix;
  // The columns by phase, each phase's in order: those of phase q are
  // byPhase[phaseStart[q]] … byPhase[phaseStart[q + 1] − 1].
  std::vector<int> byPhase;
  std::vector<int> phaseStart;
  // Per major position m ∈ [−half − 1, majors + half].
  std::vector<Footprint> footprints;

  float* out(int u, int v) const { return dst + u * ou + v * ov; }
  const Footprint* footprintsFrom(int m) const { return footprints.data() + size_t(m + half + 1); }
  // The columns of phase q in [u0, u1).
  std::pair<const int*, const int*> columns(int q, int u0, int u1) const {
    const int* begin = byPhase.data() + phaseStart[size_t(q)];
    const int* end = byPhase.data() + phaseStart[size_t(q) + 1];
    begin = std::lower_bound(begin, end, u0);
    return {begin, std::lower_bound(begin, end, u1)};
  }
};

// Two channels of a running sum.
using Pd2 = double __attribute__((vector_size(16)));
inline Pd2 loadPd2(const double* p) {
  Pd2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storePd2(double* p, Pd2 v) { std::memcpy(p, &v, sizeof v); }

// Per thread: the running sums of a line's sub-lines, and by column the
// window means of the last sub-line of the line before.
struct LineScratch {
  std::vector<double> sums;
  std::vector<float> previous;
};

// The pixels sample i of line b reads across it: rows b + top … of
// column lo + i, clamped into the picture, with the prefetch of those a
// few samples ahead.
template <int Rows>
TREMVALO_LANES void samplePixels(const MotionLines& m, int b, int lo, int count, int i, Px* px) {
  const Footprint* foot = m.footprintsFrom(lo);
  const float* src = m.src;
  const int64_t du = m.du, dv = m.dv;
  const int lastU = m.majors - 1, lastV = m.minors - 1;
  const float* column = src + std::clamp(lo + i, 0, lastU) * du;
  if (i + kPrefetchAhead < count) {
    const float* ahead = src + std::clamp(lo + i + kPrefetchAhead, 0, lastU) * du;
    const int top = b + foot[i + kPrefetchAhead].top;
    __builtin_prefetch(ahead + std::clamp(top, 0, lastV) * dv);
    __builtin_prefetch(ahead + std::clamp(top + Rows - 1, 0, lastV) * dv);
  }
  const int top = b + foot[i].top;
  if (top >= 0 && top + Rows - 1 <= lastV) {
    for (int r = 0; r < Rows; ++r) px[r] = loadPx(column + (top + r) * dv);
  } else {
    for (int r = 0; r < Rows; ++r) px[r] = loadPx(column + std::clamp(top + r, 0, lastV) * dv);
  }
}

// Sample i's share of sub-line q: the pixels across, each times its weight.
template <int Rows>
TREMVALO_LANES Px subLineSample(const Px* px, const float* weight) {
  Px g = px[0] * weight[0];
  for (int r = 1; r < Rows; ++r) g += px[r] * weight[r];
  return g;
}

// The running sums of line b's Q sub-lines over its `count` samples from
// major position lo: sums[q][i + 1] the sum of samples 0 … i, in double.
// Plain and in AVX2 (the four channels' sums in one register rather than
// two), with the same bits.
template <int Q, int Rows>
void plainSampleLine(const MotionLines& m, int b, int lo, int count, double* sums, size_t perSubLine) {
  const Footprint* foot = m.footprintsFrom(lo);
  Pd2 runLo[Q], runHi[Q];
  for (int q = 0; q < Q; ++q) {
    runLo[q] = runHi[q] = Pd2{0, 0};
    storePd2(sums + perSubLine * q, runLo[q]);
    storePd2(sums + perSubLine * q + 2, runHi[q]);
  }
  for (int i = 0; i < count; ++i) {
    Px px[Rows];
    samplePixels<Rows>(m, b, lo, count, i, px);
    for (int q = 0; q < Q; ++q) {
      const Px g = subLineSample<Rows>(px, foot[i].weight[q]);
      runLo[q] += Pd2{g[0], g[1]};
      runHi[q] += Pd2{g[2], g[3]};
      double* out = sums + perSubLine * q + size_t(i + 1) * 4;
      storePd2(out, runLo[q]);
      storePd2(out + 2, runHi[q]);
    }
  }
}

#if defined(__x86_64__)
template <int Q, int Rows>
TREMVALO_WIDE void wideSampleLine(const MotionLines& m, int b, int lo, int count, double* sums, size_t perSubLine) {
  const Footprint* foot = m.footprintsFrom(lo);
  __m256d run[Q];
  for (int q = 0; q < Q; ++q) {
    run[q] = _mm256_setzero_pd();
    _mm256_storeu_pd(sums + perSubLine * q, run[q]);
  }
  for (int i = 0; i < count; ++i) {
    Px px[Rows];
    samplePixels<Rows>(m, b, lo, count, i, px);
    for (int q = 0; q < Q; ++q) {
      const Px g = subLineSample<Rows>(px, foot[i].weight[q]);
      run[q] = _mm256_add_pd(run[q], _mm256_cvtps_pd(__m128(g)));
      _mm256_storeu_pd(sums + perSubLine * q + size_t(i + 1) * 4, run[q]);
    }
  }
}
#endif

// The window mean of sub-line q at column u from its running sums (those
// of line b, from major position lo): the whole samples within ±half and
// the two beyond at endWeight, times norm. Plain and in AVX2 (the four
// channels in one register), with the same bits.
struct LineSums {
  const double* sums;
  size_t perSubLine;
  int lo, half;
  double endWeight, norm;
};

TREMVALO_LANES Px plainMeanAt(const LineSums& l, int q, int u) {
  const double* c = l.sums + l.perSubLine * q + size_t(u - l.lo) * 4;
  const double* a = c - 4 * l.half - 4;  // the sum before sample c − half − 1
  const double* z = c + 4 * l.half + 4;  // the sum before sample c + half + 1
  auto part = [&](int ch) {
    const Pd2 inner = loadPd2(z + ch) - loadPd2(a + ch + 4);
    const Pd2 ends = loadPd2(z + ch + 4) - loadPd2(z + ch) + loadPd2(a + ch + 4) - loadPd2(a + ch);
    return (inner + ends * l.endWeight) * l.norm;
  };
  const Pd2 low = part(0), high = part(2);
  return Px{static_cast<float>(low[0]), static_cast<float>(low[1]), static_cast<float>(high[0]),
            static_cast<float>(high[1])};
}

#if defined(__x86_64__)
TREMVALO_WIDE inline Px wideMeanAt(const LineSums& l, int q, int u) {
  const double* c = l.sums + l.perSubLine * q + size_t(u - l.lo) * 4;
  const double* a = c - 4 * l.half - 4;
  const double* z = c + 4 * l.half + 4;
  const __m256d za = _mm256_loadu_pd(z), zb = _mm256_loadu_pd(z + 4);
  const __m256d aa = _mm256_loadu_pd(a), ab = _mm256_loadu_pd(a + 4);
  const __m256d inner = _mm256_sub_pd(za, ab);
  const __m256d ends = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(zb, za), ab), aa);
  const __m256d mean = _mm256_mul_pd(_mm256_add_pd(inner, _mm256_mul_pd(ends, _mm256_set1_pd(l.endWeight))),
                                     _mm256_set1_pd(l.norm));
  return Px(_mm256_cvtpd_ps(mean));
}
#endif

template <bool Wide>
TREMVALO_LANES Px meanAt(const LineSums& l, int q, int u) {
#if defined(__x86_64__)
  if constexpr (Wide) return wideMeanAt(l, q, u);
#endif
  return plainMeanAt(l, q, u);
}

// Line b: samples its Q sub-lines at the whole major positions around the
// columns where it crosses the picture, sums them, and writes the pixels
// that lie between two of them (when `emit`), each the mix of the two
// window means; keeps the last sub-line's means for line b + 1.
template <int Q, int Rows, bool Wide>
TREMVALO_LANES void blurLineBody(const MotionLines& m, int b, bool emit, LineScratch& s) {
  // The pixels of column u lie between lines shift[u] and shift[u] + minors.
  const auto first = std::lower_bound(m.shift.begin(), m.shift.end(), b - m.minors);
  const auto last = std::upper_bound(first, m.shift.end(), b);
  if (first == last) return;
  const int u0 = static_cast<int>(first - m.shift.begin()), u1 = static_cast<int>(last - m.shift.begin());
  const int lo = u0 - m.half - 1;
  const int count = u1 - u0 + 2 * m.half + 2;
  const size_t perSubLine = size_t(count + 1) * 4;
  s.sums.resize(perSubLine * Q);
  double* sums = s.sums.data();
#if defined(__x86_64__)
  if constexpr (Wide)
    wideSampleLine<Q, Rows>(m, b, lo, count, sums, perSubLine);
  else
#endif
    plainSampleLine<Q, Rows>(m, b, lo, count, sums, perSubLine);

  const LineSums l{sums, perSubLine, lo, m.half, m.endWeight, m.norm};
  const int lastV = m.minors - 1;
  if constexpr (Q == 1) {  // every pixel centre lies on a line
    if (emit)
      for (int u = u0; u < u1; ++u) {
        const int v = b - m.shift[size_t(u)];
        if (v >= 0 && v <= lastV) storePx(m.out(u, v), meanAt<Wide>(l, 0, u));
      }
    return;
  }
  auto put = [&](int u, int row, Px above, Px below) {
    const int v = row - m.shift[size_t(u)];
    if (emit && v >= 0 && v <= lastV) storePx(m.out(u, v), above + (below - above) * m.mix[size_t(u)]);
  };
  // Pixels between the last sub-line of line b − 1 and the first of b.
  {
    const auto [begin, end] = m.columns(Q - 1, u0, u1);
    for (const int* it = begin; it != end; ++it) {
      float* previous = &s.previous[size_t(*it) * 4];
      put(*it, b - 1, loadPx(previous), meanAt<Wide>(l, 0, *it));
      storePx(previous, meanAt<Wide>(l, Q - 1, *it));
    }
  }
  // Pixels between two sub-lines of line b.
  if (emit) {
    for (int q = 1; q < Q; ++q) {
      const auto [begin, end] = m.columns(q - 1, u0, u1);
      for (const int* it = begin; it != end; ++it)
        put(*it, b, meanAt<Wide>(l, q - 1, *it), meanAt<Wide>(l, q, *it));
    }
  }
}

#if defined(__x86_64__)
template <int Q, int Rows>
TREMVALO_WIDE void wideBlurLine(const MotionLines& m, int b, bool emit, LineScratch& s) {
  blurLineBody<Q, Rows, true>(m, b, emit, s);
}
#endif

template <int Q, int Rows>
void blurLine(const MotionLines& m, int b, bool emit, LineScratch& s) {
#if defined(__x86_64__)
  if (useWide()) return wideBlurLine<Q, Rows>(m, b, emit, s);
#endif
  blurLineBody<Q, Rows, false>(m, b, emit, s);
}

void buildFootprints(MotionLines& m, int rows) {
  m.footprints.resize(size_t(m.majors) + 2 * size_t(m.half) + 2);
  parallelRows(static_cast<int>(m.footprints.size()), [&](int i0, int i1) {
    for (int i = i0; i < i1; ++i) {
      Footprint& f = m.footprints[size_t(i)];
      const double across = -m.slope * (i - m.half - 1);  // the line's v at this m, less its intercept
      if (rows == 1) {  // level lines pass through pixel centres
        f.top = static_cast<int>(across);
        f.weight[0][0] = 1;
        continue;
      }
      f.top = static_cast<int>(std::floor(across)) - 1;
      for (int q = 0; q < m.phases; ++q) {
        const double z = across + double(q) / m.phases;
        const int below = static_cast<int>(std::floor(z));
        const double frac = z - below;
        // Rows below − 1 … below + 2; the kernel reaches 1 + slope < 2 pixels.
        double w[4], total = 0;
        for (int j = 0; j < 4; ++j) total += w[j] = motionLineFootprint(j - 1 - frac, m.slope);
        for (int j = 0; j < 4; ++j) f.weight[q][below - 1 + j - f.top] = static_cast<float>(w[j] / total);
      }
    }
  }, 64);
}

// buildFootprints(), kept by the calling thread: a clip's blur has the same
// footprints frame after frame.
void keptFootprints(MotionLines& m, int rows) {
  struct Kept {
    int majors = -1, half = 0, phases = 0, rows = 0;
    double slope = 0;
    std::vector<Footprint> footprints;
  };
  thread_local Kept kept;
  if (kept.majors != m.majors || kept.half != m.half || kept.phases != m.phases || kept.rows != rows ||
      kept.slope != m.slope) {
    buildFootprints(m, rows);
    kept = {m.majors, m.half, m.phases, rows, m.slope, m.footprints};
    return;
  }
  m.footprints = kept.footprints;
}

template <int Q, int Rows>
void blurLines(const MotionLines& m) {
  // Bands of whole lines; each first runs the line above it for its means.
  const int lines = m.shift.back() + m.minors + 1;
  parallelRows(lines, [&](int b0, int b1) {
    thread_local LineScratch s;
    if (Q > 1) s.previous.resize(size_t(m.majors) * 4);
    if (Q > 1 && b0 > 0) blurLine<Q, Rows>(m, b0 - 1, false, s);
    for (int b = b0; b < b1; ++b) blurLine<Q, Rows>(m, b, true, s);
  });
}

void runningSumMotion(WorkingImage& img, const PixelRect& r, double radius, double angle) {
  // The source: a copy of the window, rows packed, kept by the calling
  // thread (a 1080p picture's is 32 MB, which a fresh one would fault in
  // page by page every frame).
  thread_local std::vector<float> copyStore;
  const size_t floats = size_t(r.width) * size_t(r.height) * 4;
  if (copyStore.size() < floats) copyStore.resize(floats);
  float* copy = copyStore.data();
  const int64_t copyStride = int64_t{4} * r.width;
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::copy_n(img.pixel(r.x, r.y + y), copyStride, copy + copyStride * y);
  });

  const double ux = std::cos(angle), uy = -std::sin(angle);  // storage pixels, y down
  const bool alongX = std::fabs(ux) >= std::fabs(uy);
  MotionLines m;
  m.src = copy;
  m.du = alongX ? 4 : copyStride;
  m.dv = alongX ? copyStride : 4;
  m.dst = img.pixel(r.x, r.y);
  m.ou = alongX ? 4 : img.rowStride();
  m.ov = alongX ? img.rowStride() : 4;
  m.majors = alongX ? r.width : r.height;
  m.minors = alongX ? r.height : r.width;
  const double major = alongX ? ux : uy, minor = alongX ? uy : ux;
  m.slope = std::fabs(minor / major);
  if (minor / major > 0) {  // rising lines: run v the other way
    m.src += (m.minors - 1) * m.dv;
    m.dv = -m.dv;
    m.dst += (m.minors - 1) * m.ov;
    m.ov = -m.ov;
  }
  // The rounding of cos and sin at 0°, 45°, 90° … must not tilt the lines.
  if (m.slope < 1e-9) m.slope = 0;
  if (m.slope > 1 - 1e-9) m.slope = 1;

  // The window covers 2·radius + 1 pixels along the direction, as many as
  // the direct mean has samples, projected onto the major axis.
  const double length = (2 * radius + 1) * std::fabs(major);
  const double half = (length - 1) / 2;
  m.half = static_cast<int>(half);
  m.endWeight = half - m.half;
  m.norm = 1 / length;

  // Level and diagonal lines pass through pixel centres; others need
  // sub-lines between.
  const bool throughCentres = m.slope == 0 || m.slope == 1;
  m.phases = throughCentres ? 1 : kMotionPhases;
  m.shift.resize(size_t(m.majors));
  m.phase.resize(size_t(m.majors));
  m.mix.resize(size_t(m.majors));
  m.phaseStart.assign(size_t(m.phases) + 1, 0);
  for (int u = 0; u < m.majors; ++u) {
    const double s = m.slope * u;
    const int whole = static_cast<int>(s);
    const double sub = (s - whole) * m.phases;
    const int q = std::min(static_cast<int>(sub), m.phases - 1);
    m.shift[size_t(u)] = whole;
    m.phase[size_t(u)] = q;
    m.mix[size_t(u)] = static_cast<float>(sub - q);
    ++m.phaseStart[size_t(q) + 1];
  }
  for (int q = 0; q < m.phases; ++q) m.phaseStart[size_t(q) + 1] += m.phaseStart[size_t(q)];
  m.byPhase.resize(size_t(m.majors));
  std::vector<int> next(m.phaseStart.begin(), m.phaseStart.end() - 1);
  for (int u = 0; u < m.majors; ++u) m.byPhase[size_t(next[size_t(m.phase[size_t(u)])]++)] = u;

  const int rows = m.slope == 0 ? 1 : m.slope == 1 ? 4 : 5;
  keptFootprints(m, rows);
  if (m.slope == 0)
    blurLines<1, 1>(m);
  else if (m.slope == 1)
    blurLines<1, 4>(m);
  else
    blurLines<kMotionPhases, 5>(m);
}

PixelRect motionRect(WorkingImage& img, const PixelRect& extent, double& radius, double angle) {
  if (!(radius > 0) || !std::isfinite(angle)) return {};
  radius = std::min(radius, kMotionRadiusLimit);
  return kernels::storageRect(img, extent);
}

}  // namespace

// Motion blur: each pixel becomes the mean of the picture, read bilinearly
// and held at the extent's edge pixels, along 2·radius + 1 pixels centred
// on it in the direction (cos angle, −sin angle) of storage pixels (y down).
//
// Below a radius of 1 the direct mean of 2⌈radius⌉ + 1 bilinear samples
// does it; its cost grows with the radius. From 1 up running sums do, at a
// cost per pixel that does not:
// - u is the major axis of the direction (x when |cos| ≥ |sin|), v the
//   other, oriented so that the lines v = c − k·u fall, k = |minor / major|
//   ≤ 1. Each line is sampled at whole u = m: the bilinear picture along the
//   line weighted by tri(u − m), so that the samples add up to the integral
//   along it. That is Σᵢ K(i − z)·p(m, i) over the rows i of column m, with
//   z = c − k·m and K = tri ∗ tri(·/k)/k (at most four rows), clamped rows
//   and columns standing for the held edges.
// - Along each line, a box of L = (2·radius + 1)·d samples, d the larger of
//   |cos| and |sin| (the blur's length on the major axis): the whole
//   samples within ±⌊(L − 1)/2⌋ and the two beyond at weight
//   (L − 1)/2 − ⌊(L − 1)/2⌋, divided by L, from prefix sums, so the length
//   follows the radius continuously.
// - Lines lie at intercepts c = j / 4 (whole c when k is 0 or 1: then every
//   pixel centre is on a line). Pixel (u, v) lies on c = v + k·u and takes
//   the linear mix of the two lines around that intercept.
// Lines run in bands on the row pool; a line writes only its own pixels.
void motion(WorkingImage& img, const PixelRect& extent, double radius, double angle) {
  const PixelRect r = motionRect(img, extent, radius, angle);
  if (r.isEmpty()) return;
  if (radius < kRunningSumsFrom)
    directMotion(img, r, radius, angle);
  else
    runningSumMotion(img, r, radius, angle);
}

void motionReference(WorkingImage& img, const PixelRect& extent, double radius, double angle) {
  const PixelRect r = motionRect(img, extent, radius, angle);
  if (!r.isEmpty()) directMotion(img, r, radius, angle);
}

}  // namespace tremvalo::BlurFilters
