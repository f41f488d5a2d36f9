#pragma once
// Chroma upsampled across to luma resolution as swscale does it by default,
// internal to the decoded frames (FrameRows) and the plane sampler, which
// share the taps and the row step. Internal linkage: each file has its own
// copy.
#include <algorithm>

#include "engine/compositing/WideKernels.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {
namespace {

// swscale's default bicubic (B = 0, C = 0.6) for a 2× upsampling of
// centre-sited chroma: output 2m sits at chroma m − ¼ and reads chroma
// m − 2 … m + 1; output 2m + 1 sits at m + ¼ and reads m − 1 … m + 2.
constexpr float kEvenTaps[4] = {-0.028125f, 0.240625f, 0.871875f, -0.084375f};
constexpr float kOddTaps[4] = {-0.084375f, 0.871875f, 0.240625f, -0.028125f};
// swscale places its taps from a position it truncates towards zero, so
// outputs 0 and 2 lose their farthest tap (m − 2) and are renormalised.
constexpr float kNearEdgeSum = 0.240625f + 0.871875f - 0.084375f;
constexpr float kNearEdgeTaps[4] = {0.0f, 0.240625f / kNearEdgeSum, 0.871875f / kNearEdgeSum,
                                    -0.084375f / kNearEdgeSum};

// Chroma at luma resolution for output pixels 2·m0 … 2·(m0 + pairs) − 1
// from padded columns starting at chroma m0 − 2.
#if defined(__x86_64__)
// Eight pairs at a time; returns the pairs done.
TREMVALO_WIDE inline int wideUpsampleColumns(const float* padded, int pairs, float* out) {
  if (pairs < 8) return 0;
  for (int m = 0; m < pairs; m = nextEight(m, pairs)) {
    const float* t = padded + m;
    const __m256 t0 = _mm256_loadu_ps(t), t1 = _mm256_loadu_ps(t + 1), t2 = _mm256_loadu_ps(t + 2);
    const __m256 t3 = _mm256_loadu_ps(t + 3), t4 = _mm256_loadu_ps(t + 4);
    const __m256 even = wideTaps(kEvenTaps, t0, t1, t2, t3), odd = wideTaps(kOddTaps, t1, t2, t3, t4);
    const __m256 lo = _mm256_unpacklo_ps(even, odd), hi = _mm256_unpackhi_ps(even, odd);
    _mm256_storeu_ps(out + 2 * m, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * m + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return pairs;
}
#endif

inline void upsampleColumns(const float* padded, int m0, int pairs, float* out) {
  int m = 0;
#if defined(__x86_64__)
  if (useWide()) m = wideUpsampleColumns(padded, pairs, out);
#endif
  // Four pairs at a time: the even and the odd outputs as a vector each,
  // interleaved on the way out.
  for (; m + 4 <= pairs; m += 4) {
    const float* t = padded + m;
    const Px t0 = loadPx(t), t1 = loadPx(t + 1), t2 = loadPx(t + 2), t3 = loadPx(t + 3), t4 = loadPx(t + 4);
    const Px even = kEvenTaps[0] * t0 + kEvenTaps[1] * t1 + kEvenTaps[2] * t2 + kEvenTaps[3] * t3;
    const Px odd = kOddTaps[0] * t1 + kOddTaps[1] * t2 + kOddTaps[2] * t3 + kOddTaps[3] * t4;
    storePx(out + 2 * m, __builtin_shuffle(even, odd, PxInt{0, 4, 1, 5}));
    storePx(out + 2 * m + 4, __builtin_shuffle(even, odd, PxInt{2, 6, 3, 7}));
  }
  for (; m < pairs; ++m) {
    const float* t = padded + m;
    out[2 * m] = kEvenTaps[0] * t[0] + kEvenTaps[1] * t[1] + kEvenTaps[2] * t[2] + kEvenTaps[3] * t[3];
    out[2 * m + 1] = kOddTaps[0] * t[1] + kOddTaps[1] * t[2] + kOddTaps[2] * t[3] + kOddTaps[3] * t[4];
  }
  for (int edge = std::max(m0, 0); edge <= 1 && edge - m0 < pairs; ++edge) {
    const float* t = padded + (edge - m0);
    const float* w = kNearEdgeTaps;
    out[2 * (edge - m0)] = w[0] * t[0] + w[1] * t[1] + w[2] * t[2] + w[3] * t[3];
  }
}

}  // namespace
}  // namespace tremvalo
