#include "views/preview/PreviewPictureScaler.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/RowPool.h"
#include "views/preview/PreviewYuvMatrix.h"

namespace tremvalo {

namespace {

// More taps than this (a picture shown at a 60th of its size) is left to
// swscale.
constexpr int kMaxTaps = 64;

// Below this share of one sample, a filter's first taps are dropped, as
// swscale drops them.
constexpr double kReduceCutoff = 0.002;

// Samples readable past a row a horizontal pass reads: three weighted
// zero, and the rest of an eight-sample load from the row's last one.
constexpr int kRowSpare = 8;

// The matrix per sample code, to 0…255.
struct Matrix {
  float y, rv, ro, gu, gv, go, bu, bo;
};

Matrix matrixFor(const YuvLayout& l) {
  const YuvToRgb t = yuvToRgb(l);
  const auto f = [](double v) { return float(v * 255); };
  return {f(t.m[0][0]), f(t.m[0][2]), f(t.offset[0]), f(t.m[1][1]),
          f(t.m[1][2]), f(t.offset[1]), f(t.m[2][1]), f(t.offset[2])};
}

// ---- plain loops ---------------------------------------------------------------------
//
// Each finishes a row from i on; the wide loops below do the bulk first
// with the same products and sums in the same order (no multiply-add
// contraction in this file), so both give the same bits.

// Tap by tap over the row, so the compiler vectorises each pass.
template <class T>
void verticalPlain(const T* const* rows, const float* w, int taps, float* __restrict out, int n, int i) {
  const T* r0 = rows[0];
  const float w0 = w[0];
  for (int x = i; x < n; ++x) out[x] = w0 * float(r0[x]);
  for (int k = 1; k < taps; ++k) {
    const T* r = rows[k];
    const float wk = w[k];
    for (int x = i; x < n; ++x) out[x] = out[x] + wk * float(r[x]);
  }
}

// Each four taps summed in pairs, the fours one after the other. Four
// outputs a step with SSE2 (every x86-64 has it): the products of four
// outputs' taps transposed, so the same pairs are summed lane by lane.
void horizontalPlain(const float* in, const PreviewPictureScaler::Axis& a, float* out, int n, int i) {
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    __m128 v = _mm_setzero_ps();
    for (int k = 0; k < a.taps; k += 4) {
      __m128 p[4];
      for (int j = 0; j < 4; ++j)
        p[j] = _mm_mul_ps(_mm_loadu_ps(a.weight.data() + size_t(i + j) * size_t(a.taps) + size_t(k)),
                          _mm_loadu_ps(in + a.pos[size_t(i + j)] + k));
      _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
      const __m128 four = _mm_add_ps(_mm_add_ps(p[0], p[1]), _mm_add_ps(p[2], p[3]));
      v = k == 0 ? four : _mm_add_ps(v, four);
    }
    _mm_storeu_ps(out + i, v);
  }
#endif
  for (; i < n; ++i) {
    const float* s = in + a.pos[size_t(i)];
    const float* w = a.weight.data() + size_t(i) * size_t(a.taps);
    float v = 0;
    for (int k = 0; k < a.taps; k += 4) {
      const float four = (w[k] * s[k] + w[k + 1] * s[k + 1]) + (w[k + 2] * s[k + 2] + w[k + 3] * s[k + 3]);
      v = k == 0 ? four : v + four;
    }
    out[i] = v;
  }
}

// Through a signed integer: SSE2 converts floats to those only.
inline uint32_t channel(float v) { return uint32_t(int32_t(std::min(std::max(v, 0.0f), 255.0f) + 0.5f)); }

// Luma as floats from the scaled row, or as the plane's own samples where
// the picture keeps the frame's luma (the same values: samples are whole).
template <class L>
void convertPlain(const L* y, const float* u, const float* v, const Matrix& m, uint32_t* out, int n, int i) {
  for (; i < n; ++i) {
    const float l = m.y * float(y[i]);
    const float r = l + m.rv * v[i] + m.ro;
    const float g = l + m.gu * u[i] + m.gv * v[i] + m.go;
    const float b = l + m.bu * u[i] + m.bo;
    out[i] = 0xff000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
  }
}

// ---- wide loops (AVX2) ---------------------------------------------------------------

#if defined(__x86_64__)
#define TREMVALO_WIDE __attribute__((target("avx2")))

TREMVALO_WIDE inline __m256 wideSamples(const uint8_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
TREMVALO_WIDE inline __m256 wideSamples(const uint16_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}
TREMVALO_WIDE inline __m256 wideSamples(const float* s) { return _mm256_loadu_ps(s); }

template <class T>
TREMVALO_WIDE int verticalWide(const T* const* rows, const float* w, int taps, float* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 s = _mm256_mul_ps(_mm256_set1_ps(w[0]), wideSamples(rows[0] + i));
    for (int k = 1; k < taps; ++k) s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(w[k]), wideSamples(rows[k] + i)));
    _mm256_storeu_ps(out + i, s);
  }
  return i;
}

// Eight outputs whose samples spread wider: four samples of output j in
// the low half and of j + 4 in the high half, times their weights, summed
// by two horizontal adds of four such vectors, which lands the eight sums
// in order.
TREMVALO_WIDE inline void spreadGroup(const float* in, const int32_t* pos, const float* w, int fours, float* out) {
  __m256 v = _mm256_setzero_ps();
  for (int f = 0; f < fours; ++f, w += 32) {
    __m256 p[4];
    for (int j = 0; j < 4; ++j) {
      const __m256 s = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(in + pos[j] + 4 * f)),
                                            _mm_loadu_ps(in + pos[j + 4] + 4 * f), 1);
      p[j] = _mm256_mul_ps(_mm256_loadu_ps(w + 8 * j), s);
    }
    const __m256 four = _mm256_hadd_ps(_mm256_hadd_ps(p[0], p[1]), _mm256_hadd_ps(p[2], p[3]));
    v = f == 0 ? four : _mm256_add_ps(v, four);
  }
  _mm256_storeu_ps(out, v);
}

// Eight outputs a step. Where their samples lie within eight of the
// first one's (a growing picture), tap by tap: the eight samples of tap k
// picked out of one load, times the tap's eight weights, and each four
// taps' products summed in pairs; elsewhere spreadGroup(). Both sum what
// the plain loop sums, in its order. The P rows
// (both chroma planes) share one axis: its weights are read once for all.
template <int P>
TREMVALO_WIDE int horizontalWide(const float* const (&rows)[P], const PreviewPictureScaler::Axis& a,
                                 float* const (&results)[P], int n) {
  // Locals: the stores below may alias anything the axis and the row
  // arrays hold.
  const float* in[P];
  float* out[P];
  for (int q = 0; q < P; ++q) in[q] = rows[q], out[q] = results[q];
  const int taps = a.taps, fours = taps / 4;
  const bool linear = a.live <= 2;
  const float* w = a.grouped.data();
  const int32_t* const positions = a.pos.data();
  const uint8_t* const near = a.near.data();
  const int32_t* const lanes = a.lane.data();
  int i = 0;
  for (; i + 8 <= n; i += 8, w += 8 * taps) {
    const int32_t* pos = positions + i;
    if (near[i / 8]) {
      const __m256i lane = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + i));
      if (linear) {
        // Linear interpolation: the two taps' sum is what the four give
        // (the others add a zero).
        const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8);
        for (int q = 0; q < P; ++q) {
          const float* s = in[q] + pos[0];
          const __m256 p0 = _mm256_mul_ps(w0, _mm256_permutevar8x32_ps(_mm256_loadu_ps(s), lane));
          const __m256 p1 = _mm256_mul_ps(w1, _mm256_permutevar8x32_ps(_mm256_loadu_ps(s + 1), lane));
          _mm256_storeu_ps(out[q] + i, _mm256_add_ps(p0, p1));
        }
        continue;
      }
      for (int q = 0; q < P; ++q) {
        const float* s = in[q] + pos[0];
        __m256 v = _mm256_setzero_ps();
        for (int f = 0; f < fours; ++f, s += 4) {
          __m256 p[4];
          for (int j = 0; j < 4; ++j)
            p[j] = _mm256_mul_ps(_mm256_loadu_ps(w + 32 * f + 8 * j),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(s + j), lane));
          const __m256 four = _mm256_add_ps(_mm256_add_ps(p[0], p[1]), _mm256_add_ps(p[2], p[3]));
          v = f == 0 ? four : _mm256_add_ps(v, four);
        }
        _mm256_storeu_ps(out[q] + i, v);
      }
      continue;
    }
    for (int q = 0; q < P; ++q) spreadGroup(in[q], pos, w, fours, out[q] + i);
  }
  return i;
}

// channel() before its clamp: the packs below saturate to 0…255 what it
// clamps there (whole numbers; a NaN converts to the most negative one, 0
// there as in channel()). The sums stay far inside an int32.
TREMVALO_WIDE inline __m256i wideChannel(__m256 v) { return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f))); }

template <class L>
TREMVALO_WIDE int convertWide(const L* y, const float* u, const float* v, const Matrix& m, uint32_t* out, int n) {
  const __m256 my = _mm256_set1_ps(m.y), rv = _mm256_set1_ps(m.rv), ro = _mm256_set1_ps(m.ro);
  const __m256 gu = _mm256_set1_ps(m.gu), gv = _mm256_set1_ps(m.gv), go = _mm256_set1_ps(m.go);
  const __m256 bu = _mm256_set1_ps(m.bu), bo = _mm256_set1_ps(m.bo);
  const __m256i opaque = _mm256_set1_epi32(255);
  // Per half, the bytes b0…b3 g0…g3 r0…r3 a… into b g r a per pixel.
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 l = _mm256_mul_ps(my, wideSamples(y + i));
    const __m256 cb = _mm256_loadu_ps(u + i), cr = _mm256_loadu_ps(v + i);
    const __m256 r = _mm256_add_ps(_mm256_add_ps(l, _mm256_mul_ps(rv, cr)), ro);
    const __m256 g = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(l, _mm256_mul_ps(gu, cb)), _mm256_mul_ps(gv, cr)), go);
    const __m256 b = _mm256_add_ps(_mm256_add_ps(l, _mm256_mul_ps(bu, cb)), bo);
    const __m256i bg = _mm256_packs_epi32(wideChannel(b), wideChannel(g));
    const __m256i ra = _mm256_packs_epi32(wideChannel(r), opaque);
    const __m256i px = _mm256_shuffle_epi8(_mm256_packus_epi16(bg, ra), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), px);
  }
  return i;
}
#endif

// ---- one output row ------------------------------------------------------------------

// Source rows of `plane` weighted into one row of n samples.
template <class T>
void vertical(const VideoFrame& f, int plane, const PreviewPictureScaler::Axis& a, int y, int n, float* out,
              bool wide) {
  const T* rows[kMaxTaps];
  float w[kMaxTaps];
  int taps = 0;
  for (int k = 0; k < a.taps; ++k) {
    const float weight = a.weight[size_t(y) * size_t(a.taps) + size_t(k)];
    if (weight == 0) continue;
    rows[taps] = f.planeRow<T>(plane, a.pos[size_t(y)] + k);
    w[taps++] = weight;
  }
  if (taps == 0) {  // weights sum to 1: never, but nothing is read then
    std::fill(out, out + n + kRowSpare, 0.0f);
    return;
  }
  int i = 0;
#if defined(__x86_64__)
  if (wide) i = verticalWide(rows, w, taps, out, n);
#endif
  verticalPlain(rows, w, taps, out, n, i);
  // The horizontal pass reads past the row (weighted zero up to three).
  std::fill(out + n, out + n + kRowSpare, 0.0f);
}

// Rows of P planes on one axis.
template <int P>
void horizontal(const float* const (&in)[P], const PreviewPictureScaler::Axis& a, float* const (&out)[P], int n,
                bool wide) {
  int i = 0;
#if defined(__x86_64__)
  if (wide) i = horizontalWide(in, a, out, n);
#endif
  for (int q = 0; q < P; ++q) horizontalPlain(in[q], a, out[q], n, i);
}

template <class L>
void convert(const L* y, const float* u, const float* v, const Matrix& m, uint32_t* out, int n, bool wide) {
  int i = 0;
#if defined(__x86_64__)
  if (wide) i = convertWide(y, u, v, m, out, n);
#endif
  convertPlain(y, u, v, m, out, n, i);
}

}  // namespace

// ---- filters -------------------------------------------------------------------------
//
// Positions and weights as swscale works them out (initFilter), so the
// pictures agree: a source step per output in 16.16, samples at their
// centres, then the first taps below kReduceCutoff dropped, taps outside
// the source folded onto its edge samples, and the sum made 1.

PreviewPictureScaler::Axis PreviewPictureScaler::axis(int source, int output, PictureFilter filter) {
  const int64_t inc = ((int64_t(source) << 16) + (output >> 1)) / output;
  const bool grows = inc <= (1 << 16);
  int size;
  std::vector<int64_t> pos(static_cast<size_t>(output));
  std::vector<double> f;
  if (filter == PictureFilter::area && grows) {
    // Linear interpolation; the centre of output i in 1/65536 of a sample.
    size = 2;
    f.assign(size_t(output) * 2, 0);
    int64_t at = ((128 * inc) >> 8) - ((128 * 0x8000LL) >> 7);
    for (int i = 0; i < output; ++i, at += inc) {
      const int64_t xx = at >> 16;
      pos[size_t(i)] = xx;
      for (int j = 0; j < 2; ++j)
        f[size_t(i) * 2 + size_t(j)] = std::max(0.0, 1 - double(std::abs((xx + j) * 65536 - at)) / 65536);
    }
  } else {
    const int factor = filter == PictureFilter::area ? 1 : 4;
    size = grows ? 1 + factor : 1 + int((int64_t(factor) * source + output - 1) / output);
    size = std::max(1, std::min(size, source - 2));
    f.assign(size_t(output) * size_t(size), 0);
    // The centre of output i in 1/131072 of a sample.
    int64_t at = ((128 * inc) >> 7) - ((128 * 0x10000LL) >> 7);
    for (int i = 0; i < output; ++i, at += 2 * inc) {
      const int64_t xx = (at - (size - 2) * (int64_t(1) << 16)) / (1 << 17);
      pos[size_t(i)] = xx;
      for (int j = 0; j < size; ++j) {
        // Distance in 2^-30 of a sample, of an output sample when shrinking.
        int64_t d = std::abs((xx + j) * (int64_t(1) << 17) - at) << 13;
        if (!grows) d = d * output / source;
        double c;
        if (filter == PictureFilter::area) {
          // The share of the source sample inside the output's footprint.
          const int64_t t = (d - (int64_t(1) << 29)) * inc;
          const int64_t half = int64_t(1) << 45;
          c = t < -half ? 1.0 : t < half ? double(half - t) / double(int64_t(1) << 46) : 0.0;
        } else {
          // Keys' cubic with a = −0.6.
          const double x = double(d) / double(int64_t(1) << 30);
          c = x < 1 ? (1.4 * x - 2.4) * x * x + 1 : x < 2 ? ((-0.6 * x + 3) * x - 4.8) * x + 2.4 : 0.0;
        }
        f[size_t(i) * size_t(size) + size_t(j)] = c;
      }
    }
  }
  const auto at = [&](int i, int j) -> double& { return f[size_t(i) * size_t(size) + size_t(j)]; };

  // Near-zero first taps go, keeping the positions in order.
  for (int i = output - 1; i >= 0; --i) {
    double cut = 0;
    for (int j = 0; j < size; ++j) {
      cut += std::abs(at(i, 0));
      if (cut > kReduceCutoff) break;
      if (i < output - 1 && pos[size_t(i)] >= pos[size_t(i) + 1]) break;
      for (int k = 1; k < size; ++k) at(i, k - 1) = at(i, k);
      at(i, size - 1) = 0;
      ++pos[size_t(i)];
    }
  }

  // Edges repeated: each tap onto its sample clamped into the source, the
  // window moved inside; then weights summing to 1, and the leading and
  // trailing taps that every output leaves at zero dropped.
  Axis a;
  std::vector<double> g(static_cast<size_t>(size));
  std::vector<int32_t> first(static_cast<size_t>(output));
  std::vector<std::vector<double>> rows(static_cast<size_t>(output));
  int taps = 1;
  for (int i = 0; i < output; ++i) {
    const int64_t p = pos[size_t(i)];
    const int64_t start = std::clamp<int64_t>(p, 0, source - size);
    std::fill(g.begin(), g.end(), 0.0);
    double sum = 0;
    for (int j = 0; j < size; ++j) {
      g[size_t(std::clamp<int64_t>(p + j, 0, source - 1) - start)] += at(i, j);
      sum += at(i, j);
    }
    if (sum == 0) sum = 1;
    int lead = 0, last = 0;
    while (lead < size - 1 && g[size_t(lead)] == 0) ++lead;
    for (int j = lead; j < size; ++j)
      if (g[size_t(j)] != 0) last = j;
    first[size_t(i)] = int32_t(start + lead);
    for (int j = lead; j <= last; ++j) rows[size_t(i)].push_back(g[size_t(j)] / sum);
    taps = std::max(taps, last - lead + 1);
  }
  a.taps = (taps + 3) / 4 * 4;
  a.pos.resize(size_t(output));
  a.weight.assign(size_t(a.taps) * size_t(output), 0.0f);
  for (int i = 0; i < output; ++i) {
    // The window kept inside the source however far its taps reach.
    const int32_t start = std::min<int32_t>(first[size_t(i)], source - taps);
    const int shift = first[size_t(i)] - start;
    a.pos[size_t(i)] = start;
    for (size_t j = 0; j < rows[size_t(i)].size(); ++j)
      a.weight[size_t(i) * size_t(a.taps) + j + size_t(shift)] = float(rows[size_t(i)][j]);
  }
  a.live = taps;
  a.identity = source == output;
  for (int i = 0; i < output && a.identity; ++i)
    for (int k = 0; k < a.taps; ++k)
      if (a.weight[size_t(i) * size_t(a.taps) + size_t(k)] != (a.pos[size_t(i)] + k == i ? 1.0f : 0.0f))
        a.identity = false;
  const int groups = output / 8, fours = a.taps / 4;
  a.grouped.resize(size_t(groups) * size_t(fours) * 32);
  a.near.assign(size_t(groups), 0);
  a.lane.assign(size_t(groups) * 8, 0);
  float* g8 = a.grouped.data();
  a.allNear = true;
  for (int group = 0; group < groups; ++group) {
    const int32_t* pos = a.pos.data() + group * 8;
    bool near = true;
    for (int j = 0; j < 8; ++j) near = near && pos[j] >= pos[0] && pos[j] - pos[0] < 8;
    a.near[size_t(group)] = near;
    a.allNear = a.allNear && near;
    if (near) {
      for (int j = 0; j < 8; ++j) a.lane[size_t(group * 8 + j)] = pos[j] - pos[0];
      for (int k = 0; k < a.taps; ++k)
        for (int j = 0; j < 8; ++j) *g8++ = a.weight[size_t(group * 8 + j) * size_t(a.taps) + size_t(k)];
      continue;
    }
    for (int f = 0; f < fours; ++f)
      for (int j = 0; j < 4; ++j)
        for (int half = 0; half < 2; ++half, g8 += 4)
          std::copy_n(a.weight.data() + size_t(group * 8 + j + 4 * half) * size_t(a.taps) + size_t(4 * f), 4, g8);
  }
  return a;
}

bool PreviewPictureScaler::covers(const VideoFrame& frame) {
  if (!frame.isPlanar() || !frame.hasPicture()) return false;
  const YuvLayout& l = *frame.yuv;
  return !l.hasAlpha && l.bitDepth >= 8 && l.bitDepth <= 16 && l.chromaShiftX >= 0 && l.chromaShiftX <= 1 &&
         l.chromaShiftY >= 0 && l.chromaShiftY <= 1 && frame.width >= 16 && frame.height >= 16 && frame.planes[1] &&
         frame.planes[2];
}

bool PreviewPictureScaler::scale(const VideoFrame& frame, PictureFilter filter, QImage& picture) {
  if (!covers(frame) || picture.isNull() || picture.format() != QImage::Format_RGB32) return false;
  const YuvLayout& l = *frame.yuv;
  const int cw = (frame.width + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
  const int ch = (frame.height + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
  const int ow = picture.width(), oh = picture.height();
  Plan& p = plan_;
  if (p.width != frame.width || p.height != frame.height || p.chromaWidth != cw || p.chromaHeight != ch ||
      p.outWidth != ow || p.outHeight != oh || p.filter != filter) {
    Plan next;
    next.width = frame.width, next.height = frame.height, next.chromaWidth = cw, next.chromaHeight = ch;
    next.outWidth = ow, next.outHeight = oh, next.filter = filter;
    next.lumaX = axis(frame.width, ow, filter);
    next.lumaY = axis(frame.height, oh, filter);
    next.chromaX = axis(cw, ow, filter);
    next.chromaY = axis(ch, oh, filter);
    p = std::move(next);
  }
  if (std::max({p.lumaX.taps, p.lumaY.taps, p.chromaX.taps, p.chromaY.taps}) > kMaxTaps) return false;

  const Matrix m = matrixFor(l);
  uint8_t* const bits = picture.bits();
  const qsizetype stride = picture.bytesPerLine();
  const bool wide = wideKernelsEnabled();
  const bool deep = l.bitDepth > 8;
  // Luma at the frame's own size (a picture composed at the viewer's
  // size) is read straight from its plane: its passes would only copy it.
  const bool lumaAsIs = p.lumaX.identity && p.lumaY.identity;
  parallelRows(oh, [&](int y0, int y1) {
    thread_local std::vector<float> scratch;
    // Each row read by a horizontal pass with its spare samples.
    scratch.resize(size_t(p.width) + 2 * size_t(cw) + 3 * size_t(ow) + 3 * kRowSpare);
    float* column = scratch.data();
    float* columnU = column + p.width + kRowSpare;
    float* columnV = columnU + cw + kRowSpare;
    float* rowY = columnV + cw + kRowSpare;
    float* rowU = rowY + ow;
    float* rowV = rowU + ow;
    for (int y = y0; y < y1; ++y) {
      uint32_t* const out = reinterpret_cast<uint32_t*>(bits + stride * y);
      const auto rows = [&](auto sample) {
        using T = decltype(sample);
        vertical<T>(frame, 1, p.chromaY, y, cw, columnU, wide);
        vertical<T>(frame, 2, p.chromaY, y, cw, columnV, wide);
        if (p.chromaX.allNear) {
          horizontal<2>({columnU, columnV}, p.chromaX, {rowU, rowV}, ow, wide);
        } else {
          horizontal<1>({columnU}, p.chromaX, {rowU}, ow, wide);
          horizontal<1>({columnV}, p.chromaX, {rowV}, ow, wide);
        }
        if (lumaAsIs) return convert(frame.planeRow<T>(0, y), rowU, rowV, m, out, ow, wide);
        vertical<T>(frame, 0, p.lumaY, y, p.width, column, wide);
        // 1 × the sample plus 0 × its neighbours is the sample.
        if (p.lumaX.identity) return convert(column, rowU, rowV, m, out, ow, wide);
        horizontal<1>({column}, p.lumaX, {rowY}, ow, wide);
        convert(rowY, rowU, rowV, m, out, ow, wide);
      };
      if (deep)
        rows(uint16_t{});
      else
        rows(uint8_t{});
    }
  });
  return true;
}

}  // namespace tremvalo
