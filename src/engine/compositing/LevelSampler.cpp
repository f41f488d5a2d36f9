// Turned 8-bit frames (LevelSampler.h): chroma rows filled a tile at a time,
// then samples a pixel at a time and eight at a time (AVX2, the taps picked
// from rows of sixteen bytes where they lie close together, else loaded one
// by one), which give the same bits.
#include "engine/compositing/LevelSampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/compositing/WideKernels.h"

namespace tremvalo {

namespace {

inline int floorToInt(double v) {
  const int i = static_cast<int>(v);
  return v < i ? i - 1 : i;
}

// top + (bottom − top)·ay, top and bottom each between two taps at ax.
inline float bilinear(float p00, float p10, float p01, float p11, float ax, float ay) {
  const float top = p00 + (p10 - p00) * ax;
  const float bottom = p01 + (p11 - p01) * ax;
  return top + (bottom - top) * ay;
}

// Held to 0 … 1 as MAXPS and MINPS hold it.
inline float held(float c) {
  c = c > 0.0f ? c : 0.0f;
  return c < 1.0f ? c : 1.0f;
}

// What the loops read: luma from the frame's plane, chroma from the
// area's rows (16-bit values, centred7()'s), with part pixel (x, y) at
// chroma pixel (x + ox, y + oy); or, where the frame's chroma is at its
// luma's resolution, bytes from its own planes as luma's (ox and oy 0).
struct Reads {
  const uint8_t* luma;  // part pixel (0, 0)
  int64_t lumaStride;
  const uint8_t* u;
  const uint8_t* v;
  int chromaStride, ox, oy;  // the stride in values
  int w, h;  // the part
  double sx, sy;
  // Where both taps of either axis lie in the area as they are, and
  // four luma bytes from the first can be read within the plane's row:
  // tx ∈ [x0, x1 − 1), ty ∈ [y0, y1 − 1).
  int x0, x1, y0, y1;
  // The last tap from which sixteen luma bytes lie within the plane's
  // row, and the last row with two more below it.
  int lumaFar, lumaLast;
  // Where a tap is clamped to in the area (part coordinates), after the
  // part's own edges.
  int areaX0, areaX1, areaY0, areaY1;
  LevelSampler::Coefficients k;
};

// Where a row's samples go: as RGBA pixels from `pixels`, or channel by
// channel into four rows.
struct PixelsOut {
  float* pixels;
#if defined(__x86_64__)
  TREMVALO_WIDE void eight(int i, __m256 r, __m256 g, __m256 b, __m256 a) const {
    wideStorePixels(pixels + 4 * i, r, g, b, a);
  }
#endif
  void none(int i) const { std::memset(pixels + 4 * i, 0, 32 * sizeof(float)); }
};
struct ChannelsOut {
  float* const* channels;
#if defined(__x86_64__)
  TREMVALO_WIDE void eight(int i, __m256 r, __m256 g, __m256 b, __m256 a) const {
    _mm256_storeu_ps(channels[0] + i, r);
    _mm256_storeu_ps(channels[1] + i, g);
    _mm256_storeu_ps(channels[2] + i, b);
    _mm256_storeu_ps(channels[3] + i, a);
  }
#endif
  void none(int i) const {
    for (int c = 0; c < 4; ++c) std::memset(channels[c] + i, 0, 8 * sizeof(float));
  }
};

#if defined(__x86_64__)
// Four points of a row, points at[0] … at[3]: their taps, weights,
// whether they have full coverage, whether none (pixel()'s nothing),
// whether neither coordinate is NaN, and their coverage as pixel() takes
// it where they have some.
struct WidePoints {
  __m128i tx, ty, full, outside, ordered;
  __m128 ax, ay, cover;
};

TREMVALO_WIDE inline WidePoints widePoints(const Reads& r, double u, double v, double du, double dv, __m256d at) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d U = _mm256_add_pd(_mm256_set1_pd(u), _mm256_mul_pd(at, _mm256_set1_pd(du)));
  const __m256d V = _mm256_add_pd(_mm256_set1_pd(v), _mm256_mul_pd(at, _mm256_set1_pd(dv)));
  const __m256d edge =
      _mm256_min_pd(_mm256_mul_pd(_mm256_min_pd(U, _mm256_sub_pd(_mm256_set1_pd(r.w), U)), _mm256_set1_pd(r.sx)),
                    _mm256_mul_pd(_mm256_min_pd(V, _mm256_sub_pd(_mm256_set1_pd(r.h), V)), _mm256_set1_pd(r.sy)));
  // Full coverage, and neither coordinate NaN (the vector minimum would
  // hide it).
  const __m256d ordered = _mm256_cmp_pd(_mm256_mul_pd(U, V), _mm256_mul_pd(U, V), _CMP_ORD_Q);
  const __m256d full = _mm256_and_pd(_mm256_cmp_pd(edge, half, _CMP_GE_OQ), ordered);
  const __m256d outside = _mm256_and_pd(_mm256_cmp_pd(edge, _mm256_set1_pd(-0.5), _CMP_LE_OQ), ordered);
  const __m256d fu = _mm256_sub_pd(U, half), fv = _mm256_sub_pd(V, half);
  const __m256d flu = _mm256_floor_pd(fu), flv = _mm256_floor_pd(fv);
  // Whole values beyond int's range become INT_MIN, never taken.
  const __m256d allSet = _mm256_set1_pd(-1.0);
  // edge + ½ below 1 stays below 1 in doubles: the minimum is 1 exactly
  // where pixel() takes 1.
  return {_mm256_cvttpd_epi32(flu),
          _mm256_cvttpd_epi32(flv),
          _mm256_cvtpd_epi32(_mm256_and_pd(full, allSet)),
          _mm256_cvtpd_epi32(_mm256_and_pd(outside, allSet)),
          _mm256_cvtpd_epi32(_mm256_and_pd(ordered, allSet)),
          _mm256_cvtpd_ps(_mm256_sub_pd(fu, flu)),
          _mm256_cvtpd_ps(_mm256_sub_pd(fv, flv)),
          _mm256_cvtpd_ps(_mm256_min_pd(_mm256_add_pd(edge, half), _mm256_set1_pd(1.0)))};
}

// Four points' taps and weights alone, as widePoints() makes them.
struct InnerPoints {
  __m128i tx, ty;
  __m128 ax, ay;
};

TREMVALO_WIDE inline InnerPoints innerPoints(double u, double v, double du, double dv, __m256d at) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d U = _mm256_add_pd(_mm256_set1_pd(u), _mm256_mul_pd(at, _mm256_set1_pd(du)));
  const __m256d V = _mm256_add_pd(_mm256_set1_pd(v), _mm256_mul_pd(at, _mm256_set1_pd(dv)));
  const __m256d fu = _mm256_sub_pd(U, half), fv = _mm256_sub_pd(V, half);
  const __m256d flu = _mm256_floor_pd(fu), flv = _mm256_floor_pd(fv);
  return {_mm256_cvttpd_epi32(flu), _mm256_cvttpd_epi32(flv), _mm256_cvtpd_ps(_mm256_sub_pd(fu, flu)),
          _mm256_cvtpd_ps(_mm256_sub_pd(fv, flv))};
}

// The first and the second 16-bit tap a gathered lane holds, as floats.
TREMVALO_WIDE inline __m256 firstShort(__m256i g) {
  return _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(g, 16), 16));
}
TREMVALO_WIDE inline __m256 secondShort(__m256i g) { return _mm256_cvtepi32_ps(_mm256_srai_epi32(g, 16)); }
// The first and the second byte.
TREMVALO_WIDE inline __m256 firstByte(__m256i g) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(g, _mm256_set1_epi32(0xFF)));
}
TREMVALO_WIDE inline __m256 secondByte(__m256i g) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(g, 8), _mm256_set1_epi32(0xFF)));
}

// Eight 32-bit words, at byte offsets o[0] … o[7] from `base`, loaded one
// by one: what VPGATHERDD reads, at a fraction of its cost on cores that
// microcode it (AMD's).
TREMVALO_WIDE inline __m256i eightWords(const uint8_t* base, const int32_t* o) {
  auto word = [&](int k) {
    int32_t w;
    std::memcpy(&w, base + o[k], sizeof w);
    return w;
  };
  const __m128i lo = _mm_insert_epi32(
      _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(word(0)), word(1), 1), word(2), 2), word(3), 3);
  const __m128i hi = _mm_insert_epi32(
      _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(word(4)), word(5), 1), word(6), 2), word(7), 3);
  return _mm256_set_m128i(hi, lo);
}

// The least of each half's four lanes, in all four.
TREMVALO_WIDE inline __m256i halvesLeast(__m256i v) {
  const __m256i m = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, 0xB1));
  return _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
}

// Three rows of sixteen bytes, `stride` apart: in the low half from base +
// lo, in the high half from base + hi.
struct ThreeRows {
  __m256i r0, r1, r2;
};
TREMVALO_WIDE inline __m256i sixteenBytesEach(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}
TREMVALO_WIDE inline ThreeRows threeRows(const uint8_t* base, int64_t stride, int32_t lo, int32_t hi) {
  return {sixteenBytesEach(base + lo, base + hi), sixteenBytesEach(base + stride + lo, base + stride + hi),
          sixteenBytesEach(base + 2 * stride + lo, base + 2 * stride + hi)};
}

// Each lane's tap above and below from three rows, its bytes picked by
// `pick` from the row above (the first or, where `lower`, the second) and
// the one under it.
TREMVALO_WIDE inline void pickedTaps(const ThreeRows& t, __m256i pick, __m256i lower, __m256i& above, __m256i& below) {
  const __m256i p0 = _mm256_shuffle_epi8(t.r0, pick), p1 = _mm256_shuffle_epi8(t.r1, pick);
  const __m256i p2 = _mm256_shuffle_epi8(t.r2, pick);
  above = _mm256_blendv_epi8(p0, p1, lower);
  below = _mm256_blendv_epi8(p1, p2, lower);
}

// bilinear(), eight at a time.
TREMVALO_WIDE inline __m256 wideBilinear(__m256 p00, __m256 p10, __m256 p01, __m256 p11, __m256 ax, __m256 ay) {
  const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), ax));
  const __m256 bottom = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), ax));
  return _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), ay));
}

TREMVALO_WIDE inline __m256 wideHeld(__m256 c) {
  return _mm256_min_ps(_mm256_max_ps(c, _mm256_setzero_ps()), _mm256_set1_ps(1));
}

// Narrows points from … to − 1 of a row to those whose position p + i·dp
// along one axis lies within lo … hi with a margin well above the rounding
// of the tests made of it.
void innerAlong(double p, double dp, double lo, double hi, int n, int& from, int& to) {
  if (!std::isfinite(p) || !std::isfinite(dp) || !std::isfinite(lo) || !std::isfinite(hi)) {
    to = from;
    return;
  }
  const double margin = 1e-6 * (1 + std::fabs(lo) + std::fabs(hi));
  lo += margin;
  hi -= margin;
  auto index = [n](double i) { return std::clamp(i, -2.0, double(n) + 2); };
  double first = 0, last = n;
  if (dp > 0) {
    first = index((lo - p) / dp), last = index((hi - p) / dp);
  } else if (dp < 0) {
    first = index((hi - p) / dp), last = index((lo - p) / dp);
  } else if (!(p >= lo && p <= hi)) {
    first = n, last = -1;
  }
  // A point less at either end for the division's rounding.
  from = std::max(from, int(std::ceil(first)) + 1);
  to = std::min(to, int(std::floor(last)));
}

// The points of a row (from … to − 1) that surely have full coverage and
// their taps as they are: those widePoints() need not test.
void innerPointsOf(const Reads& r, double u, double v, double du, double dv, int n, int& from, int& to) {
  from = 0, to = n;
  if (!(r.sx > 0) || !(r.sy > 0)) {
    to = 0;
    return;
  }
  // Full coverage from half a canvas pixel in, taps tx ∈ [x0, x1 − 1) from
  // tx + ½ ≤ u < x1 − ½, and the same down.
  innerAlong(u, du, std::max(0.5 / r.sx, r.x0 + 0.5), std::min(r.w - 0.5 / r.sx, r.x1 - 0.5), n, from, to);
  innerAlong(v, dv, std::max(0.5 / r.sy, r.y0 + 0.5), std::min(r.h - 0.5 / r.sy, r.y1 - 0.5), n, from, to);
}

// Eight samples' colours from their levels (chroma centred as the area's
// rows hold it), held to 0 … 1.
struct WideColour {
  __m256 red, green, blue;
};
TREMVALO_WIDE inline WideColour wideColour(const Reads& r, __m256 yl, __m256 ul, __m256 vl) {
  const __m256 yy = _mm256_mul_ps(_mm256_add_ps(yl, _mm256_set1_ps(r.k.yb)), _mm256_set1_ps(r.k.ky));
  return {wideHeld(_mm256_add_ps(yy, _mm256_mul_ps(vl, _mm256_set1_ps(r.k.krv)))),
          wideHeld(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(ul, _mm256_set1_ps(r.k.kgu))),
                                 _mm256_mul_ps(vl, _mm256_set1_ps(r.k.kgv)))),
          wideHeld(_mm256_add_ps(yy, _mm256_mul_ps(ul, _mm256_set1_ps(r.k.kbu))))};
}

// Interpolated chroma bytes centred as centred7() centres them.
TREMVALO_WIDE inline __m256 wideCentred(__m256 c) {
  return _mm256_mul_ps(_mm256_sub_ps(c, _mm256_set1_ps(128)), _mm256_set1_ps(128));
}

// Taps held within the part (0 … partLast), then within lo … hi.
TREMVALO_WIDE inline __m256i clampedTaps(__m256i t, int partLast, int lo, int hi) {
  t = _mm256_min_epi32(_mm256_max_epi32(t, _mm256_setzero_si256()), _mm256_set1_epi32(partLast));
  return _mm256_min_epi32(_mm256_max_epi32(t, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi));
}

// Eight levels between their four taps (above left, above right, below
// left, below right, eight of each in turn).
TREMVALO_WIDE inline __m256 tapsBilinear(const int32_t (&taps)[4][8], __m256 ax, __m256 ay) {
  auto tap = [&](int t) { return reinterpret_cast<const __m256i*>(taps[t]); };
  return wideBilinear(_mm256_cvtepi32_ps(_mm256_load_si256(tap(0))), _mm256_cvtepi32_ps(_mm256_load_si256(tap(1))),
                      _mm256_cvtepi32_ps(_mm256_load_si256(tap(2))), _mm256_cvtepi32_ps(_mm256_load_si256(tap(3))), ax,
                      ay);
}

// Eight points at the part's or the area's edges, as pixel() samples
// them: taps clamped into the part, then into the area, each read on its
// own; the colour weighed by the coverage. Lanes not in `lanes` are
// nothing.
template <bool FullChroma, class Out>
TREMVALO_WIDE void edgeEight(const Reads& r, int i, __m256i tx, __m256i ty, __m256 ax, __m256 ay, __m256 cover,
                             __m256i lanes, const Out& out) {
  const __m256i one = _mm256_set1_epi32(1);
  alignas(32) int32_t xa[8], xb[8], ya[8], yb[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(xa), clampedTaps(tx, r.w - 1, r.areaX0, r.areaX1));
  _mm256_store_si256(reinterpret_cast<__m256i*>(xb),
                     clampedTaps(_mm256_add_epi32(tx, one), r.w - 1, r.areaX0, r.areaX1));
  _mm256_store_si256(reinterpret_cast<__m256i*>(ya), clampedTaps(ty, r.h - 1, r.areaY0, r.areaY1));
  _mm256_store_si256(reinterpret_cast<__m256i*>(yb),
                     clampedTaps(_mm256_add_epi32(ty, one), r.h - 1, r.areaY0, r.areaY1));
  // Taps above left, above right, below left, below right, plane by plane.
  alignas(32) int32_t taps[3][4][8];
  using Chroma = std::conditional_t<FullChroma, uint8_t, int16_t>;
  const Chroma* cu = reinterpret_cast<const Chroma*>(r.u);
  const Chroma* cv = reinterpret_cast<const Chroma*>(r.v);
  for (int k = 0; k < 8; ++k) {
    const uint8_t* la = r.luma + r.lumaStride * ya[k];
    const uint8_t* lb = r.luma + r.lumaStride * yb[k];
    taps[0][0][k] = la[xa[k]], taps[0][1][k] = la[xb[k]], taps[0][2][k] = lb[xa[k]], taps[0][3][k] = lb[xb[k]];
    const int64_t ca = int64_t{ya[k] + r.oy} * r.chromaStride + r.ox;
    const int64_t cb = int64_t{yb[k] + r.oy} * r.chromaStride + r.ox;
    taps[1][0][k] = cu[ca + xa[k]], taps[1][1][k] = cu[ca + xb[k]];
    taps[1][2][k] = cu[cb + xa[k]], taps[1][3][k] = cu[cb + xb[k]];
    taps[2][0][k] = cv[ca + xa[k]], taps[2][1][k] = cv[ca + xb[k]];
    taps[2][2][k] = cv[cb + xa[k]], taps[2][3][k] = cv[cb + xb[k]];
  }
  __m256 ul = tapsBilinear(taps[1], ax, ay), vl = tapsBilinear(taps[2], ax, ay);
  if constexpr (FullChroma) ul = wideCentred(ul), vl = wideCentred(vl);
  const WideColour c = wideColour(r, tapsBilinear(taps[0], ax, ay), ul, vl);
  const __m256 in = _mm256_castsi256_ps(lanes);
  const __m256 covered = _mm256_and_ps(cover, in);
  out.eight(i, _mm256_mul_ps(c.red, covered), _mm256_mul_ps(c.green, covered), _mm256_mul_ps(c.blue, covered), covered);
}

// Eight samples at a time: those with full coverage whose taps lie in the
// area as they are read as they are, those at the edges through
// edgeEight(), those with none as nothing (as pixel() gives it); the
// indices of the few pixel() must take go to `left`. Takes n ≥ 8 and
// returns n.
template <bool FullChroma, class Out>
TREMVALO_WIDE int wideRow(const Reads& r, double u, double v, double du, double dv, int n, const Out& out, int* left,
                          int& leftCount) {
  // A chroma value's bytes, and a chroma row's.
  constexpr int kChromaBytes = FullChroma ? 1 : 2;
  const int64_t chromaRow = kChromaBytes * int64_t{r.chromaStride};
  const __m256i x0 = _mm256_set1_epi32(r.x0 - 1), x1 = _mm256_set1_epi32(r.x1 - 1);
  const __m256i y0 = _mm256_set1_epi32(r.y0 - 1), y1 = _mm256_set1_epi32(r.y1 - 1);
  const __m256i lumaStride = _mm256_set1_epi32(static_cast<int>(r.lumaStride));
  const __m256i chromaStride = _mm256_set1_epi32(r.chromaStride);
  const __m256i ox = _mm256_set1_epi32(r.ox), oy = _mm256_set1_epi32(r.oy);
  const __m256i six = _mm256_set1_epi32(6), one = _mm256_set1_epi32(1);
  const __m256i lumaFar = _mm256_set1_epi32(r.lumaFar), lumaLast = _mm256_set1_epi32(r.lumaLast);
  const uint8_t* luma = r.luma;
  const uint8_t* lumaBelow = r.luma + r.lumaStride;
  const uint8_t* cu = r.u;
  const uint8_t* cv = r.v;
  const uint8_t* cuBelow = r.u + chromaRow;
  const uint8_t* cvBelow = r.v + chromaRow;
  // The points' indices as doubles, whole and so exact: what the plain
  // loop's double(i) gives.
  __m256d at = _mm256_setr_pd(0, 1, 2, 3);
  const __m256d four = _mm256_set1_pd(4);
  int innerFrom, innerTo;
  innerPointsOf(r, u, v, du, dv, n, innerFrom, innerTo);
  // The last eight end at n, over a few looked at already: those are
  // made again as they were, and not left again.
  for (int done = 0; done < n;) {
    const int i = std::min(done, n - 8), fresh = done - i;
    if (i != done) at = _mm256_add_pd(_mm256_setr_pd(0, 1, 2, 3), _mm256_set1_pd(double(i)));
    done = i + 8;
    __m256i tx, ty;
    __m256 ax, ay;
    if (i >= innerFrom && i + 8 <= innerTo) {
      // Well inside the part and the area: coverage and taps need no test.
      const InnerPoints a = innerPoints(u, v, du, dv, at);
      at = _mm256_add_pd(at, four);
      const InnerPoints b = innerPoints(u, v, du, dv, at);
      at = _mm256_add_pd(at, four);
      tx = _mm256_set_m128i(b.tx, a.tx), ty = _mm256_set_m128i(b.ty, a.ty);
      ax = _mm256_set_m128(b.ax, a.ax), ay = _mm256_set_m128(b.ay, a.ay);
    } else {
      const WidePoints a = widePoints(r, u, v, du, dv, at);
      at = _mm256_add_pd(at, four);
      const WidePoints b = widePoints(r, u, v, du, dv, at);
      at = _mm256_add_pd(at, four);
      tx = _mm256_set_m128i(b.tx, a.tx), ty = _mm256_set_m128i(b.ty, a.ty);
      ax = _mm256_set_m128(b.ax, a.ax), ay = _mm256_set_m128(b.ay, a.ay);
      const __m256i taken =
          _mm256_and_si256(_mm256_and_si256(_mm256_set_m128i(b.full, a.full),
                                            _mm256_and_si256(_mm256_cmpgt_epi32(tx, x0), _mm256_cmpgt_epi32(x1, tx))),
                           _mm256_and_si256(_mm256_cmpgt_epi32(ty, y0), _mm256_cmpgt_epi32(y1, ty)));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(taken)) != 0xFF) {
        // Points at the edges: those with some coverage and whole taps
        // sampled as pixel() samples them, eight at a time; pixel() takes
        // those with a NaN or far beyond int's range.
        const __m256i outside = _mm256_set_m128i(b.outside, a.outside);
        const __m256i wild = _mm256_or_si256(_mm256_cmpeq_epi32(tx, _mm256_set1_epi32(INT_MIN)),
                                             _mm256_cmpeq_epi32(ty, _mm256_set1_epi32(INT_MIN)));
        const __m256i lanes =
            _mm256_andnot_si256(_mm256_or_si256(outside, wild), _mm256_set_m128i(b.ordered, a.ordered));
        const int some = _mm256_movemask_ps(_mm256_castsi256_ps(lanes));
        const int none = _mm256_movemask_ps(_mm256_castsi256_ps(outside));
        for (int k = fresh; k < 8; ++k)
          if (!((some | none) & (1 << k))) left[leftCount++] = i + k;
        if (some == 0) {
          // Nothing, written as pixel() writes it; the lanes left are
          // written over.
          out.none(i);
        } else {
          edgeEight<FullChroma>(r, i, tx, ty, ax, ay, _mm256_set_m128(b.cover, a.cover), lanes, out);
        }
        continue;
      }
    }
    __m256i la, lb, ua, ub, va, vb;
    // Where each half's four points have their taps within seven columns
    // and two rows of the half's nearest (du and dv up to about 2 and a
    // third), three rows of sixteen bytes from there hold them all: the
    // taps are picked from those, as words of the bytes the loads below
    // read (a luma tap's first two bytes, a chroma tap's four).
    const __m256i nearX = halvesLeast(tx), nearY = halvesLeast(ty);
    const __m256i dx = _mm256_sub_epi32(tx, nearX), dy = _mm256_sub_epi32(ty, nearY);
    const __m256i far =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(dx, six), _mm256_cmpgt_epi32(dy, one)),
                        _mm256_or_si256(_mm256_cmpgt_epi32(nearX, lumaFar), _mm256_cmpgt_epi32(nearY, lumaLast)));
    if (_mm256_testz_si256(far, far)) {
      const __m256i lumaAt = _mm256_add_epi32(_mm256_mullo_epi32(nearY, lumaStride), nearX);
      const __m256i chromaAt =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(nearY, oy), chromaStride), _mm256_add_epi32(nearX, ox));
      const __m256i chromaBytes = FullChroma ? chromaAt : _mm256_add_epi32(chromaAt, chromaAt);
      const int32_t lumaLo = _mm256_cvtsi256_si32(lumaAt);
      const int32_t lumaHi = _mm_cvtsi128_si32(_mm256_extracti128_si256(lumaAt, 1));
      const int32_t chromaLo = _mm256_cvtsi256_si32(chromaBytes);
      const int32_t chromaHi = _mm_cvtsi128_si32(_mm256_extracti128_si256(chromaBytes, 1));
      const __m256i lower = _mm256_cmpeq_epi32(dy, one);
      // Bytes dx, dx + 1 (and nothing) of a luma row (and of a chroma row
      // of bytes); bytes 2·dx … 2·dx + 3 of a chroma row of values.
      const __m256i lumaPick =
          _mm256_add_epi32(_mm256_mullo_epi32(dx, _mm256_set1_epi32(0x0101)), _mm256_set1_epi32(int32_t(0x80800100)));
      const __m256i chromaPick =
          FullChroma ? lumaPick
                     : _mm256_add_epi32(_mm256_mullo_epi32(dx, _mm256_set1_epi32(0x02020202)),
                                        _mm256_set1_epi32(0x03020100));
      pickedTaps(threeRows(luma, r.lumaStride, lumaLo, lumaHi), lumaPick, lower, la, lb);
      pickedTaps(threeRows(cu, chromaRow, chromaLo, chromaHi), chromaPick, lower, ua, ub);
      pickedTaps(threeRows(cv, chromaRow, chromaLo, chromaHi), chromaPick, lower, va, vb);
    } else {
      const __m256i lumaAt = _mm256_add_epi32(_mm256_mullo_epi32(ty, lumaStride), tx);
      const __m256i chromaAt =
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(ty, oy), chromaStride), _mm256_add_epi32(tx, ox));
      // The offsets of the taps above (in bytes), those below a row
      // further on.
      alignas(32) int32_t lumaOffsets[8], chromaOffsets[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(lumaOffsets), lumaAt);
      _mm256_store_si256(reinterpret_cast<__m256i*>(chromaOffsets),
                         FullChroma ? chromaAt : _mm256_add_epi32(chromaAt, chromaAt));
      la = eightWords(luma, lumaOffsets), lb = eightWords(lumaBelow, lumaOffsets);
      ua = eightWords(cu, chromaOffsets), ub = eightWords(cuBelow, chromaOffsets);
      va = eightWords(cv, chromaOffsets), vb = eightWords(cvBelow, chromaOffsets);
    }
    const __m256 yl = wideBilinear(firstByte(la), secondByte(la), firstByte(lb), secondByte(lb), ax, ay);
    __m256 ul, vl;
    if constexpr (FullChroma) {
      // Bytes interpolated, then centred as centred7() centres them.
      ul = wideCentred(wideBilinear(firstByte(ua), secondByte(ua), firstByte(ub), secondByte(ub), ax, ay));
      vl = wideCentred(wideBilinear(firstByte(va), secondByte(va), firstByte(vb), secondByte(vb), ax, ay));
    } else {
      ul = wideBilinear(firstShort(ua), secondShort(ua), firstShort(ub), secondShort(ub), ax, ay);
      vl = wideBilinear(firstShort(va), secondShort(va), firstShort(vb), secondShort(vb), ax, ay);
    }
    const WideColour c = wideColour(r, yl, ul, vl);
    out.eight(i, c.red, c.green, c.blue, _mm256_set1_ps(1));
  }
  return n;
}
#endif

struct LevelScratch {
  std::vector<int16_t> u, v;
};

// Chroma at luma's resolution, read as luma is.
bool hasFullChroma(const YuvLayout& l) {
  return l.bitDepth == 8 && l.chromaShiftX == 0 && l.chromaShiftY == 0 && !l.hasAlpha;
}

}  // namespace

bool LevelSampler::takes(const VideoFrame& frame) {
  return frame.isPlanar() && (FrameRows::convertsThroughIntLevels(*frame.yuv) || hasFullChroma(*frame.yuv));
}

LevelSampler::LevelSampler(const VideoFrame& frame, const PixelRect& part, double sx, double sy)
    : frame_(frame), rows_(frame, AlphaMode::premultiplied), part_(part), sx_(sx), sy_(sy),
      fullChroma_(hasFullChroma(*frame.yuv)) {
  // The integer sums are 4096 × 65535 a working unit, luma's taken ·128.
  const FrameRows::IntCoefficients& q = *rows_.levelYuv_;
  constexpr float kScale = 1.0f / (4096.0f * 65535.0f);
  k_ = {float(q.yb), float(q.ky) * 128 * kScale, float(q.krv) * kScale, float(q.kgu) * kScale,
        float(q.kgv) * kScale, float(q.kbu) * kScale};
}

void LevelSampler::reset(const PixelRect& area) {
  area_ = area;
  if (fullChroma_) return;
  thread_local LevelScratch scratch;
  // Rows a value wider each side than the area: the chroma of a row is
  // made in whole pairs of pixels, a value beyond either end. A row more
  // and sixteen bytes after it are read, never taken, by the wide loop's
  // rows of sixteen bytes.
  stride_ = std::max(area.width, 0) + 2;
  const size_t n = size_t(stride_) * size_t(std::max(area.height, 0) + 1) + 2 + 8;
  if (scratch.u.size() < n) scratch.u.resize(n), scratch.v.resize(n);
  u_ = scratch.u.data() + 1;
  v_ = scratch.v.data() + 1;
}

void LevelSampler::fill(int x, int y, int n) {
  if (n <= 0) return;
#if defined(__x86_64__)
  if (fullChroma_) {
    // Nothing to make, but the rows the samples read asked of memory now,
    // before the tile's rows of samples read them.
    for (int p = 0; p < 3; ++p)
      for (int c = 0; c < n + 63; c += 64)
        _mm_prefetch(frame_.planeRow<char>(p, y) + std::min(x + c, frame_.width - 1), _MM_HINT_T0);
    return;
  }
#else
  if (fullChroma_) return;
#endif
#if defined(__x86_64__)
  // The planes' rows a few rows on, fetched ahead: a tile reads short
  // spans far apart, which the hardware does not foresee.
  const int sy = frame_.yuv->chromaShiftY;
  const int ahead = std::min(y + 8, frame_.height - 1);
  const int chromaAhead = std::min((ahead >> sy) + (sy ? 2 : 0), ((frame_.height + (1 << sy) - 1) >> sy) - 1);
  for (int c = 0; c < n + 64; c += 64)
    _mm_prefetch(frame_.planeRow<char>(0, ahead) + std::min(x + c, frame_.width - 1), _MM_HINT_T0);
  for (int c = 0; c < n / 2 + 64; c += 64) {
    const int at = std::min(x / 2 + c, (frame_.width - 1) / 2);
    _mm_prefetch(frame_.planeRow<char>(1, chromaAhead) + at, _MM_HINT_T0);
    _mm_prefetch(frame_.planeRow<char>(2, chromaAhead) + at, _MM_HINT_T0);
  }
#endif
  const int64_t at = int64_t{y - area_.y} * stride_ + (x - area_.x);
  rows_.intChromaInto(x, y, n, u_ + at, v_ + at);
}

void LevelSampler::pixel(double u, double v, float* out) const {
  const int w = part_.width, h = part_.height;
  const double edge = std::min(std::min(u, w - u) * sx_, std::min(v, h - v) * sy_);
  if (!(edge > -0.5)) {
    std::memset(out, 0, 4 * sizeof(float));
    return;
  }
  const float cover = edge >= 0.5 ? 1.0f : static_cast<float>(edge + 0.5);
  const double fu = u - 0.5, fv = v - 0.5;
  const int tx = floorToInt(fu), ty = floorToInt(fv);
  const float ax = static_cast<float>(fu - tx), ay = static_cast<float>(fv - ty);
  // Clamped inside the part, then inside the area (part coordinates).
  const int ox = part_.x - area_.x, oy = part_.y - area_.y;
  auto column = [&](int c) { return std::clamp(std::clamp(c, 0, w - 1) + ox, 0, area_.width - 1) - ox; };
  auto line = [&](int r) { return std::clamp(std::clamp(r, 0, h - 1) + oy, 0, area_.height - 1) - oy; };
  const int xa = column(tx), xb = column(tx + 1), ya = line(ty), yb = line(ty + 1);
  const uint8_t* la = frame_.planeRow<uint8_t>(0, part_.y + ya) + part_.x;
  const uint8_t* lb = frame_.planeRow<uint8_t>(0, part_.y + yb) + part_.x;
  const float yl = bilinear(la[xa], la[xb], lb[xa], lb[xb], ax, ay);
  float ul, vl;
  if (fullChroma_) {
    // As the wide loop takes them: bytes interpolated, then centred.
    const uint8_t* ua = frame_.planeRow<uint8_t>(1, part_.y + ya) + part_.x;
    const uint8_t* ub = frame_.planeRow<uint8_t>(1, part_.y + yb) + part_.x;
    const uint8_t* va = frame_.planeRow<uint8_t>(2, part_.y + ya) + part_.x;
    const uint8_t* vb = frame_.planeRow<uint8_t>(2, part_.y + yb) + part_.x;
    ul = (bilinear(ua[xa], ua[xb], ub[xa], ub[xb], ax, ay) - 128.0f) * 128.0f;
    vl = (bilinear(va[xa], va[xb], vb[xa], vb[xb], ax, ay) - 128.0f) * 128.0f;
  } else {
    const int64_t ca = int64_t{ya + oy} * stride_ + ox, cb = int64_t{yb + oy} * stride_ + ox;
    ul = bilinear(u_[ca + xa], u_[ca + xb], u_[cb + xa], u_[cb + xb], ax, ay);
    vl = bilinear(v_[ca + xa], v_[ca + xb], v_[cb + xa], v_[cb + xb], ax, ay);
  }
  const float yy = (yl + k_.yb) * k_.ky;
  out[0] = held(yy + vl * k_.krv) * cover;
  out[1] = held(yy + ul * k_.kgu + vl * k_.kgv) * cover;
  out[2] = held(yy + ul * k_.kbu) * cover;
  out[3] = cover;
}

template <class Out, class One>
void LevelSampler::rowInto(double u, double v, double du, double dv, int n, const Out& out, One&& one) const {
  int i = 0;
#if defined(__x86_64__)
  if (useWide() && n >= 8) {
    const int ox = part_.x - area_.x, oy = part_.y - area_.y;
    // The stride the rows of sixteen bytes are read within.
    const int64_t rowBytes =
        fullChroma_ ? std::min({frame_.planeStrides[0], frame_.planeStrides[1], frame_.planeStrides[2]})
                    : frame_.planeStrides[0];
    // Taps as they are: in the part and the area, and a luma tap's four
    // bytes within the plane's row.
    const Reads reads{frame_.planeRow<uint8_t>(0, part_.y) + part_.x,
                      frame_.planeStrides[0],
                      fullChroma_ ? frame_.planeRow<uint8_t>(1, part_.y) + part_.x
                                  : reinterpret_cast<const uint8_t*>(u_),
                      fullChroma_ ? frame_.planeRow<uint8_t>(2, part_.y) + part_.x
                                  : reinterpret_cast<const uint8_t*>(v_),
                      fullChroma_ ? int(frame_.planeStrides[1]) : stride_,
                      fullChroma_ ? 0 : ox,
                      fullChroma_ ? 0 : oy,
                      part_.width,
                      part_.height,
                      sx_,
                      sy_,
                      std::max(0, -ox),
                      std::min({part_.width, area_.width - ox, frame_.width - part_.x - 2}),
                      std::max(0, -oy),
                      std::min(part_.height, area_.height - oy),
                      int(std::min<int64_t>(rowBytes - part_.x - 16, INT_MAX)),
                      frame_.height - part_.y - 3,
                      -ox,
                      area_.width - 1 - ox,
                      -oy,
                      area_.height - 1 - oy,
                      k_};
    thread_local std::vector<int> left;
    if (left.size() < size_t(n)) left.resize(size_t(n));
    int leftCount = 0;
    i = fullChroma_ ? wideRow<true>(reads, u, v, du, dv, n, out, left.data(), leftCount)
                    : wideRow<false>(reads, u, v, du, dv, n, out, left.data(), leftCount);
    for (int k = 0; k < leftCount; ++k) {
      const int j = left[size_t(k)];
      one(j, u + double(j) * du, v + double(j) * dv);
    }
  }
#endif
  for (; i < n; ++i) one(i, u + double(i) * du, v + double(i) * dv);
}

void LevelSampler::row(double u, double v, double du, double dv, int n, float* out) const {
  rowInto(u, v, du, dv, n, PixelsOut{out}, [&](int i, double pu, double pv) { pixel(pu, pv, out + 4 * i); });
}

void LevelSampler::rowChannels(double u, double v, double du, double dv, int n, float* const channels[4]) const {
  rowInto(u, v, du, dv, n, ChannelsOut{channels}, [&](int i, double pu, double pv) {
    float px[4];
    pixel(pu, pv, px);
    for (int c = 0; c < 4; ++c) channels[c][i] = px[c];
  });
}

}  // namespace tremvalo
