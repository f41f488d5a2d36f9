// The gaussian blur (GaussianBlur.h): three running-sum box passes across
// the rows and three down the columns, plain and in AVX2, which give the
// same bits.
#include "engine/compositing/GaussianBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

namespace {

// Three odd box widths whose successive passes have the variance of a
// gaussian of `sigma`: the widths wl and wl + 2 around √(12σ²/3 + 1), m of
// the first and 3 − m of the second.
std::array<int, 3> boxWidths(double sigma) {
  constexpr double n = 3;
  sigma = std::min(sigma, 1.0e4);  // far beyond any picture; keeps the widths in int
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int wl = std::max(1, static_cast<int>(std::floor(ideal)));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
  const int m = static_cast<int>(std::lround(mIdeal));
  return {0 < m ? wl : wu, 1 < m ? wl : wu, 2 < m ? wl : wu};
}

// One box pass over R lines of n samples of C channels, each contiguous,
// the lines `inStride` and `outStride` floats apart: out[l][i] is the mean
// of in[l][i − r … i + r], indices clamped into 0…n − 1. The lines'
// running sums are independent, so the core works on all of them at once
// where one line's sum would wait on itself each step.
// Only samples 0 … until − 1 are made (the sums run from the start, so
// they are the same bits as when all are).
template <int C, int R>
void boxPass(const float* in, int64_t inStride, float* out, int64_t outStride, int n, int r, int until) {
  using Acc = std::conditional_t<C == 4, Px, float>;
  auto load = [](const float* p) -> Acc {
    if constexpr (C == 4) return loadPx(p);
    else return *p;
  };
  auto store = [](float* p, Acc v) {
    if constexpr (C == 4) storePx(p, v);
    else *p = v;
  };
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  Acc acc[R];
  for (int l = 0; l < R; ++l) acc[l] = load(in + inStride * l) * static_cast<float>(r + 1);
  for (int i = 1; i <= r; ++i)
    for (int l = 0; l < R; ++l) acc[l] += load(in + inStride * l + int64_t{C} * std::min(i, n - 1));
  auto emit = [&](int i, int64_t add, int64_t sub) {
    for (int l = 0; l < R; ++l) {
      store(out + outStride * l + int64_t{C} * i, acc[l] * inv);
      acc[l] += load(in + inStride * l + add) - load(in + inStride * l + sub);
    }
  };
  auto at = [&](int i) { return int64_t{C} * std::clamp(i, 0, n - 1); };
  // Only the first r and last r + 1 samples reach past an end; the middle
  // runs without clamping.
  const int head = std::min(r, until), tail = std::min(until, std::max(head, n - r - 1));
  int i = 0;
  for (; i < head; ++i) emit(i, at(i + r + 1), at(i - r));
  for (; i < tail; ++i) emit(i, int64_t{C} * (i + r + 1), int64_t{C} * (i - r));
  for (; i < until; ++i) emit(i, at(i + r + 1), at(i - r));
}

// How far each of the three passes must go for the last to give its
// samples 0 … until − 1: a pass reads up to r + 1 past each sample it makes
// (the edge sample when that lies beyond the end).
std::array<int, 3> passEnds(int n, int until, const std::array<int, 3>& widths) {
  std::array<int, 3> ends;
  ends[2] = std::min(n, until);
  ends[1] = std::min(n, ends[2] + (widths[2] - 1) / 2 + 1);
  ends[0] = std::min(n, ends[1] + (widths[1] - 1) / 2 + 1);
  for (int& e : ends)
    if (e >= n - 1) e = n;  // the edge sample is read: made too
  return ends;
}

// Three passes over R lines of n samples `stride` floats apart, from
// `lines` to `out`, through R lines of `tmp` (the lines are worked in too).
// `ends`: how far each pass goes (passEnds()).
template <int C, int R>
void blurLines(float* lines, float* out, int64_t stride, float* tmp, int n, const std::array<int, 3>& widths,
               const std::array<int, 3>& ends) {
  const int64_t t = int64_t{C} * n;
  boxPass<C, R>(lines, stride, tmp, t, n, (widths[0] - 1) / 2, ends[0]);
  boxPass<C, R>(tmp, t, lines, stride, n, (widths[1] - 1) / 2, ends[1]);
  boxPass<C, R>(lines, stride, out, stride, n, (widths[2] - 1) / 2, ends[2]);
}

// The vertical box pass below in AVX2, eight columns a vector: the same
// per-column sums in the same order, so the same bits. Does whole blocks of
// 64 columns from c on and returns where it stopped.
#if defined(__x86_64__)
TREMVALO_WIDE int wideBoxColumns(const float* src, float* dst, int64_t stride, int64_t dstStride, int n, int r,
                                  int until, int c, int c1) {
  constexpr int kVectors = 8;
  const __m256 inv = _mm256_set1_ps(1.0f / static_cast<float>(2 * r + 1));
  const __m256 first = _mm256_set1_ps(static_cast<float>(r + 1));
  for (; c + 8 * kVectors <= c1; c += 8 * kVectors) {
    __m256 acc[kVectors];
    for (int k = 0; k < kVectors; ++k) acc[k] = _mm256_mul_ps(_mm256_loadu_ps(src + c + 8 * k), first);
    for (int i = 1; i <= r; ++i) {
      const float* p = src + stride * std::min(i, n - 1) + c;
      for (int k = 0; k < kVectors; ++k) acc[k] = _mm256_add_ps(acc[k], _mm256_loadu_ps(p + 8 * k));
    }
    for (int y = 0; y < until; ++y) {
      float* out = dst + dstStride * y + c;
      const float* add = src + stride * std::min(y + r + 1, n - 1) + c;
      const float* sub = src + stride * std::max(y - r, 0) + c;
      for (int k = 0; k < kVectors; ++k) {
        _mm256_storeu_ps(out + 8 * k, _mm256_mul_ps(acc[k], inv));
        acc[k] = _mm256_add_ps(acc[k], _mm256_sub_ps(_mm256_loadu_ps(add + 8 * k), _mm256_loadu_ps(sub + 8 * k)));
      }
    }
  }
  return c;
}
#else
int wideBoxColumns(const float*, float*, int64_t, int64_t, int, int, int, int c, int) { return c; }
#endif

// One vertical box pass over the float columns [c0, c1) of a plane: dst
// rows are the means of src rows y − r … y + r, rows clamped into 0…n − 1,
// for y below `until`. Running sums per column, a row segment at a time,
// so every read is contiguous. dst's rows lie `dstStride` floats apart
// (`stride` unless told: a band's own buffer has its own).
void boxColumns(const float* src, float* dst, int64_t stride, int n, int r, int until, int c0, int c1,
                int64_t dstStride = -1) {
  if (dstStride < 0) dstStride = stride;
  constexpr int kLanes = 32;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  auto row = [&](int y) { return src + stride * std::clamp(y, 0, n - 1); };
  int c = useWide() ? wideBoxColumns(src, dst, stride, dstStride, n, r, until, c0, c1) : c0;
  // Four columns a vector, the last few one by one.
  while (c + 4 <= c1) {
    const int m = std::min(kLanes, c1 - c) / 4;
    Px acc[kLanes / 4];
    for (int k = 0; k < m; ++k) acc[k] = loadPx(src + c + 4 * k) * static_cast<float>(r + 1);
    for (int i = 1; i <= r; ++i) {
      const float* p = row(i) + c;
      for (int k = 0; k < m; ++k) acc[k] += loadPx(p + 4 * k);
    }
    for (int y = 0; y < until; ++y) {
      float* out = dst + dstStride * y + c;
      const float* add = row(y + r + 1) + c;
      const float* sub = row(y - r) + c;
      for (int k = 0; k < m; ++k) {
        storePx(out + 4 * k, acc[k] * inv);
        acc[k] += loadPx(add + 4 * k) - loadPx(sub + 4 * k);
      }
    }
    c += 4 * m;
  }
  for (; c < c1; ++c) {
    float acc = src[c] * static_cast<float>(r + 1);
    for (int i = 1; i <= r; ++i) acc += row(i)[c];
    for (int y = 0; y < until; ++y) {
      dst[dstStride * y + c] = acc * inv;
      acc += row(y + r + 1)[c] - row(y - r)[c];
    }
  }
}

// Lines y0 … y1 − 1 of the rows blurred across into `out`, as many at a
// time as there are left of R, R / 2, … 1.
template <int C, int R>
void blurRows(float* data, float* out, int width, int64_t stride, int y0, int y1, const std::array<int, 3>& widths,
              const std::array<int, 3>& ends, float* tmp) {
  for (; y0 + R <= y1; y0 += R)
    blurLines<C, R>(data + stride * y0, out + stride * y0, stride, tmp, width, widths, ends);
  if constexpr (R > 1) blurRows<C, R / 2>(data, out, width, stride, y0, y1, widths, ends, tmp);
}

// Four lines of one channel side by side, as a line of four-channel pixels
// (lane l of pixel i is sample i of line l; the lines `stride` floats
// apart), and back.
void interleaveLines(const float* in, int64_t stride, int n, float* out) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128 a = _mm_loadu_ps(in + i), b = _mm_loadu_ps(in + stride + i);
    __m128 c = _mm_loadu_ps(in + 2 * stride + i), d = _mm_loadu_ps(in + 3 * stride + i);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(out + 4 * i, a);
    _mm_storeu_ps(out + 4 * i + 4, b);
    _mm_storeu_ps(out + 4 * i + 8, c);
    _mm_storeu_ps(out + 4 * i + 12, d);
  }
#endif
  for (; i < n; ++i)
    for (int l = 0; l < 4; ++l) out[4 * i + l] = in[stride * l + i];
}
void deinterleaveLines(const float* in, int n, float* out, int64_t stride) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128 a = _mm_loadu_ps(in + 4 * i), b = _mm_loadu_ps(in + 4 * i + 4);
    __m128 c = _mm_loadu_ps(in + 4 * i + 8), d = _mm_loadu_ps(in + 4 * i + 12);
    _MM_TRANSPOSE4_PS(a, b, c, d);
    _mm_storeu_ps(out + i, a);
    _mm_storeu_ps(out + stride + i, b);
    _mm_storeu_ps(out + 2 * stride + i, c);
    _mm_storeu_ps(out + 3 * stride + i, d);
  }
#endif
  for (; i < n; ++i)
    for (int l = 0; l < 4; ++l) out[stride * l + i] = in[4 * i + l];
}

// blurRows() for one channel: each lane of a four-channel pass does what
// the one-channel pass does for its line, so four lines side by side cost
// one vector pass instead of four scalar ones; sixteen at a time, as four
// (each pass's running sums wait on themselves every sample: four of them
// keep the adder busy where one or two leave it waiting).
// `tmp` holds 48 × width floats.
void blurSingleChannelRows(float* data, float* out, int width, int64_t stride, int y0, int y1,
                           const std::array<int, 3>& widths, const std::array<int, 3>& ends, float* tmp) {
  const int64_t q = int64_t{4} * width;
  float* const in = tmp;
  float* const blurred = tmp + 4 * q;
  float* const work = tmp + 8 * q;
  for (; y0 + 16 <= y1; y0 += 16) {
    for (int g = 0; g < 4; ++g) interleaveLines(data + stride * (y0 + 4 * g), stride, width, in + g * q);
    blurLines<4, 4>(in, blurred, q, work, width, widths, ends);
    for (int g = 0; g < 4; ++g) deinterleaveLines(blurred + g * q, ends[2], out + stride * (y0 + 4 * g), stride);
  }
  for (; y0 + 8 <= y1; y0 += 8) {
    interleaveLines(data + stride * y0, stride, width, in);
    interleaveLines(data + stride * (y0 + 4), stride, width, in + q);
    blurLines<4, 2>(in, blurred, q, work, width, widths, ends);
    deinterleaveLines(blurred, ends[2], out + stride * y0, stride);
    deinterleaveLines(blurred + q, ends[2], out + stride * (y0 + 4), stride);
  }
  if (y0 + 4 <= y1) {
    interleaveLines(data + stride * y0, stride, width, in);
    blurLines<4, 1>(in, blurred, q, work, width, widths, ends);
    deinterleaveLines(blurred, ends[2], out + stride * y0, stride);
    y0 += 4;
  }
  blurRows<1, 2>(data, out, width, stride, y0, y1, widths, ends, tmp);
}

// Picture-sized working planes kept by the calling thread from one call
// to the next (a fresh one would be faulted in page by page every frame),
// shared by every blur it runs.
// Only grown: a thread that blurs a small patch and then a whole picture
// each frame would otherwise clear the difference again every time.
float* keptStore(int which, size_t floats) {
  thread_local std::vector<float> stores[2];
  std::vector<float>& s = stores[which];
  if (s.size() < floats) s.resize(floats);
  return s.data();
}

// The blur where only columns [0, needX) of rows [0, needY) and columns
// [fromX, needX) are read afterwards: those samples are exact, the rest
// undefined. Every pass's running sums start at the first sample, so a
// sample comes out with the same bits however far the passes go.
template <int C>
void gaussianBlurChannels(float* data, int width, int height, int64_t stride, double sigma, int fromX, int needX,
                          int needY) {
  const auto widths = boxWidths(sigma);
  const std::array<int, 3> across = passEnds(width, needX, widths), down = passEnds(height, needY, widths);
  // Rows from the picture into a plane of its size, then columns: three
  // passes from the plane to the picture and back, ending in the picture.
  float* other = keptStore(0, static_cast<size_t>(stride) * height);
  // Rows, each band with its own working lines.
  parallelRows(height, [&](int y0, int y1) {
    thread_local std::vector<float> tmp;
    tmp.resize(static_cast<size_t>(width) * 48);
    if constexpr (C == 1)
      blurSingleChannelRows(data, other, width, stride, y0, y1, widths, across, tmp.data());
    else
      blurRows<C, 4>(data, other, width, stride, y0, y1, widths, across, tmp.data());
  }, C == 1 ? 16 : 4);
  // Columns, a band of columns per task.
  const int f0 = fromX * C, floats = needX * C;
  constexpr int kBand = 256;
  parallelRows((floats - f0 + kBand - 1) / kBand, [&](int b0, int b1) {
    const int c0 = f0 + b0 * kBand, c1 = std::min(floats, f0 + b1 * kBand);
    boxColumns(other, data, stride, height, (widths[0] - 1) / 2, down[0], c0, c1);
    boxColumns(data, other, stride, height, (widths[1] - 1) / 2, down[1], c0, c1);
    boxColumns(other, data, stride, height, (widths[2] - 1) / 2, down[2], c0, c1);
  }, 1);
}

}  // namespace

void gaussianBlurStreamed(int width, int height, double sigma, const RowLoad& load, const RowStore& store) {
  if (width <= 0 || height <= 0) return;
  if (!(sigma >= 0.5) || !std::isfinite(sigma)) {  // no blur: each row as it came
    parallelRows(height, [&](int y0, int y1) {
      thread_local std::vector<float> row;
      row.resize(size_t(width) * 4);
      for (int y = y0; y < y1; ++y) {
        load(y, row.data());
        store(y, 0, row.data(), width);
      }
    });
    return;
  }
  const auto widths = boxWidths(sigma);
  const std::array<int, 3> across = passEnds(width, width, widths), down = passEnds(height, height, widths);
  const int64_t stride = int64_t{4} * width;
  // The two planes the passes go between.
  float* const a = keptStore(0, static_cast<size_t>(stride) * height);
  float* const b = keptStore(1, static_cast<size_t>(stride) * height);
  // Rows: four at a time from the source into a working block, blurred
  // across into a.
  parallelRows(height, [&](int y0, int y1) {
    thread_local std::vector<float> tmp, lines;
    tmp.resize(static_cast<size_t>(width) * 48);
    lines.resize(static_cast<size_t>(stride) * 4);
    for (int y = y0; y < y1; y += 4) {
      const int m = std::min(4, y1 - y);
      for (int l = 0; l < m; ++l) load(y + l, lines.data() + stride * l);
      blurRows<4, 4>(lines.data(), a + stride * y, width, stride, 0, m, widths, across, tmp.data());
    }
  }, 4);
  // Columns, a band of columns per task: a to b, back, and the last pass
  // into the band's own rows, handed out row by row.
  constexpr int kBand = 256;
  const int floats = static_cast<int>(stride);
  parallelRows((floats + kBand - 1) / kBand, [&](int b0, int b1) {
    thread_local std::vector<float> band;
    band.resize(static_cast<size_t>(kBand) * height);
    for (int k = b0; k < b1; ++k) {
      const int c0 = k * kBand, c1 = std::min(floats, c0 + kBand);
      boxColumns(a, b, stride, height, (widths[0] - 1) / 2, down[0], c0, c1);
      boxColumns(b, a, stride, height, (widths[1] - 1) / 2, down[1], c0, c1);
      boxColumns(a + c0, band.data(), stride, height, (widths[2] - 1) / 2, down[2], 0, c1 - c0, kBand);
      for (int y = 0; y < height; ++y) store(y, c0 / 4, band.data() + int64_t{kBand} * y, (c1 - c0) / 4);
    }
  }, 1);
}

void gaussianBlurPlanesStreamed(std::span<const StreamedPlane> planes) {
  struct Plan {
    std::array<int, 3> widths{}, across{}, down{};
    float* a = nullptr;
    float* b = nullptr;
    int firstRow = 0, firstBand = 0;
    bool blurs = false;
  };
  // Bands of 64 columns: a plane of a few hundred columns still makes
  // enough tasks for the pool, and a band's three passes stay in cache.
  constexpr int kBand = 64;
  // Two working planes per plane, kept by the calling thread from one call
  // to the next (keptStore()'s reasons).
  thread_local std::vector<std::vector<float>> kept;
  if (kept.size() < 2 * planes.size()) kept.resize(2 * planes.size());
  std::vector<Plan> plans(planes.size());
  int rows = 0, bands = 0, widest = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    const StreamedPlane& p = planes[i];
    Plan& plan = plans[i];
    plan.firstRow = rows;
    plan.firstBand = bands;
    if (p.width <= 0 || p.height <= 0) continue;
    rows += p.height;
    widest = std::max(widest, p.width);
    plan.blurs = p.sigma >= 0.5 && std::isfinite(p.sigma);
    if (!plan.blurs) continue;
    plan.widths = boxWidths(p.sigma);
    plan.across = passEnds(p.width, p.width, plan.widths);
    plan.down = passEnds(p.height, p.height, plan.widths);
    const size_t size = size_t(p.width) * size_t(p.height);
    for (size_t k : {2 * i, 2 * i + 1})
      if (kept[k].size() < size) kept[k].resize(size);
    plan.a = kept[2 * i].data();
    plan.b = kept[2 * i + 1].data();
    bands += (p.width + kBand - 1) / kBand;
  }
  if (rows == 0) return;
  // Rows of every plane, sixteen at a time from the source into working
  // lines, blurred across into the plane's a (or handed on as loaded).
  parallelRows(rows, [&](int r0, int r1) {
    thread_local std::vector<float> tmp, lines;
    tmp.resize(size_t(widest) * 48);
    lines.resize(size_t(widest) * 16);
    for (size_t i = 0; i < planes.size(); ++i) {
      const StreamedPlane& p = planes[i];
      const Plan& plan = plans[i];
      const int y0 = std::max(r0 - plan.firstRow, 0), y1 = std::min(r1 - plan.firstRow, std::max(p.height, 0));
      for (int y = y0; y < y1; y += 16) {
        const int m = std::min(16, y1 - y);
        for (int l = 0; l < m; ++l) p.load(y + l, lines.data() + int64_t{p.width} * l);
        if (!plan.blurs) {
          for (int l = 0; l < m; ++l) p.store(y + l, 0, lines.data() + int64_t{p.width} * l, p.width);
          continue;
        }
        blurSingleChannelRows(lines.data(), plan.a + int64_t{p.width} * y, p.width, p.width, 0, m, plan.widths,
                              plan.across, tmp.data());
      }
    }
  }, 16);
  if (bands == 0) return;
  // Columns, a band of columns of one plane per task: a to b, back, and
  // the last pass into the band's own rows, handed out row by row.
  parallelRows(bands, [&](int b0, int b1) {
    thread_local std::vector<float> band;
    for (int k = b0; k < b1; ++k) {
      // The first plane blurred whose bands reach past k holds it.
      size_t i = 0;
      while (!plans[i].blurs || k >= plans[i].firstBand + (planes[i].width + kBand - 1) / kBand) ++i;
      const StreamedPlane& p = planes[i];
      const Plan& plan = plans[i];
      band.resize(size_t(kBand) * size_t(p.height));
      const int c0 = (k - plan.firstBand) * kBand, c1 = std::min(p.width, c0 + kBand);
      const auto& w = plan.widths;
      boxColumns(plan.a, plan.b, p.width, p.height, (w[0] - 1) / 2, plan.down[0], c0, c1);
      boxColumns(plan.b, plan.a, p.width, p.height, (w[1] - 1) / 2, plan.down[1], c0, c1);
      boxColumns(plan.a + c0, band.data(), p.width, p.height, (w[2] - 1) / 2, plan.down[2], 0, c1 - c0, kBand);
      for (int y = 0; y < p.height; ++y) p.store(y, c0, band.data() + int64_t{kBand} * y, c1 - c0);
    }
  }, 1);
}

std::array<int, 3> gaussianBoxWidths(double sigma) { return boxWidths(sigma); }

int gaussianReach(double sigma) {
  if (!(sigma >= 0.5) || !std::isfinite(sigma)) return 0;
  const auto w = boxWidths(sigma);
  return (w[0] - 1) / 2 + (w[1] - 1) / 2 + (w[2] - 1) / 2 + 1;
}

void gaussianBlur(float* data, int width, int height, int64_t stride, int channels, double sigma) {
  gaussianBlurPart(data, width, height, stride, channels, sigma, {0, 0, width, height});
}

void gaussianBlurPart(float* data, int width, int height, int64_t stride, int channels, double sigma,
                      const PixelRect& needed) {
  if (!(sigma >= 0.5) || !std::isfinite(sigma) || width <= 0 || height <= 0 || !data) return;
  const PixelRect part = needed.intersected({0, 0, width, height});
  if (part.isEmpty()) return;
  // The passes run from row and column 0 whatever the part's corner.
  if (channels == 1)
    gaussianBlurChannels<1>(data, width, height, stride, sigma, part.x, part.maxX(), part.maxY());
  else if (channels == 4)
    gaussianBlurChannels<4>(data, width, height, stride, sigma, part.x, part.maxX(), part.maxY());
}

}  // namespace tremvalo
