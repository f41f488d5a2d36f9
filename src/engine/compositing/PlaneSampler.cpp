// Scaled planar frames (PlaneSampler.h): luma and chroma interpolated down
// the picture, chroma upsampled across, both taken at the columns asked
// for, and only then turned into RGB; plain loops and wide kernels that
// give the same bits.
#include "engine/compositing/PlaneSampler.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/compositing/ChromaUpsampling.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"

namespace tremvalo {

namespace {

#if defined(__x86_64__)
// The YUV → RGB step of eight opaque pixels given as levels at luma
// resolution (luma as samples or interpolated floats), as wideYuvToWorking()
// does it, stored as eight RGBA pixels.
struct WideYuv {
  __m256 yb, ys, cb, cs, rv, gu, gv, bu;
};

TREMVALO_WIDE inline WideYuv wideYuvOf(const YuvCoefficients& k) {
  return {_mm256_set1_ps(k.yb), _mm256_set1_ps(k.ys), _mm256_set1_ps(k.cb), _mm256_set1_ps(k.cs),
          _mm256_set1_ps(k.rv), _mm256_set1_ps(k.gu), _mm256_set1_ps(k.gv), _mm256_set1_ps(k.bu)};
}

TREMVALO_WIDE inline void wideStoreOpaque(float* out, __m256 luma, __m256 u, __m256 v, const WideYuv& k) {
  const __m256 yy = _mm256_mul_ps(_mm256_add_ps(luma, k.yb), k.ys);
  const __m256 cu = _mm256_mul_ps(_mm256_add_ps(u, k.cb), k.cs);
  const __m256 cv = _mm256_mul_ps(_mm256_add_ps(v, k.cb), k.cs);
  const __m256 r = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(k.rv, cv)));
  const __m256 g = wideClamp01(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(k.gu, cu)), _mm256_mul_ps(k.gv, cv)));
  const __m256 b = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(k.bu, cu)));
  wideStorePixels(out, r, g, b, _mm256_set1_ps(1));
}

// The even outputs of eight chroma pairs, pair `first` (of the plane) on,
// from padded columns t (pair m reads t[m − first] …): upsampleColumns()'s
// sums, its near-edge taps for pairs 0 and 1.
TREMVALO_WIDE inline __m256 wideEvenOutputs(const float* t, int first) {
  const __m256 t0 = _mm256_loadu_ps(t), t1 = _mm256_loadu_ps(t + 1), t2 = _mm256_loadu_ps(t + 2);
  const __m256 t3 = _mm256_loadu_ps(t + 3);
  const __m256 even = wideTaps(kEvenTaps, t0, t1, t2, t3);
  if (first > 1) return even;
  const __m256i pair = _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256 nearEdge = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(2), pair));
  return _mm256_blendv_ps(even, wideTaps(kNearEdgeTaps, t0, t1, t2, t3), nearEdge);
}

TREMVALO_WIDE inline __m256 wideOddOutputs(const float* t) {
  return wideTaps(kOddTaps, _mm256_loadu_ps(t + 1), _mm256_loadu_ps(t + 2), _mm256_loadu_ps(t + 3),
                  _mm256_loadu_ps(t + 4));
}

#endif

// The columns set, as offsets from the first luma column read, held by
// component so the wide loop loads eight at once.
struct SamplerColumns {
  std::vector<int32_t> xa, xb;
  std::vector<float> ax;
  // The columns they were made from and what PlaneSampler made of them.
  std::vector<PlaneSampler::Column> asked;
  int shiftX = -1;
  int lumaFrom = 0, lumaTo = 0, chromaFrom = 0, chromaTo = 0, pairsFrom = 0, pairsTo = 0, quadsFrom = 0, quadsTo = 0;
};

struct PlaneScratch {
  std::vector<float> luma, u, v;        // interpolated down the picture
  std::vector<float> upU, upV;          // chroma at luma resolution
  std::vector<float> outY, outU, outV;  // at the columns
  void size(size_t lumaColumns, size_t chromaColumns, size_t n) {
    if (luma.size() < lumaColumns) luma.resize(lumaColumns), upU.resize(lumaColumns), upV.resize(lumaColumns);
    // The quarter-size kernel's last loads reach a column past the last.
    if (u.size() < chromaColumns + 16) u.resize(chromaColumns + 16), v.resize(chromaColumns + 16);
    if (outY.size() < n) outY.resize(n), outU.resize(n), outV.resize(n);
  }
};

// The tiles down a layer ask this thread for the same columns again and
// again, and it draws the frame's layers in turn: the last few sets asked
// are kept with what was made of them.
constexpr size_t kKeptColumnSets = 4;
thread_local std::array<SamplerColumns, kKeptColumnSets> tlColumns;
thread_local size_t tlNextColumnSet = 0;

// The chroma rows a luma row reads and their weights; the number of taps.
int chromaRowsOf(int y, int shiftY, int chromaHeight, int rows[4], const float** weights) {
  static constexpr float kOne[4] = {1, 0, 0, 0};
  if (!shiftY) {
    rows[0] = std::clamp(y, 0, chromaHeight - 1);
    *weights = kOne;
    return 1;
  }
  const int m = y >> 1, first = (y & 1) ? m - 1 : m - 2;
  for (int k = 0; k < 4; ++k) rows[k] = std::clamp(first + k, 0, chromaHeight - 1);
  *weights = FrameRows::chromaTaps(y);
  return 4;
}

// The chroma of a row between two luma rows weighs at most this many chroma
// rows: each luma row's taps, the rows they share taken once.
constexpr int kChromaRows = 8;

// The chroma rows of luma rows ya and yb with weights 1 − ay and ay
// folded into one list; returns its length.
int chromaRowsBetween(int ya, int yb, float ay, int shiftY, int chromaHeight, int rows[kChromaRows],
                      float weights[kChromaRows]) {
  int ra[4], rb[4];
  const float *wa, *wb;
  const int taps = chromaRowsOf(ya, shiftY, chromaHeight, ra, &wa);
  chromaRowsOf(yb, shiftY, chromaHeight, rb, &wb);
  int n = 0;
  auto add = [&](int row, float w) {
    if (w == 0) return;
    for (int k = 0; k < n; ++k)
      if (rows[k] == row) {
        weights[k] += w;
        return;
      }
    rows[n] = row;
    weights[n++] = w;
  };
  for (int k = 0; k < taps; ++k) add(ra[k], (1 - ay) * wa[k]);
  for (int k = 0; k < taps; ++k) add(rb[k], ay * wb[k]);
  return n;
}

#if defined(__x86_64__)
// lerpRows(), chromaRows() and atColumns() eight lanes at a time, the
// same operations in the same order; each returns how far it got.
template <class T>
TREMVALO_WIDE int wideLerpRows(const T* a, const T* b, float ay, int n, float* out) {
  if (n < 8) return 0;
  const __m256 w = _mm256_set1_ps(ay);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 x = wideSamples(a + i), y = wideSamples(b + i);
    _mm256_storeu_ps(out + i, _mm256_add_ps(x, _mm256_mul_ps(_mm256_sub_ps(y, x), w)));
  }
  return n;
}

// The rows' count known at compile time, so that their weights stay in
// registers and the sum is unrolled.
template <int kTaps, class T>
TREMVALO_WIDE void wideChromaRowsOf(const T* const* r, const float* w, int from, int to, float* o) {
  __m256 wk[kTaps];
  for (int k = 0; k < kTaps; ++k) wk[k] = _mm256_set1_ps(w[k]);
  for (int c = from; c < to; c = nextEight(c, to)) {
    __m256 sum = _mm256_mul_ps(wk[0], wideSamples(r[0] + c));
    for (int k = 1; k < kTaps; ++k) sum = _mm256_add_ps(sum, _mm256_mul_ps(wk[k], wideSamples(r[k] + c)));
    _mm256_storeu_ps(o + c, sum);
  }
}

template <class T>
TREMVALO_WIDE int wideChromaRows(const T* const* r, const float* w, int taps, int from, int to, float* o) {
  if (to - from < 8) return from;
  switch (taps) {
    case 1: wideChromaRowsOf<1>(r, w, from, to, o); break;
    case 2: wideChromaRowsOf<2>(r, w, from, to, o); break;
    case 3: wideChromaRowsOf<3>(r, w, from, to, o); break;
    case 4: wideChromaRowsOf<4>(r, w, from, to, o); break;
    case 5: wideChromaRowsOf<5>(r, w, from, to, o); break;
    case 6: wideChromaRowsOf<6>(r, w, from, to, o); break;
    case 7: wideChromaRowsOf<7>(r, w, from, to, o); break;
    default: wideChromaRowsOf<kChromaRows>(r, w, from, to, o); break;
  }
  return to;
}

// a + (b − a)·w of one plane at eight columns: the taps of a picture drawn
// at half size are neighbouring pairs, split out of two loads; other
// columns are gathered.
TREMVALO_WIDE inline __m256 wideAtEight(const float* plane, __m256i xa, __m256i xb, bool pairs, __m256 w) {
  __m256 a, b;
  if (pairs) {
    const int first = _mm256_cvtsi256_si32(xa);
    const __m256 lo = _mm256_loadu_ps(plane + first), hi = _mm256_loadu_ps(plane + first + 8);
    // Evens and odds of each half, then the halves in order.
    const __m256 even = _mm256_shuffle_ps(lo, hi, 0x88), odd = _mm256_shuffle_ps(lo, hi, 0xDD);
    a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8));
    b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8));
  } else {
    a = _mm256_i32gather_ps(plane, xa, 4);
    b = _mm256_i32gather_ps(plane, xb, 4);
  }
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

TREMVALO_WIDE int wideAtColumns(const SamplerColumns& c, int n, const float* luma, const float* u, const float* v,
                                float* outY, float* outU, float* outV) {
  if (n < 8) return 0;
  const __m256i steps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14), one = _mm256_set1_epi32(1);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256i xa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.xa.data() + i));
    const __m256i xb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.xb.data() + i));
    const __m256 w = _mm256_loadu_ps(c.ax.data() + i);
    const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(c.xa[size_t(i)]), steps);
    const bool pairs = _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(xa, run),
                                                             _mm256_cmpeq_epi32(xb, _mm256_add_epi32(xa, one)))) == -1;
    _mm256_storeu_ps(outY + i, wideAtEight(luma, xa, xb, pairs, w));
    _mm256_storeu_ps(outU + i, wideAtEight(u, xa, xb, pairs, w));
    _mm256_storeu_ps(outV + i, wideAtEight(v, xa, xb, pairs, w));
  }
  return n;
}

// a + (b − a)·w for eight neighbouring pairs held as sixteen values in lo, hi.
TREMVALO_WIDE inline __m256 widePairs(__m256 lo, __m256 hi, __m256 w) {
  const __m256 even = _mm256_shuffle_ps(lo, hi, 0x88), odd = _mm256_shuffle_ps(lo, hi, 0xDD);
  const __m256 a = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8));
  const __m256 b = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8));
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

// a + (b − a)·w, lane by lane.
TREMVALO_WIDE inline __m256 wideRowLerp(__m256 a, __m256 b, __m256 w) {
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

// PlaneSampler::row() where the columns are neighbouring pairs from an even
// luma column and chroma is subsampled across, in one pass: output i
// weighs luma columns 2i and 2i + 1 (from ra, rb) and the even and odd
// upsampled outputs of chroma pair i (chroma columns i … i + 4 of the
// padded rows u, v, pair firstPair + i of the plane). The same sums as
// lerpRows(), upsampleColumns(), atColumns() and the conversion, so the
// same bits, without the rows between them.
template <class T>
TREMVALO_WIDE void widePairedRow(const T* ra, const T* rb, float ay, const float* u, const float* v, int firstPair,
                                 const float* ax, int n, const YuvCoefficients& coefficients, float* out) {
  const WideYuv k = wideYuvOf(coefficients);
  const __m256 wy = _mm256_set1_ps(ay);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 w = _mm256_loadu_ps(ax + i);
    const __m256 lo = wideRowLerp(wideSamples(ra + 2 * i), wideSamples(rb + 2 * i), wy);
    const __m256 hi = wideRowLerp(wideSamples(ra + 2 * i + 8), wideSamples(rb + 2 * i + 8), wy);
    const __m256 eu = wideEvenOutputs(u + i, firstPair + i), ou = wideOddOutputs(u + i);
    const __m256 ev = wideEvenOutputs(v + i, firstPair + i), ov = wideOddOutputs(v + i);
    wideStoreOpaque(out + 4 * i, widePairs(lo, hi, w), wideRowLerp(eu, ou, w), wideRowLerp(ev, ov, w), k);
  }
}

// Lanes 2 and 3 of each four of the 32 values in v0 … v3, as eight of each:
// the pairs of a picture drawn at a quarter of its width, read from two
// columns before the first.
TREMVALO_WIDE inline void wideQuarterPairs(__m256 v0, __m256 v1, __m256 v2, __m256 v3, __m256* a, __m256* b) {
  const __m256 u = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 2, 3, 2));  // 2 3 10 11 | 6 7 14 15
  const __m256 w = _mm256_shuffle_ps(v2, v3, _MM_SHUFFLE(3, 2, 3, 2));  // 18 19 26 27 | 22 23 30 31
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  *a = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(u, w, _MM_SHUFFLE(2, 0, 2, 0)), order);
  *b = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(u, w, _MM_SHUFFLE(3, 1, 3, 1)), order);
}

// The even and odd values of the sixteen from p, eight of each.
TREMVALO_WIDE inline void wideEvensOdds(const float* p, __m256* even, __m256* odd) {
  const __m256 lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
  *even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0x88)), 0xD8));
  *odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, 0xDD)), 0xD8));
}

// The chroma of one plane at luma columns x and x + 1 of eight pairs four
// columns apart, x from `first` (none with near-edge taps), blended by w:
// the upsampled outputs upsampleColumns() gives there, from the padded
// columns t (column x reads t[x / 2] …).
TREMVALO_WIDE inline __m256 wideQuarterChroma(const float* t, int first, __m256 w) {
  const float* p = t + first / 2;
  __m256 t0, t1, t2, t3, t4, unused;
  wideEvensOdds(p, &t0, &t1);
  wideEvensOdds(p + 2, &t2, &t3);
  wideEvensOdds(p + 4, &t4, &unused);
  if (first & 1) {
    // x odd: the odd output of its pair, then the even one of the next.
    const __m256 a = wideTaps(kOddTaps, t1, t2, t3, t4), b = wideTaps(kEvenTaps, t1, t2, t3, t4);
    return wideRowLerp(a, b, w);
  }
  const __m256 a = wideTaps(kEvenTaps, t0, t1, t2, t3), b = wideTaps(kOddTaps, t1, t2, t3, t4);
  return wideRowLerp(a, b, w);
}

// PlaneSampler::row() where the columns are neighbouring pairs four luma
// columns apart, x0 + 4i and x0 + 4i + 1 (x0 ≥ 4, offsets into ra, rb and
// the columns of the padded chroma rows u, v), and chroma is subsampled
// across, in one pass: the luma of only the columns taken, the chroma
// outputs of only those, the same sums as lerpRows(), upsampleColumns(),
// atColumns() and the conversion, so the same bits. The luma loads start
// two columns before each eight pairs and end at the last one's second
// column.
template <class T>
TREMVALO_WIDE void wideQuarterRow(const T* ra, const T* rb, float ay, const float* u, const float* v, int x0,
                                  const float* ax, int n, const YuvCoefficients& coefficients, float* out) {
  const WideYuv k = wideYuvOf(coefficients);
  const __m256 wy = _mm256_set1_ps(ay);
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const int x = x0 + 4 * i;
    const __m256 w = _mm256_loadu_ps(ax + i);
    __m256 rows[4];
    for (int q = 0; q < 4; ++q)
      rows[q] = wideRowLerp(wideSamples(ra + x - 2 + 8 * q), wideSamples(rb + x - 2 + 8 * q), wy);
    __m256 la, lb;
    wideQuarterPairs(rows[0], rows[1], rows[2], rows[3], &la, &lb);
    wideStoreOpaque(out + 4 * i, wideRowLerp(la, lb, w), wideQuarterChroma(u, x, w), wideQuarterChroma(v, x, w), k);
  }
}
#endif

// Two luma rows' samples a + (b − a)·ay.
template <class T>
void lerpRows(const T* a, const T* b, float ay, int n, float* out) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideLerpRows(a, b, ay, n, out);
#endif
  for (; i < n; ++i) {
    const float x = a[i], y = b[i];
    out[i] = x + (y - x) * ay;
  }
}

// Chroma columns from … to − 1 of one plane as the weighted sum of its
// rows `rows`; columns beyond the plane repeat its edge.
template <class T>
void chromaRows(const VideoFrame& f, int plane, const int* rows, const float* w, int taps, int from, int to, int cw,
                float* out) {
  const int in0 = std::clamp(from, 0, cw - 1), in1 = std::clamp(to, in0 + 1, cw);
  const T* r[kChromaRows];
  for (int k = 0; k < taps; ++k) r[k] = f.planeRow<T>(plane, rows[k]);
  float* o = out - from;
  int c = in0;
#if defined(__x86_64__)
  if (useWide()) c = wideChromaRows<T>(r, w, taps, in0, in1, o);
#endif
  for (; c < in1; ++c) {
    float sum = w[0] * r[0][c];
    for (int k = 1; k < taps; ++k) sum = sum + w[k] * r[k][c];
    o[c] = sum;
  }
  for (int e = from; e < in0; ++e) o[e] = o[in0];
  for (int e = in1; e < to; ++e) o[e] = o[in1 - 1];
}

// Luma and chroma (all at luma resolution) at each column.
void atColumns(const SamplerColumns& c, int n, const float* luma, const float* u, const float* v, float* outY,
               float* outU, float* outV) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideAtColumns(c, n, luma, u, v, outY, outU, outV);
#endif
  for (; i < n; ++i) {
    const int32_t xa = c.xa[size_t(i)], xb = c.xb[size_t(i)];
    const float w = c.ax[size_t(i)];
    outY[i] = luma[xa] + (luma[xb] - luma[xa]) * w;
    outU[i] = u[xa] + (u[xb] - u[xa]) * w;
    outV[i] = v[xa] + (v[xb] - v[xa]) * w;
  }
}

}  // namespace

PlaneSampler::PlaneSampler(const VideoFrame& frame) : frame_(frame), convert_(frame, AlphaMode::straight) {}

void PlaneSampler::setColumns(const Column* columns, int n) {
  n_ = std::max(n, 0);
  if (n_ == 0) return;
  const int shiftX = frame_.yuv->chromaShiftX;
  for (size_t k = 0; k < kKeptColumnSets; ++k) {
    const SamplerColumns& c = tlColumns[k];
    if (c.shiftX == shiftX && c.asked.size() == size_t(n_) &&
        std::memcmp(c.asked.data(), columns, sizeof(Column) * size_t(n_)) == 0) {
      set_ = k;
      lumaFrom_ = c.lumaFrom, lumaTo_ = c.lumaTo, chromaFrom_ = c.chromaFrom, chromaTo_ = c.chromaTo;
      pairsFrom_ = c.pairsFrom, pairsTo_ = c.pairsTo, quadsFrom_ = c.quadsFrom, quadsTo_ = c.quadsTo;
      return;
    }
  }
  set_ = tlNextColumnSet++ % kKeptColumnSets;
  SamplerColumns& c = tlColumns[set_];
  c.xa.resize(size_t(n_)), c.xb.resize(size_t(n_)), c.ax.resize(size_t(n_));
  lumaFrom_ = INT32_MAX, lumaTo_ = INT32_MIN;
  for (int i = 0; i < n_; ++i) {
    lumaFrom_ = std::min({lumaFrom_, columns[i].xa, columns[i].xb});
    lumaTo_ = std::max({lumaTo_, columns[i].xa + 1, columns[i].xb + 1});
  }
  if (shiftX) {
    // Whole chroma pairs, upsampled from two chroma columns before the
    // first to three after the last.
    lumaFrom_ &= ~1;
    lumaTo_ += lumaTo_ & 1;
    chromaFrom_ = lumaFrom_ / 2 - 2;
    chromaTo_ = lumaTo_ / 2 + 2;
  } else {
    chromaFrom_ = lumaFrom_;
    chromaTo_ = lumaTo_;
  }
  for (int i = 0; i < n_; ++i) {
    c.xa[size_t(i)] = columns[i].xa - lumaFrom_;
    c.xb[size_t(i)] = columns[i].xb - lumaFrom_;
    c.ax[size_t(i)] = columns[i].ax;
  }
  // The longest run of pairs from an even column.
  pairsFrom_ = pairsTo_ = 0;
  auto pair = [&](int i) { return columns[i].xb == columns[i].xa + 1; };
  for (int i = 0; shiftX && i < n_;) {
    int j = i + 1;
    if ((columns[i].xa & 1) == 0 && pair(i)) {
      while (j < n_ && pair(j) && columns[j].xa == columns[j - 1].xa + 2) ++j;
      if (j - i > pairsTo_ - pairsFrom_) pairsFrom_ = i, pairsTo_ = j;
    }
    i = j;
  }
  // Worth it only where nearly every column is in it.
  constexpr int kOthers = 4;
  if (pairsTo_ - pairsFrom_ < 8 || n_ - (pairsTo_ - pairsFrom_) > kOthers) pairsFrom_ = pairsTo_ = 0;
  // Else the longest run of pairs four columns apart whose luma loads (two
  // columns before the pair) and chroma taps (none near the edge) it holds:
  // columns from the fourth on.
  quadsFrom_ = quadsTo_ = 0;
  auto quad = [&](int i) { return pair(i) && columns[i].xa >= 4; };
  for (int i = 0; shiftX && pairsTo_ == pairsFrom_ && i < n_;) {
    int j = i + 1;
    if (quad(i)) {
      while (j < n_ && quad(j) && columns[j].xa == columns[j - 1].xa + 4) ++j;
      if (j - i > quadsTo_ - quadsFrom_) quadsFrom_ = i, quadsTo_ = j;
    }
    i = j;
  }
  if (quadsTo_ - quadsFrom_ < 8 || n_ - (quadsTo_ - quadsFrom_) > kOthers) quadsFrom_ = quadsTo_ = 0;
  c.asked.assign(columns, columns + n_);
  c.shiftX = shiftX;
  c.lumaFrom = lumaFrom_, c.lumaTo = lumaTo_, c.chromaFrom = chromaFrom_, c.chromaTo = chromaTo_;
  c.pairsFrom = pairsFrom_, c.pairsTo = pairsTo_, c.quadsFrom = quadsFrom_, c.quadsTo = quadsTo_;
}

template <class T>
void PlaneSampler::rowOf(int ya, int yb, float ay, float* out) const {
  const VideoFrame& f = frame_;
  const YuvLayout& l = *f.yuv;
  const int cw = (f.width + (1 << l.chromaShiftX) - 1) >> l.chromaShiftX;
  const int ch = (f.height + (1 << l.chromaShiftY) - 1) >> l.chromaShiftY;
  thread_local PlaneScratch s;
  const int lumaColumns = lumaTo_ - lumaFrom_;
  // Pairs read a column past the last (the wide loop's two loads).
  s.size(size_t(lumaColumns) + 16, size_t(chromaTo_ - chromaFrom_), size_t(n_));

  // Down the picture first, over every column read, then chroma across to
  // luma resolution.
  int rows[kChromaRows];
  float weights[kChromaRows];
  const int taps = chromaRowsBetween(ya, yb, ay, l.chromaShiftY, ch, rows, weights);
  chromaRows<T>(f, 1, rows, weights, taps, chromaFrom_, chromaTo_, cw, s.u.data());
  chromaRows<T>(f, 2, rows, weights, taps, chromaFrom_, chromaTo_, cw, s.v.data());
#if defined(__x86_64__)
  if ((pairsTo_ > pairsFrom_ || quadsTo_ > quadsFrom_) && useWide()) {
    const SamplerColumns& c = tlColumns[set_];
    const T *ra = f.planeRow<T>(0, ya) + lumaFrom_, *rb = f.planeRow<T>(0, yb) + lumaFrom_;
    const FrameRows& k = convert_;
    const YuvCoefficients coefficients{k.ys_, k.yb_, k.cs_, k.cb_, k.rv_, k.gu_, k.gv_, k.bu_, k.as_};
    const int runFrom = pairsTo_ > pairsFrom_ ? pairsFrom_ : quadsFrom_;
    const int runTo = pairsTo_ > pairsFrom_ ? pairsTo_ : quadsTo_;
    const int first = c.xa[size_t(runFrom)];  // for pairs even: lumaFrom_ is
    if (pairsTo_ > pairsFrom_)
      widePairedRow<T>(ra + first, rb + first, ay, s.u.data() + first / 2, s.v.data() + first / 2,
                       (lumaFrom_ + first) / 2, c.ax.data() + pairsFrom_, pairsTo_ - pairsFrom_, coefficients,
                       out + 4 * pairsFrom_);
    else
      wideQuarterRow<T>(ra, rb, ay, s.u.data(), s.v.data(), first, c.ax.data() + quadsFrom_, quadsTo_ - quadsFrom_,
                        coefficients, out + 4 * quadsFrom_);
    // The columns beside the run one at a time, with the sums the rows
    // between would hold.
    auto lumaAt = [&](int i) {
      const float x = ra[i], y = rb[i];
      return x + (y - x) * ay;
    };
    auto chromaOf = [&](const float* padded, int i) {
      const float* t = padded + i / 2;
      if (i & 1) return kOddTaps[0] * t[1] + kOddTaps[1] * t[2] + kOddTaps[2] * t[3] + kOddTaps[3] * t[4];
      const float* w = (lumaFrom_ + i) / 2 <= 1 ? kNearEdgeTaps : kEvenTaps;
      return w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3];
    };
    for (int i = 0; i < n_; ++i) {
      if (i == runFrom) i = runTo;
      if (i >= n_) break;
      const int32_t xa = c.xa[size_t(i)], xb = c.xb[size_t(i)];
      const float w = c.ax[size_t(i)];
      const float la = lumaAt(xa), lb = lumaAt(xb);
      const float ua = chromaOf(s.u.data(), xa), ub = chromaOf(s.u.data(), xb);
      const float va = chromaOf(s.v.data(), xa), vb = chromaOf(s.v.data(), xb);
      const float luma = la + (lb - la) * w, u = ua + (ub - ua) * w, v = va + (vb - va) * w;
      convert_.convert(&luma, &u, &v, 1, out + 4 * i);
    }
    return;
  }
#endif
  lerpRows(f.planeRow<T>(0, ya) + lumaFrom_, f.planeRow<T>(0, yb) + lumaFrom_, ay,
           std::min(lumaColumns, f.width - lumaFrom_), s.luma.data());
  const float *u = s.u.data(), *v = s.v.data();
  if (l.chromaShiftX) {
    upsampleColumns(s.u.data(), lumaFrom_ / 2, lumaColumns / 2, s.upU.data());
    upsampleColumns(s.v.data(), lumaFrom_ / 2, lumaColumns / 2, s.upV.data());
    u = s.upU.data();
    v = s.upV.data();
  }
  // Then at each column.
  atColumns(tlColumns[set_], n_, s.luma.data(), u, v, s.outY.data(), s.outU.data(), s.outV.data());
  convert_.convert(s.outY.data(), s.outU.data(), s.outV.data(), n_, out);
}

void PlaneSampler::row(int ya, int yb, float ay, float* out) const {
  if (n_ == 0) return;
  if (frame_.yuv->bitDepth > 8)
    rowOf<uint16_t>(ya, yb, ay, out);
  else
    rowOf<uint8_t>(ya, yb, ay, out);
}

}  // namespace tremvalo
