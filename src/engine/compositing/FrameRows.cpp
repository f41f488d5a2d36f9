// Decoded frames as working pixels (FrameRows.h): packed rows taken as they
// are, planar YUV turned into RGB in floats, and opaque 8-bit YUV with
// chroma halved across in 16-bit integers; each with plain loops and wide
// kernels that give the same bits.
#include "engine/compositing/FrameRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/compositing/ChromaUpsampling.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"

namespace tremvalo {

namespace {

#if defined(__x86_64__)
// Chroma columns c … of one output row, rows weighted as chromaColumns()
// weighs them; returns the first column not done.
template <class T>
TREMVALO_WIDE int wideChromaColumns(const T* const r[4], const float* weights, int taps, int c, int to,
                                    float* o) {
  if (to - c < 8) return c;
  o -= c;
  if (taps == 1) {
    for (int i = c; i < to; i = nextEight(i, to)) _mm256_storeu_ps(o + i, wideSamples(r[0] + i));
    return to;
  }
  const __m256 w0 = _mm256_set1_ps(weights[0]), w1 = _mm256_set1_ps(weights[1]);
  const __m256 w2 = _mm256_set1_ps(weights[2]), w3 = _mm256_set1_ps(weights[3]);
  for (int i = c; i < to; i = nextEight(i, to)) {
    const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(w0, wideSamples(r[0] + i)), _mm256_mul_ps(w1, wideSamples(r[1] + i)));
    const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(w2, wideSamples(r[2] + i)));
    _mm256_storeu_ps(o + i, _mm256_add_ps(s012, _mm256_mul_ps(w3, wideSamples(r[3] + i))));
  }
  return to;
}

// readIntLevels()'s levels × scale, eight at a time.
TREMVALO_WIDE int wideLevelsToFloats(const uint16_t* in, float* out, int n, float scale) {
  const __m256 k = _mm256_set1_ps(scale);
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_mul_ps(wideSamples(in + i), k));
  return i;
}
#endif

const float* tapsFor(int lumaIndex) {
  if (lumaIndex & 1) return kOddTaps;
  return lumaIndex <= 2 ? kNearEdgeTaps : kEvenTaps;
}

// Per-thread rows for the chroma of one output row.
struct ChromaScratch {
  std::vector<float> u, v;      // chroma columns c0 … c1 − 1, edges repeated
  std::vector<float> upU, upV;  // at luma resolution
  void size(size_t chroma, size_t luma) {
    if (u.size() < chroma) u.resize(chroma), v.resize(chroma);
    if (upU.size() < luma) upU.resize(luma), upV.resize(luma);
  }
};

// Chroma columns c0 … c1 − 1 of one output row (rows weighted vertically
// when chroma is subsampled down the picture) into `into`, columns outside
// the plane repeating its edge.
template <class T>
void chromaColumns(const VideoFrame& f, int p, const int rows[4], const float* weights, int taps, int c0, int c1,
                   int cw, float* into) {
  const int from = std::clamp(c0, 0, cw - 1), to = std::clamp(c1, 1, cw);
  float* o = into + (from - c0);
  int c = from;
#if defined(__x86_64__)
  if (useWide()) {
    const T* r[4] = {f.planeRow<T>(p, rows[0]), nullptr, nullptr, nullptr};
    if (taps != 1)
      for (int k = 1; k < 4; ++k) r[k] = f.planeRow<T>(p, rows[k]);
    const int done = wideChromaColumns<T>(r, weights, taps, c, to, o);
    o += done - c;
    c = done;
  }
#endif
  if (taps == 1) {
    const T* r = f.planeRow<T>(p, rows[0]);
    for (; c + 4 <= to; c += 4, o += 4) storePx(o, samplesOf(r + c));
    for (; c < to; ++c) *o++ = r[c];
  } else {
    const T *r0 = f.planeRow<T>(p, rows[0]), *r1 = f.planeRow<T>(p, rows[1]);
    const T *r2 = f.planeRow<T>(p, rows[2]), *r3 = f.planeRow<T>(p, rows[3]);
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3];
    for (; c + 4 <= to; c += 4, o += 4)
      storePx(o, w0 * samplesOf(r0 + c) + w1 * samplesOf(r1 + c) + w2 * samplesOf(r2 + c) + w3 * samplesOf(r3 + c));
    for (; c < to; ++c) *o++ = w0 * r0[c] + w1 * r1[c] + w2 * r2[c] + w3 * r3[c];
  }
  const float first = into[from - c0], last = into[to - 1 - c0];
  for (int e = c0; e < from; ++e) into[e - c0] = first;
  for (int e = to; e < c1; ++e) into[e - c0] = last;
}

// Four pixels given channel by channel (a vector per channel, a lane per
// pixel) stored as four RGBA pixels.
inline void storeQuad(float* out, Px r, Px g, Px b, Px a) {
  const Px rg0 = __builtin_shuffle(r, g, PxInt{0, 4, 1, 5}), ba0 = __builtin_shuffle(b, a, PxInt{0, 4, 1, 5});
  const Px rg1 = __builtin_shuffle(r, g, PxInt{2, 6, 3, 7}), ba1 = __builtin_shuffle(b, a, PxInt{2, 6, 3, 7});
  storePx(out, __builtin_shuffle(rg0, ba0, PxInt{0, 1, 4, 5}));
  storePx(out + 4, __builtin_shuffle(rg0, ba0, PxInt{2, 3, 6, 7}));
  storePx(out + 8, __builtin_shuffle(rg1, ba1, PxInt{0, 1, 4, 5}));
  storePx(out + 12, __builtin_shuffle(rg1, ba1, PxInt{2, 3, 6, 7}));
}

// The YUV → RGB step of one row, four pixels at a time (a lane per pixel),
// with luma, upsampled chroma and alpha side by side.
#if defined(__x86_64__)
template <class T, bool kAlpha, bool kStraight>
TREMVALO_WIDE int wideYuvToWorking(const T* luma, const float* u, const float* v, const T* alpha, int n,
                                   float* out, const YuvCoefficients& k) {
  const __m256 yb = _mm256_set1_ps(k.yb), ys = _mm256_set1_ps(k.ys), cb = _mm256_set1_ps(k.cb);
  const __m256 cs = _mm256_set1_ps(k.cs), rv = _mm256_set1_ps(k.rv), gu = _mm256_set1_ps(k.gu);
  const __m256 gv = _mm256_set1_ps(k.gv), bu = _mm256_set1_ps(k.bu), as = _mm256_set1_ps(k.as);
  if (n < 8) return 0;
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 yy = _mm256_mul_ps(_mm256_add_ps(wideSamples(luma + i), yb), ys);
    const __m256 cu = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(u + i), cb), cs);
    const __m256 cv = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(v + i), cb), cs);
    __m256 r = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(rv, cv)));
    __m256 g = wideClamp01(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(gu, cu)), _mm256_mul_ps(gv, cv)));
    __m256 b = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(bu, cu)));
    __m256 a = _mm256_set1_ps(1);
    if constexpr (kAlpha) {
      a = _mm256_mul_ps(wideSamples(alpha + i), as);
      if constexpr (kStraight) {
        r = _mm256_mul_ps(r, a);
        g = _mm256_mul_ps(g, a);
        b = _mm256_mul_ps(b, a);
      } else {
        // limitLanesToAlpha(): c > a ? a : c.
        r = _mm256_min_ps(a, r);
        g = _mm256_min_ps(a, g);
        b = _mm256_min_ps(a, b);
      }
    }
    wideStorePixels(out + 4 * i, r, g, b, a);
  }
  return n;
}

// Stores `count` vectors from o on past the cache, as 32-byte stores where
// o allows it, else 16-byte ones (a frame's rows start 16 bytes into a
// 32-byte line: what the allocator hands out); false where o is not on a
// 16-byte boundary either, with nothing stored.
TREMVALO_WIDE inline bool wideStreamRgba16(uint16_t* o, const __m256i* q, int count) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(o);
  if ((at & 31) == 0) {
    for (int s = 0; s < count; ++s) _mm256_stream_si256(reinterpret_cast<__m256i*>(o + 16 * s), q[s]);
    return true;
  }
  if ((at & 15) != 0) return false;
  for (int s = 0; s < count; ++s) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(o + 16 * s), _mm256_castsi256_si128(q[s]));
    _mm_stream_si128(reinterpret_cast<__m128i*>(o + 16 * s + 8), _mm256_extracti128_si256(q[s], 1));
  }
  return true;
}

TREMVALO_WIDE inline __m256i wideOpaqueLevels(__m256 c, __m256 scale, __m256 half) {
  return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(wideClamp01(wideClamp01(c)), scale), half));
}

// Opaque YUV straight to rgba16 levels, eight pixels at a time: the colour
// wideYuvToWorking() gives, then what wideStoreRgba16() makes of an opaque
// pixel (clamped again, which changes nothing, times 65535, plus ½,
// truncated), so the same levels without the working pixels in between.
// Returns the pixels done.
template <class T>
TREMVALO_WIDE int wideYuvToRgba16(const T* luma, const float* u, const float* v, int n, uint16_t* out,
                                  const YuvCoefficients& k) {
  const __m256 yb = _mm256_set1_ps(k.yb), ys = _mm256_set1_ps(k.ys), cb = _mm256_set1_ps(k.cb);
  const __m256 cs = _mm256_set1_ps(k.cs), rv = _mm256_set1_ps(k.rv), gu = _mm256_set1_ps(k.gu);
  const __m256 gv = _mm256_set1_ps(k.gv), bu = _mm256_set1_ps(k.bu);
  const __m256 scale = _mm256_set1_ps(65535.0f), half = _mm256_set1_ps(0.5f);
  const __m256i opaque = _mm256_set1_epi32(65535 << 16);
  // The output is not read again soon: the stores bypass the cache where
  // the row allows it.
  bool streamed = false;
  if (n < 8) return 0;
  for (int i = 0; i < n; i = nextEight(i, n)) {
    const __m256 yy = _mm256_mul_ps(_mm256_add_ps(wideSamples(luma + i), yb), ys);
    const __m256 cu = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(u + i), cb), cs);
    const __m256 cv = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(v + i), cb), cs);
    const __m256i r = wideOpaqueLevels(_mm256_add_ps(yy, _mm256_mul_ps(rv, cv)), scale, half);
    const __m256i g =
        wideOpaqueLevels(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(gu, cu)), _mm256_mul_ps(gv, cv)), scale, half);
    const __m256i b = wideOpaqueLevels(_mm256_add_ps(yy, _mm256_mul_ps(bu, cu)), scale, half);
    // R | G << 16 and B | A << 16 per pixel, then interleaved: pixels
    // 0 1 | 4 5 and 2 3 | 6 7, put in order by the lane permutes.
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 16)), ba = _mm256_or_si256(b, opaque);
    const __m256i lo = _mm256_unpacklo_epi32(rg, ba), hi = _mm256_unpackhi_epi32(rg, ba);
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20), second = _mm256_permute2x128_si256(lo, hi, 0x31);
    uint16_t* o = out + 4 * i;
    const __m256i q[2] = {first, second};
    if (wideStreamRgba16(o, q, 2)) {
      streamed = true;
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), second);
    }
  }
  if (streamed) _mm_sfence();
  return n;
}
#endif

template <class T, bool kAlpha, bool kStraight>
void yuvToWorking(const T* luma, const float* u, const float* v, const T* alpha, int n, float* out,
                  const YuvCoefficients k) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) {
    i = wideYuvToWorking<T, kAlpha, kStraight>(luma, u, v, alpha, n, out, k);
    out += 4 * i;
  }
#endif
  for (; i + 4 <= n; i += 4, out += 16) {
    const Px yy = (samplesOf(luma + i) + k.yb) * k.ys;
    const Px cu = (loadPx(u + i) + k.cb) * k.cs, cv = (loadPx(v + i) + k.cb) * k.cs;
    Px r = clamp01(yy + k.rv * cv), g = clamp01(yy + k.gu * cu + k.gv * cv), b = clamp01(yy + k.bu * cu);
    Px a = splat(1);
    if constexpr (kAlpha) {
      a = samplesOf(alpha + i) * k.as;
      if constexpr (kStraight)
        premultiplyLanes(r, g, b, a);
      else
        limitLanesToAlpha(r, g, b, a);
    }
    storeQuad(out, r, g, b, a);
  }
  for (; i < n; ++i, out += 4) {
    const float yy = (luma[i] + k.yb) * k.ys;
    const float cu = (u[i] + k.cb) * k.cs, cv = (v[i] + k.cb) * k.cs;
    Px p = clamp01(Px{yy + k.rv * cv, yy + k.gu * cu + k.gv * cv, yy + k.bu * cu, 1.0f});
    if constexpr (kAlpha) {
      p[3] = alpha[i] * k.as;
      p = kStraight ? premultiplied(p) : limitedToAlpha(p);
    }
    storePx(out, p);
  }
}

// ---- opaque 8-bit YUV to rgba16 in integers -----------------------------------------
//
// The viewer's frames over 8-bit movies are mostly the movie's pixels
// converted. In 16-bit integers that runs sixteen lanes wide instead of
// eight, and the upsampled chroma stays in registers' worth of shorts:
//   chroma centred and in 128ths of a level, c₇ = (C − 128)·128 (±16384);
//   each upsampling tap a Q15 multiply rounded to the nearest (PMULHRSW),
//   down the picture then across, with the same taps as the float path;
//   luma as y₇ = (Y + yb)·128; then R = (y₇·KY + v₇·KRV + 2048) >> 12, and
//   G, B alike, as 32-bit sums of two products (PMADDWD), saturated to
//   0 … 65535 by the pack. KY = 65535·ys·32, KRV = 65535·cs·rv·32, ….
// Against the levels worked out exactly one differs by at most ≈ 12 of
// 65535 (a twentieth of an 8-bit level), from the rounding of the chroma
// taps. read() takes these levels too, so a pixel converted straight and
// one composed stay the same.

// The taps of kEvenTaps, kOddTaps and kNearEdgeTaps in 32768ths, rounded;
// each set sums to 32768, so flat chroma stays exactly flat.
struct Q15Taps {
  int16_t w[4];
  constexpr operator const int16_t*() const { return w; }
};
constexpr Q15Taps q15Taps(const float (&taps)[4]) {
  Q15Taps q{};
  for (int k = 0; k < 4; ++k) q.w[k] = static_cast<int16_t>(taps[k] * 32768 + (taps[k] < 0 ? -0.5f : 0.5f));
  return q;
}
constexpr bool sumsToOne(const Q15Taps& q) { return q.w[0] + q.w[1] + q.w[2] + q.w[3] == 32768; }
constexpr Q15Taps kEvenQ15 = q15Taps(kEvenTaps), kOddQ15 = q15Taps(kOddTaps), kNearEdgeQ15 = q15Taps(kNearEdgeTaps);
static_assert(sumsToOne(kEvenQ15) && sumsToOne(kOddQ15) && sumsToOne(kNearEdgeQ15));

const int16_t* q15TapsFor(int lumaIndex) {
  if (lumaIndex & 1) return kOddQ15;
  return lumaIndex <= 2 ? kNearEdgeQ15 : kEvenQ15;
}

// PMULHRSW of one lane.
inline int16_t mulQ15(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b + 0x4000) >> 15); }

// Four taps of one lane, summed as wideTapsQ15() sums them.
inline int16_t tapsQ15(const int16_t* w, int16_t t0, int16_t t1, int16_t t2, int16_t t3) {
  const int16_t s01 = static_cast<int16_t>(mulQ15(t0, w[0]) + mulQ15(t1, w[1]));
  const int16_t s23 = static_cast<int16_t>(mulQ15(t2, w[2]) + mulQ15(t3, w[3]));
  return static_cast<int16_t>(s01 + s23);
}

inline int16_t centred7(uint8_t c) { return static_cast<int16_t>((c - 128) * 128); }

inline uint16_t level16(int32_t sum) { return static_cast<uint16_t>(std::clamp((sum + 2048) >> 12, 0, 65535)); }

using IntYuvCoefficients = FrameRows::IntCoefficients;

// Per-thread rows: chroma columns, and upsampled chroma for intChroma().
struct IntChromaScratch {
  std::vector<int16_t> u, v, upU, upV;
  void size(size_t chroma, size_t luma) {
    if (u.size() < chroma) u.resize(chroma), v.resize(chroma);
    if (upU.size() < luma) upU.resize(luma), upV.resize(luma);
  }
};

// The step of the sixteen-wide loops, as nextEight() steps eight.
inline int nextSixteen(int i, int n) { return i + 32 <= n || i + 16 == n ? i + 16 : (i + 16 < n ? n - 16 : n); }

#if defined(__x86_64__)
TREMVALO_WIDE inline __m256i wideCentred7(const uint8_t* s) {
  const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  return _mm256_slli_epi16(_mm256_sub_epi16(c, _mm256_set1_epi16(128)), 7);
}

TREMVALO_WIDE inline __m256i wideShorts(const int16_t* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

TREMVALO_WIDE inline __m256i wideTapsQ15(const int16_t* w, __m256i t0, __m256i t1, __m256i t2, __m256i t3) {
  const __m256i s01 = _mm256_add_epi16(_mm256_mulhrs_epi16(t0, _mm256_set1_epi16(w[0])),
                                       _mm256_mulhrs_epi16(t1, _mm256_set1_epi16(w[1])));
  const __m256i s23 = _mm256_add_epi16(_mm256_mulhrs_epi16(t2, _mm256_set1_epi16(w[2])),
                                       _mm256_mulhrs_epi16(t3, _mm256_set1_epi16(w[3])));
  return _mm256_add_epi16(s01, s23);
}

// Columns c … to − 1 of intChromaColumns() into o (column c first);
// returns the first column not done.
TREMVALO_WIDE int wideIntChromaColumns(const uint8_t* const r[4], const int16_t* w, int taps, int c, int to,
                                       int16_t* o) {
  if (to - c < 16) return c;
  o -= c;
  for (int i = c; i < to; i = nextSixteen(i, to)) {
    const __m256i s = taps == 1 ? wideCentred7(r[0] + i)
                                : wideTapsQ15(w, wideCentred7(r[0] + i), wideCentred7(r[1] + i),
                                              wideCentred7(r[2] + i), wideCentred7(r[3] + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i), s);
  }
  return to;
}

// intUpsampleColumns() sixteen pairs at a time; returns the pairs done.
TREMVALO_WIDE int wideIntUpsampleColumns(const int16_t* t, int pairs, int16_t* out) {
  if (pairs < 16) return 0;
  for (int j = 0; j < pairs; j = nextSixteen(j, pairs)) {
    const int16_t* at = t + j;
    const __m256i t0 = wideShorts(at), t1 = wideShorts(at + 1), t2 = wideShorts(at + 2);
    const __m256i t3 = wideShorts(at + 3), t4 = wideShorts(at + 4);
    const __m256i even = wideTapsQ15(kEvenQ15, t0, t1, t2, t3), odd = wideTapsQ15(kOddQ15, t1, t2, t3, t4);
    const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return pairs;
}
#endif

// Chroma columns c0 … c1 − 1 (edges repeated) of one output row, centred,
// weighted down the picture.
void intChromaColumns(const uint8_t* const r[4], const int16_t* w, int taps, int c0, int c1, int cw,
                      int16_t* into) {
  const int from = std::clamp(c0, 0, cw - 1), to = std::clamp(c1, 1, cw);
  int c = from;
#if defined(__x86_64__)
  if (useWide()) c = wideIntChromaColumns(r, w, taps, c, to, into + (from - c0));
#endif
  for (; c < to; ++c) {
    int16_t& o = into[c - c0];
    if (taps == 1) {
      o = centred7(r[0][c]);
      continue;
    }
    o = tapsQ15(w, centred7(r[0][c]), centred7(r[1][c]), centred7(r[2][c]), centred7(r[3][c]));
  }
  for (int e = c0; e < from; ++e) into[e - c0] = into[from - c0];
  for (int e = to; e < c1; ++e) into[e - c0] = into[to - 1 - c0];
}

// Chroma at luma resolution for outputs 2·m0 … 2·(m0 + pairs) − 1 from
// padded columns starting at chroma m0 − 2, as upsampleColumns() makes it.
void intUpsampleColumns(const int16_t* t, int m0, int pairs, int16_t* out) {
  auto tapped = [](const int16_t* w, const int16_t* s) { return tapsQ15(w, s[0], s[1], s[2], s[3]); };
  int j = 0;
#if defined(__x86_64__)
  if (useWide()) j = wideIntUpsampleColumns(t, pairs, out);
#endif
  for (; j < pairs; ++j) {
    out[2 * j] = tapped(kEvenQ15, t + j);
    out[2 * j + 1] = tapped(kOddQ15, t + j + 1);
  }
  for (int edge = std::max(m0, 0); edge <= 1 && edge - m0 < pairs; ++edge)
    out[2 * (edge - m0)] = tapped(kNearEdgeQ15, t + (edge - m0));
}

#if defined(__x86_64__)
// The most pairs wideIntChromaSpan() makes.
constexpr int kSpanPairs = 256;

// Sixteen chroma columns from c of one output row into t (as
// wideIntChromaColumns() makes them).
TREMVALO_WIDE inline void wideColumnsAt(const uint8_t* const r[4], const int16_t* w, int taps, int c, int16_t* t) {
  const __m256i s = taps == 1 ? wideCentred7(r[0] + c)
                              : wideTapsQ15(w, wideCentred7(r[0] + c), wideCentred7(r[1] + c),
                                            wideCentred7(r[2] + c), wideCentred7(r[3] + c));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(t), s);
}

// Sixteen pairs of upsampled chroma from columns t … t + 19 (as
// wideIntUpsampleColumns() makes them), in output order.
TREMVALO_WIDE inline void widePairsAt(const int16_t* t, __m256i& first, __m256i& second) {
  const __m256i t0 = wideShorts(t), t1 = wideShorts(t + 1), t2 = wideShorts(t + 2);
  const __m256i t3 = wideShorts(t + 3), t4 = wideShorts(t + 4);
  const __m256i even = wideTapsQ15(kEvenQ15, t0, t1, t2, t3), odd = wideTapsQ15(kOddQ15, t1, t2, t3, t4);
  const __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
  first = _mm256_permute2x128_si256(lo, hi, 0x20);
  second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// intChromaInto() for a span of pairs from chroma column m0, u and v in one
// call through rows of its own, without plain tails: fewer columns or pairs
// than a kernel's sixteen are made as lanes of a sixteen that holds them,
// the others dropped; columns beyond the plane's repeated and outputs with
// near-edge taps made as the plain loops make them. Takes cw ≥ 16 columns
// in the plane's rows and 1 ≤ pairs ≤ kSpanPairs; writes 2·pairs values
// from u and from v, the same bits as the plain loops.
TREMVALO_WIDE void wideIntChromaSpan(const uint8_t* const uRows[4], const uint8_t* const vRows[4], const int16_t* w,
                                     int taps, int m0, int cw, int pairs, int16_t* u, int16_t* v) {
  // Columns c0 … at t[0] …, with room before (a short span's sixteen may
  // start a few columns early) and after (a short span's pairs read twenty).
  constexpr int kFront = 16;
  alignas(32) int16_t tu[kFront + kSpanPairs + 4 + 32], tv[kFront + kSpanPairs + 4 + 32];
  int16_t* const ut = tu + kFront;
  int16_t* const vt = tv + kFront;
  const int c0 = m0 - 2, count = pairs + 4;
  // The columns within the plane, c0 + from … c0 + to − 1.
  const int from = std::max(0, -c0), to = std::min(count, cw - c0);
  if (pairs < 16) {
    // What lies past the columns is read by lanes dropped below: made
    // defined all the same.
    _mm256_store_si256(reinterpret_cast<__m256i*>(ut + 16), _mm256_setzero_si256());
    _mm256_store_si256(reinterpret_cast<__m256i*>(vt + 16), _mm256_setzero_si256());
  }
  if (to - from >= 16) {
    for (int k = from; k < to; k = from + nextSixteen(k - from, to - from)) {
      wideColumnsAt(uRows, w, taps, c0 + k, ut + k);
      wideColumnsAt(vRows, w, taps, c0 + k, vt + k);
    }
  } else {
    // The sixteen ending at the plane's last column where the span is
    // nearer it.
    const int k = std::min(from, cw - 16 - c0);
    wideColumnsAt(uRows, w, taps, c0 + k, ut + k);
    wideColumnsAt(vRows, w, taps, c0 + k, vt + k);
  }
  for (int k = 0; k < from; ++k) ut[k] = ut[from], vt[k] = vt[from];
  for (int k = to; k < count; ++k) ut[k] = ut[to - 1], vt[k] = vt[to - 1];
  // Outputs 0 and 2 of the picture have taps of their own.
  auto nearEdge = [&](int16_t* out, const int16_t* t) {
    for (int edge = std::max(m0, 0); edge <= 1 && edge - m0 < pairs; ++edge)
      out[2 * (edge - m0)] = tapsQ15(kNearEdgeQ15, t[edge - m0], t[edge - m0 + 1], t[edge - m0 + 2], t[edge - m0 + 3]);
  };
  __m256i first, second;
  if (pairs >= 16) {
    for (int j = 0; j < pairs; j = nextSixteen(j, pairs)) {
      widePairsAt(ut + j, first, second);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 2 * j), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + 2 * j + 16), second);
      widePairsAt(vt + j, first, second);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 2 * j), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 2 * j + 16), second);
    }
    nearEdge(u, ut);
    nearEdge(v, vt);
    return;
  }
  alignas(32) int16_t made[32];
  widePairsAt(ut, first, second);
  _mm256_store_si256(reinterpret_cast<__m256i*>(made), first);
  _mm256_store_si256(reinterpret_cast<__m256i*>(made + 16), second);
  std::memcpy(u, made, sizeof(int16_t) * 2 * size_t(pairs));
  widePairsAt(vt, first, second);
  _mm256_store_si256(reinterpret_cast<__m256i*>(made), first);
  _mm256_store_si256(reinterpret_cast<__m256i*>(made + 16), second);
  std::memcpy(v, made, sizeof(int16_t) * 2 * size_t(pairs));
  nearEdge(u, ut);
  nearEdge(v, vt);
}

// Sixteen pixels' levels of one channel from (a, b) pairs: a·ka + b·kb,
// rounded, shifted, saturated.
TREMVALO_WIDE inline __m256i wideChannel(__m256i pairsLo, __m256i pairsHi, __m256i k, __m256i round) {
  const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairsLo, k), round), 12);
  const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairsHi, k), round), 12);
  return _mm256_packus_epi32(lo, hi);
}

TREMVALO_WIDE inline __m256i wideCoefficientPair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// What both integer kernels below take from the coefficients: luma's
// offset, the rounding, and the multipliers of each channel's sum as the
// pairs PMADDWD takes them.
struct WideIntYuv {
  __m256i yb, round, kyv, kyu, kygu, kgv, zero;
};

TREMVALO_WIDE inline WideIntYuv wideIntYuvOf(const IntYuvCoefficients& k) {
  return {_mm256_set1_epi16(k.yb),          _mm256_set1_epi32(2048),          wideCoefficientPair(k.ky, k.krv),
          wideCoefficientPair(k.ky, k.kbu), wideCoefficientPair(k.ky, k.kgu), wideCoefficientPair(k.kgv, 0),
          _mm256_setzero_si256()};
}

// Sixteen pixels from i on as the channels' sums take them: y₇ paired with
// u₇ and with v₇, and G's v₇·KGV (pixels 0 … 3 and 8 … 11 in the low
// halves, 4 … 7 and 12 … 15 in the high ones).
struct WideIntPairs {
  __m256i yuLo, yuHi, yvLo, yvHi, vLo, vHi;
};

TREMVALO_WIDE inline WideIntPairs wideIntPairs(const uint8_t* luma, const int16_t* u, const int16_t* v, int i,
                                               const WideIntYuv& w) {
  const __m256i y = _mm256_slli_epi16(
      _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i))), w.yb), 7);
  const __m256i cu = wideShorts(u + i), cv = wideShorts(v + i);
  return {_mm256_unpacklo_epi16(y, cu),
          _mm256_unpackhi_epi16(y, cu),
          _mm256_unpacklo_epi16(y, cv),
          _mm256_unpackhi_epi16(y, cv),
          _mm256_madd_epi16(_mm256_unpacklo_epi16(cv, w.zero), w.kgv),
          _mm256_madd_epi16(_mm256_unpackhi_epi16(cv, w.zero), w.kgv)};
}

// Returns the pixels done.
TREMVALO_WIDE int wideIntYuvToRgba16(const uint8_t* luma, const int16_t* u, const int16_t* v, int n, uint16_t* out,
                                     const IntYuvCoefficients& k, bool stream) {
  if (n < 16) return 0;
  const WideIntYuv w = wideIntYuvOf(k);
  const __m256i opaque = _mm256_set1_epi16(-1);
  // Output that is not read again soon bypasses the cache (no read of the
  // lines it replaces) where the row allows it.
  bool streamed = false;
  for (int i = 0; i < n; i = nextSixteen(i, n)) {
    const WideIntPairs p = wideIntPairs(luma, u, v, i, w);
    const __m256i r = wideChannel(p.yvLo, p.yvHi, w.kyv, w.round);
    const __m256i b = wideChannel(p.yuLo, p.yuHi, w.kyu, w.round);
    const __m256i gLo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p.yuLo, w.kygu), p.vLo), w.round), 12);
    const __m256i gHi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p.yuHi, w.kygu), p.vHi), w.round), 12);
    const __m256i g = _mm256_packus_epi32(gLo, gHi);
    // Pixels 0 … 7 in the low lane and 8 … 15 in the high one, channel by
    // channel; interleaved into RGBA, then put in order.
    const __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
    const __m256i baLo = _mm256_unpacklo_epi16(b, opaque), baHi = _mm256_unpackhi_epi16(b, opaque);
    const __m256i p01 = _mm256_unpacklo_epi32(rgLo, baLo), p23 = _mm256_unpackhi_epi32(rgLo, baLo);
    const __m256i p45 = _mm256_unpacklo_epi32(rgHi, baHi), p67 = _mm256_unpackhi_epi32(rgHi, baHi);
    const __m256i q[4] = {_mm256_permute2x128_si256(p01, p23, 0x20), _mm256_permute2x128_si256(p45, p67, 0x20),
                          _mm256_permute2x128_si256(p01, p23, 0x31), _mm256_permute2x128_si256(p45, p67, 0x31)};
    uint16_t* o = out + 4 * i;
    if (stream && wideStreamRgba16(o, q, 4))
      streamed = true;
    else
      for (int s = 0; s < 4; ++s) _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16 * s), q[s]);
  }
  if (streamed) _mm_sfence();
  return n;
}
#endif

#if defined(__x86_64__)
// A channel's sums as wideIntYuvToRgba16() makes them levels (shifted,
// held to 0 … 65535 as the pack holds them), then as readIntLevels() makes
// the levels working values.
TREMVALO_WIDE inline __m256 wideLevelValue(__m256i sum, __m256i round, __m256 scale) {
  const __m256i l = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, round), 12),
                                                      _mm256_setzero_si256()),
                                     _mm256_set1_epi32(65535));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(l), scale);
}

// Eight pixels whose channels hold pixels 0 … 3 in the low lane and
// 8 … 11 in the high one (or 4 … 7 and 12 … 15), to o and o + 32.
TREMVALO_WIDE inline void wideStoreSplitPixels(float* o, __m256 r, __m256 g, __m256 b, __m256 a) {
  wideStoreLanePixels(o, o + 32, r, g, b, a);
}

// wideIntYuvToRgba16()'s levels as working pixels (level / 65535, as
// readIntLevels() takes the levels), without storing the levels; n at
// least 16.
TREMVALO_WIDE void wideIntYuvToWorking(const uint8_t* luma, const int16_t* u, const int16_t* v, int n, float* out,
                                       const IntYuvCoefficients& k) {
  const WideIntYuv w = wideIntYuvOf(k);
  const __m256 scale = _mm256_set1_ps(1.0f / 65535), one = _mm256_mul_ps(_mm256_set1_ps(65535.0f), scale);
  for (int i = 0; i < n; i = nextSixteen(i, n)) {
    const WideIntPairs p = wideIntPairs(luma, u, v, i, w);
    float* o = out + 4 * i;
    wideStoreSplitPixels(o, wideLevelValue(_mm256_madd_epi16(p.yvLo, w.kyv), w.round, scale),
                         wideLevelValue(_mm256_add_epi32(_mm256_madd_epi16(p.yuLo, w.kygu), p.vLo), w.round, scale),
                         wideLevelValue(_mm256_madd_epi16(p.yuLo, w.kyu), w.round, scale), one);
    wideStoreSplitPixels(o + 16, wideLevelValue(_mm256_madd_epi16(p.yvHi, w.kyv), w.round, scale),
                         wideLevelValue(_mm256_add_epi32(_mm256_madd_epi16(p.yuHi, w.kygu), p.vHi), w.round, scale),
                         wideLevelValue(_mm256_madd_epi16(p.yuHi, w.kyu), w.round, scale), one);
  }
}
#endif

void intYuvToRgba16(const uint8_t* luma, const int16_t* u, const int16_t* v, int n, uint16_t* out,
                    const IntYuvCoefficients& k, bool stream) {
  int i = 0;
#if defined(__x86_64__)
  if (useWide()) i = wideIntYuvToRgba16(luma, u, v, n, out, k, stream);
#endif
  for (; i < n; ++i) {
    const int32_t y = (luma[i] + k.yb) * 128;
    out[4 * i] = level16(y * k.ky + v[i] * k.krv);
    out[4 * i + 1] = level16(y * k.ky + u[i] * k.kgu + v[i] * k.kgv);
    out[4 * i + 2] = level16(y * k.ky + u[i] * k.kbu);
    out[4 * i + 3] = 65535;
  }
}

}  // namespace

FrameRows::FrameRows(const VideoFrame& frame, AlphaMode alpha) : frame_(frame), alpha_(alpha) {
  if (!frame.yuv) return;
  const YuvLayout& l = *frame.yuv;
  const double levels = std::ldexp(1.0, l.bitDepth);  // 2^depth
  const double step = levels / 256;                   // one 8-bit level
  // Offsets are whole sample values, so neutral chroma is exactly 0.
  if (l.fullRange) {
    ys_ = static_cast<float>(1 / (levels - 1));
    yb_ = 0;
    cs_ = ys_;
    cb_ = static_cast<float>(-levels / 2);
  } else {
    ys_ = static_cast<float>(1 / (219 * step));
    yb_ = static_cast<float>(-16 * step);
    cs_ = static_cast<float>(1 / (224 * step));
    cb_ = static_cast<float>(-128 * step);
  }
  const LumaWeights k = lumaWeights(l.matrix);
  const double kg = 1 - k.kr - k.kb;
  rv_ = static_cast<float>(2 * (1 - k.kr));
  bu_ = static_cast<float>(2 * (1 - k.kb));
  gu_ = static_cast<float>(-2 * k.kb * (1 - k.kb) / kg);
  gv_ = static_cast<float>(-2 * k.kr * (1 - k.kr) / kg);
  as_ = static_cast<float>(1 / (levels - 1));
  // The integer conversion's coefficients, for the layouts it takes (and
  // for LevelSampler, any opaque 8-bit one).
  if (l.bitDepth == 8 && !l.hasAlpha) {
    const auto q = [](double v) { return static_cast<int16_t>(std::lround(65535 * 32 * v)); };
    levelYuv_ = {q(ys_), q(double(cs_) * rv_), q(double(cs_) * gu_), q(double(cs_) * gv_), q(double(cs_) * bu_),
                 static_cast<int16_t>(yb_)};
    if (convertsThroughIntLevels(l)) intYuv_ = levelYuv_;
  }
}

template <class T>
void FrameRows::readPacked(int x, int y, int n, float* out) const {
  const T* in = frame_.pixel<T>(x, y);
  if (alpha_ == AlphaMode::straight)
    for (int i = 0; i < n; ++i, in += 4, out += 4) storePx(out, premultiplied(pixelOf(in)));
  else
    for (int i = 0; i < n; ++i, in += 4, out += 4) storePx(out, limitedToAlpha(pixelOf(in)));
}

template <class T>
FrameRows::Chroma FrameRows::chromaAt(int x, int y, int n) const {
  const YuvLayout& l = *frame_.yuv;
  const int sx = l.chromaShiftX, sy = l.chromaShiftY;
  const int cw = (frame_.width + (1 << sx) - 1) >> sx, ch = (frame_.height + (1 << sy) - 1) >> sy;

  // The chroma rows this output row reads, and their weights.
  int rows[4] = {y >> sy, 0, 0, 0};
  const float* weights = nullptr;
  const int taps = sy ? 4 : 1;
  if (sy) {
    const int m = y >> 1, first = (y & 1) ? m - 1 : m - 2;
    for (int k = 0; k < 4; ++k) rows[k] = std::clamp(first + k, 0, ch - 1);
    weights = tapsFor(y);
  }

  thread_local ChromaScratch scratch;
  if (sx) {
    const int m0 = x >> 1, m1 = (x + n - 1) >> 1, pairs = m1 - m0 + 1;
    const int c0 = m0 - 2, c1 = m1 + 3;
    scratch.size(static_cast<size_t>(c1 - c0), static_cast<size_t>(2 * pairs));
    chromaColumns<T>(frame_, 1, rows, weights, taps, c0, c1, cw, scratch.u.data());
    chromaColumns<T>(frame_, 2, rows, weights, taps, c0, c1, cw, scratch.v.data());
    upsampleColumns(scratch.u.data(), m0, pairs, scratch.upU.data());
    upsampleColumns(scratch.v.data(), m0, pairs, scratch.upV.data());
    // Skipping the pixel before x when it starts a pair.
    const int skip = x - 2 * m0;
    return {scratch.upU.data() + skip, scratch.upV.data() + skip};
  }
  scratch.size(static_cast<size_t>(n), 0);
  chromaColumns<T>(frame_, 1, rows, weights, taps, x, x + n, cw, scratch.u.data());
  chromaColumns<T>(frame_, 2, rows, weights, taps, x, x + n, cw, scratch.v.data());
  return {scratch.u.data(), scratch.v.data()};
}

template <class T>
void FrameRows::readPlanar(int x, int y, int n, float* out) const {
  const YuvLayout& l = *frame_.yuv;
  const auto [u, v] = chromaAt<T>(x, y, n);
  const T* luma = frame_.planeRow<T>(0, y) + x;
  const YuvCoefficients k{ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_, as_};
  if (!l.hasAlpha)
    yuvToWorking<T, false, true>(luma, u, v, nullptr, n, out, k);
  else if (alpha_ == AlphaMode::straight)
    yuvToWorking<T, true, true>(luma, u, v, frame_.planeRow<T>(3, y) + x, n, out, k);
  else
    yuvToWorking<T, true, false>(luma, u, v, frame_.planeRow<T>(3, y) + x, n, out, k);
}

template <class T>
void FrameRows::storeOpaqueRgba16(int x, int y, int n, uint16_t* out) const {
  const auto [u, v] = chromaAt<T>(x, y, n);
  const YuvCoefficients k{ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_, as_};
  const T* luma = frame_.planeRow<T>(0, y) + x;
  int done = 0;
#if defined(__x86_64__)
  done = wideYuvToRgba16(luma, u, v, n, out, k);
#endif
  // The last few pixels through working pixels, from the same chroma.
  constexpr int kPiece = 64;
  alignas(64) float piece[4 * kPiece];
  for (int i = done; i < n; i += kPiece) {
    const int m = std::min(kPiece, n - i);
    yuvToWorking<T, false, true>(luma + i, u + i, v + i, nullptr, m, piece, k);
    storeRow(piece, reinterpret_cast<uint8_t*>(out + 4 * i), m, PixelFormat::rgba16);
  }
}

std::pair<const int16_t*, const int16_t*> FrameRows::intChroma(int x, int y, int n) const {
  thread_local IntChromaScratch scratch;
  // Room for the pixel before x, which a pair starting before x makes,
  // and the one after the last.
  scratch.size(0, size_t(n) + 2);
  intChromaInto(x, y, n, scratch.upU.data() + 1, scratch.upV.data() + 1);
  return {scratch.upU.data() + 1, scratch.upV.data() + 1};
}

void FrameRows::intChromaInto(int x, int y, int n, int16_t* u, int16_t* v) const {
  const YuvLayout& l = *frame_.yuv;
  const int sy = l.chromaShiftY;
  const int cw = (frame_.width + 1) >> 1, ch = (frame_.height + (1 << sy) - 1) >> sy;
  const uint8_t* uRows[4] = {frame_.planeRow<uint8_t>(1, y >> sy), nullptr, nullptr, nullptr};
  const uint8_t* vRows[4] = {frame_.planeRow<uint8_t>(2, y >> sy), nullptr, nullptr, nullptr};
  const int taps = sy ? 4 : 1;
  const int16_t* weights = nullptr;
  if (sy) {
    const int m = y >> 1, first = (y & 1) ? m - 1 : m - 2;
    for (int k = 0; k < 4; ++k) {
      const int row = std::clamp(first + k, 0, ch - 1);
      uRows[k] = frame_.planeRow<uint8_t>(1, row);
      vRows[k] = frame_.planeRow<uint8_t>(2, row);
    }
    weights = q15TapsFor(y);
  }
  const int m0 = x >> 1, m1 = (x + n - 1) >> 1, pairs = m1 - m0 + 1;
  const int c0 = m0 - 2, c1 = m1 + 3;
  // Output 0 is pixel 2·m0, the one before x when x is odd.
  const int skip = x - 2 * m0;
#if defined(__x86_64__)
  // Spans up to a few rows of a frame's width (a turned picture's are
  // short) in one pass.
  if (useWide() && cw >= 16 && pairs <= kSpanPairs) {
    wideIntChromaSpan(uRows, vRows, weights, taps, m0, cw, pairs, u - skip, v - skip);
    return;
  }
#endif
  thread_local IntChromaScratch scratch;
  scratch.size(static_cast<size_t>(c1 - c0), 0);
  intChromaColumns(uRows, weights, taps, c0, c1, cw, scratch.u.data());
  intChromaColumns(vRows, weights, taps, c0, c1, cw, scratch.v.data());
  intUpsampleColumns(scratch.u.data(), m0, pairs, u - skip);
  intUpsampleColumns(scratch.v.data(), m0, pairs, v - skip);
}

void FrameRows::intLevels(int x, int y, int n, uint16_t* out, bool stream) const {
  const auto [u, v] = intChroma(x, y, n);
  intYuvToRgba16(frame_.planeRow<uint8_t>(0, y) + x, u, v, n, out, *intYuv_, stream);
}

void FrameRows::readIntLevels(int x, int y, int n, float* out) const {
#if defined(__x86_64__)
  // The levels made working pixels in registers, as the pieces below
  // make them.
  if (useWide() && n >= 16) {
    const auto [u, v] = intChroma(x, y, n);
    wideIntYuvToWorking(frame_.planeRow<uint8_t>(0, y) + x, u, v, n, out, *intYuv_);
    return;
  }
#endif
  // A piece at a time through this thread's levels, which stay in cache.
  constexpr int kPiece = 256;
  alignas(32) uint16_t levels[4 * kPiece];
  constexpr float kScale = 1.0f / 65535;
  for (int i = 0; i < n; i += kPiece) {
    const int m = std::min(kPiece, n - i);
    intLevels(x + i, y, m, levels, false);
    int s = 0;
#if defined(__x86_64__)
    if (useWide()) s = wideLevelsToFloats(levels, out + 4 * i, 4 * m, kScale);
#endif
    for (; s < 4 * m; ++s) out[4 * i + s] = levels[s] * kScale;
  }
}

void FrameRows::readWithLevels(int x, int y, int n, float* out, uint16_t* levels) const {
  if (n <= 0) return;
  intLevels(x, y, n, levels, false);
  constexpr float kScale = 1.0f / 65535;
  int s = 0;
#if defined(__x86_64__)
  if (useWide()) s = wideLevelsToFloats(levels, out, 4 * n, kScale);
#endif
  for (; s < 4 * n; ++s) out[s] = levels[s] * kScale;
}

void FrameRows::read(int x, int y, int n, float* out) const {
  if (n <= 0) return;
  if (intYuv_) {
    readIntLevels(x, y, n, out);
    return;
  }
  if (frame_.yuv) {
    if (frame_.yuv->bitDepth > 8)
      readPlanar<uint16_t>(x, y, n, out);
    else
      readPlanar<uint8_t>(x, y, n, out);
    return;
  }
  switch (frame_.format) {
    case PixelFormat::rgba8: readPacked<uint8_t>(x, y, n, out); break;
    case PixelFormat::rgba16: readPacked<uint16_t>(x, y, n, out); break;
    case PixelFormat::rgbaFloat: readPacked<float>(x, y, n, out); break;
  }
}

void FrameRows::store(int x, int y, int n, uint8_t* out, PixelFormat format) const {
  if (n <= 0) return;
  if (intYuv_ && format == PixelFormat::rgba16) {
    intLevels(x, y, n, reinterpret_cast<uint16_t*>(out), true);
    return;
  }
  // Opaque YUV to 16-bit levels in one step where the wide kernels run.
  if (frame_.yuv && !frame_.yuv->hasAlpha && format == PixelFormat::rgba16 && useWide()) {
    if (frame_.yuv->bitDepth > 8)
      storeOpaqueRgba16<uint16_t>(x, y, n, reinterpret_cast<uint16_t*>(out));
    else
      storeOpaqueRgba16<uint8_t>(x, y, n, reinterpret_cast<uint16_t*>(out));
    return;
  }
  // Else through working pixels, a piece that stays in cache at a time.
  const int64_t bytes = bytesPerPixel(format);
  constexpr int kPiece = 256;
  alignas(64) float piece[4 * kPiece];
  for (int i = 0; i < n; i += kPiece) {
    const int m = std::min(kPiece, n - i);
    read(x + i, y, m, piece);
    storeRow(piece, out + bytes * i, m, format);
  }
}

void FrameRows::convert(const float* luma, const float* u, const float* v, int n, float* out) const {
  yuvToWorking<float, false, true>(luma, u, v, nullptr, n, out, {ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_, as_});
}

const float* FrameRows::chromaTaps(int i) { return tapsFor(i); }

bool FrameRows::convertsThroughIntLevels(const YuvLayout& l) {
  return l.bitDepth == 8 && l.chromaShiftX == 1 && !l.hasAlpha;
}

void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out, AlphaMode alpha) {
  loadFrame(frame, region, out, alpha, nullptr);
}

void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out, AlphaMode alpha,
               const std::function<void(int y0, int y1)>& converted) {
  const PixelRect r = region.intersected({0, 0, frame.width, frame.height});
  if (r.isEmpty() || !frame.hasPicture()) {
    out.reset(0, 0);
    return;
  }
  out.reset(r.width, r.height);
  out.setOrigin(r.x, r.y);
  const FrameRows rows(frame, alpha);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) rows.read(r.x, r.y + y, r.width, out.row(y));
    if (converted) converted(y0, y1);
  }, 16);
}

void loadFrame(const VideoFrame& frame, WorkingImage& out, AlphaMode alpha) {
  loadFrame(frame, {0, 0, frame.width, frame.height}, out, alpha);
}

void loadPremultipliedBgra8(const uint8_t* data, int64_t stride, int width, int height, int x,
                            int y, WorkingImage& out) {
  out.reset(width, height);
  out.setOrigin(x, y);
  if (out.isEmpty() || !data) return;
  parallelRows(height, [&](int y0, int y1) {
    for (int j = y0; j < y1; ++j) {
      const uint8_t* in = data + stride * j;
      float* o = out.row(j);
      for (int i = 0; i < width; ++i, in += 4, o += 4)
        storePx(o, __builtin_shuffle(pixelOf(in), PxInt{2, 1, 0, 3}));
    }
  }, 16);
}

}  // namespace tremvalo
