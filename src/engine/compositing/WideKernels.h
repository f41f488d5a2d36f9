#pragma once
// The wide (AVX2) kernels' common ground, internal to the working picture's
// conversions, its sampler, its YUV store and blend, its blur and the
// effect kernels: the switch the plain loops ask (useWide()), the target
// attribute (TREMVALO_WIDE) and the helpers several of them use
// (levelsToFloats() is plain SSE2, for the blur's levels).
//
// A wide kernel does the bulk of a row, eight lanes where the plain loop
// uses four, and returns how far it got; the plain loop finishes the rest.
// Every product and sum is the plain loop's, in its order and without
// fused multiply-adds (only "avx2" is enabled, and the files are built
// without contraction), so the results are the same bits. Helpers are
// functions rather than lambdas: a lambda would not take the target of the
// function it sits in.
//
// All but the switch has internal linkage: each file has its own copy,
// built with its own options.
#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/compositing/KernelChoice.h"

namespace tremvalo {

namespace wide_detail {

// The switch behind wideKernelsEnabled(), one for the process.
inline std::atomic<bool>& wideSwitch() {
  static std::atomic<bool> on{wideKernelsAvailable()};
  return on;
}

}  // namespace wide_detail

namespace {

inline bool useWide() { return wide_detail::wideSwitch().load(std::memory_order_relaxed); }

#if defined(__x86_64__)
#define TREMVALO_WIDE __attribute__((target("avx2")))

TREMVALO_WIDE inline __m256 wideSamples(const uint8_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
TREMVALO_WIDE inline __m256 wideSamples(const float* s) { return _mm256_loadu_ps(s); }
TREMVALO_WIDE inline __m256 wideSamples(const uint16_t* s) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}

// clamp01(): v < 0 → 0, then v > 1 → 1, anything else (NaN too) kept.
// MAXPS and MINPS answer their second operand when the comparison fails,
// which is exactly that.
TREMVALO_WIDE inline __m256 wideClamp01(__m256 v) {
  return _mm256_min_ps(_mm256_set1_ps(1), _mm256_max_ps(_mm256_setzero_ps(), v));
}

// The step of the wide loops over n elements, eight at a time: from i to
// the next start, or n when done. The last eight are done in full, ending
// at n and overlapping the ones before: every element is worked out on
// its own, so doing one twice gives the same value, and the plain loops'
// tails (the slow part of short rows) are left nothing.
inline int nextEight(int i, int n) { return i + 16 <= n || i + 8 == n ? i + 8 : (i + 8 < n ? n - 8 : n); }

TREMVALO_WIDE inline __m256 wideTaps(const float* taps, __m256 t0, __m256 t1, __m256 t2, __m256 t3) {
  const __m256 s01 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(taps[0]), t0), _mm256_mul_ps(_mm256_set1_ps(taps[1]), t1));
  const __m256 s012 = _mm256_add_ps(s01, _mm256_mul_ps(_mm256_set1_ps(taps[2]), t2));
  return _mm256_add_ps(s012, _mm256_mul_ps(_mm256_set1_ps(taps[3]), t3));
}

// Eight RGBA pixels from `in`, a channel to a register, lanes in pixel
// order.
TREMVALO_WIDE inline void wideLoadPixels(const float* in, __m256& r, __m256& g, __m256& b, __m256& a) {
  const __m256 l0 = _mm256_loadu_ps(in), l1 = _mm256_loadu_ps(in + 8);
  const __m256 l2 = _mm256_loadu_ps(in + 16), l3 = _mm256_loadu_ps(in + 24);
  // Pixels 0 | 4, 1 | 5, 2 | 6, 3 | 7, then a 4 × 4 transpose in each half.
  const __m256 q0 = _mm256_permute2f128_ps(l0, l2, 0x20), q1 = _mm256_permute2f128_ps(l0, l2, 0x31);
  const __m256 q2 = _mm256_permute2f128_ps(l1, l3, 0x20), q3 = _mm256_permute2f128_ps(l1, l3, 0x31);
  const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpacklo_ps(q2, q3);
  const __m256 t2 = _mm256_unpackhi_ps(q0, q1), t3 = _mm256_unpackhi_ps(q2, q3);
  r = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  g = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  b = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  a = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight pixels given channel by channel as RGBA pixels: those of the low
// lane (four) to lo, those of the high lane to hi.
TREMVALO_WIDE inline void wideStoreLanePixels(float* lo, float* hi, __m256 r, __m256 g, __m256 b, __m256 a) {
  const __m256 rgLo = _mm256_unpacklo_ps(r, g), baLo = _mm256_unpacklo_ps(b, a);  // pixels 0 1 | 4 5
  const __m256 rgHi = _mm256_unpackhi_ps(r, g), baHi = _mm256_unpackhi_ps(b, a);  // pixels 2 3 | 6 7
  const __m256 p04 = _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p15 = _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 p26 = _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p37 = _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(3, 2, 3, 2));
  _mm256_storeu_ps(lo, _mm256_permute2f128_ps(p04, p15, 0x20));
  _mm256_storeu_ps(lo + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
  _mm256_storeu_ps(hi, _mm256_permute2f128_ps(p04, p15, 0x31));
  _mm256_storeu_ps(hi + 8, _mm256_permute2f128_ps(p26, p37, 0x31));
}

// Eight pixels given channel by channel as eight RGBA pixels.
TREMVALO_WIDE inline void wideStorePixels(float* out, __m256 r, __m256 g, __m256 b, __m256 a) {
  wideStoreLanePixels(out, out + 16, r, g, b, a);
}

#endif

// n 8-bit levels as floats, sixteen at a time (SSE2, which every x86-64
// core has): the same values as one at a time.
inline void levelsToFloats(const uint8_t* __restrict in, float* __restrict out, int n) {
  int i = 0;
#if defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#endif
  for (; i < n; ++i) out[i] = in[i];
}

}  // namespace

}  // namespace tremvalo
