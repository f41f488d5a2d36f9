// The chroma key over working pixels, plain and in AVX2 with the same bits.
#include <algorithm>
#include <cmath>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/ColorKernels.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo {
namespace {

using kernels::luma;
using kernels::smoothstepf;

// The key's reach in hue turns, worked out once for every pixel.
struct KeyShape {
  float keyHue, inner, outer, spillOuter, spill;
};

// Hue in turns (0…1, red 0) and HSV saturation of a straight colour.
void hueSat(const float* s, float* hue, float* sat) {
  const float mx = std::max({s[0], s[1], s[2]});
  const float mn = std::min({s[0], s[1], s[2]});
  const float c = mx - mn;
  *sat = mx > 0 ? c / mx : 0;
  if (!(c > 1e-6f)) {
    *hue = 0;
    return;
  }
  float h;
  if (mx == s[0])
    h = (s[1] - s[2]) / c;
  else if (mx == s[1])
    h = (s[2] - s[0]) / c + 2;
  else
    h = (s[0] - s[1]) / c + 4;
  h /= 6;
  *hue = h < 0 ? h + 1 : h;
}

void keyStraight(float* s, const KeyShape& k) {
  float hue, sat;
  hueSat(s, &hue, &sat);
  float d = std::fabs(hue - k.keyHue);
  d = std::min(d, 1 - d);
  const float colourful = smoothstepf(0.08f, 0.25f, sat);
  const float key = (1 - smoothstepf(k.inner, k.outer, d)) * colourful;
  s[3] *= 1 - key;
  const float near = (1 - smoothstepf(k.inner, k.spillOuter, d)) * colourful;
  const float keep = 1 - k.spill * near;
  const float l = luma(s[0], s[1], s[2]);
  for (int c = 0; c < 3; ++c) s[c] = l + (s[c] - l) * keep;
}

#if defined(__x86_64__)
// smoothstepf(e0, e0 + span, x) for eight x, span = e1 − e0 as the plain
// loop rounds it.
TREMVALO_WIDE inline __m256 wideSmoothstep(float e0, float span, __m256 x) {
  const __m256 v = _mm256_div_ps(_mm256_sub_ps(x, _mm256_set1_ps(e0)), _mm256_set1_ps(span));
  // clamp01(): v > 0 ? min(v, 1) : 0, NaN to 0 as well.
  const __m256 t = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_min_ps(v, _mm256_set1_ps(1)));
  return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), t)));
}

TREMVALO_WIDE int wideKeyRow(float* p, int n, const KeyShape& k) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  const __m256 keyHue = _mm256_set1_ps(k.keyHue), spill = _mm256_set1_ps(k.spill);
  const float keySpan = k.outer - k.inner, spillSpan = k.spillOuter - k.inner;
  int i = 0;
  for (; i + 8 <= n; i += 8, p += 32) {
    __m256 r, g, b, a;
    wideLoadPixels(p, r, g, b, a);
    const __m256 seen = _mm256_cmp_ps(a, zero, _CMP_GT_OQ);
    if (_mm256_movemask_ps(seen) == 0) continue;
    // unpremultiplied(): opaque pixels pass as they are (eight of them
    // without a division).
    __m256 sr = r, sg = g, sb = b;
    const __m256 opaque = _mm256_cmp_ps(a, one, _CMP_EQ_OQ);
    if (_mm256_movemask_ps(opaque) != 0xFF) {
      const __m256 inv = _mm256_div_ps(one, a);
      sr = _mm256_blendv_ps(_mm256_mul_ps(r, inv), r, opaque);
      sg = _mm256_blendv_ps(_mm256_mul_ps(g, inv), g, opaque);
      sb = _mm256_blendv_ps(_mm256_mul_ps(b, inv), b, opaque);
    }
    // hueSat(): the first channel holding the largest value names the sector.
    const __m256 mx = _mm256_max_ps(_mm256_max_ps(sr, sg), sb);
    const __m256 mn = _mm256_min_ps(_mm256_min_ps(sr, sg), sb);
    const __m256 c = _mm256_sub_ps(mx, mn);
    const __m256 sat = _mm256_and_ps(_mm256_cmp_ps(mx, zero, _CMP_GT_OQ), _mm256_div_ps(c, mx));
    // One division for the sector's difference; the red sector's + 0 can
    // only turn −0 to +0, which the distance below does not tell apart.
    const __m256 isR = _mm256_cmp_ps(mx, sr, _CMP_EQ_OQ), isG = _mm256_cmp_ps(mx, sg, _CMP_EQ_OQ);
    const __m256 num = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_sub_ps(sr, sg), _mm256_sub_ps(sb, sr), isG),
                                        _mm256_sub_ps(sg, sb), isR);
    const __m256 sector = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(4), _mm256_set1_ps(2), isG), zero, isR);
    __m256 h = _mm256_add_ps(_mm256_div_ps(num, c), sector);
    h = _mm256_div_ps(h, _mm256_set1_ps(6));
    h = _mm256_blendv_ps(h, _mm256_add_ps(h, one), _mm256_cmp_ps(h, zero, _CMP_LT_OQ));
    const __m256 hue = _mm256_and_ps(_mm256_cmp_ps(c, _mm256_set1_ps(1e-6f), _CMP_GT_OQ), h);
    // |hue − keyHue| around the wheel: std::min(d, 1 − d) answers d unless 1 − d is less.
    const __m256 d0 = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(hue, keyHue));
    const __m256 d = _mm256_min_ps(_mm256_sub_ps(one, d0), d0);
    const __m256 colourful = wideSmoothstep(0.08f, 0.25f - 0.08f, sat);
    // Past the spill's reach both edges are exactly 1 (d − inner is then
    // at least the span, rounded alike): eight such pixels skip them.
    __m256 keyEdge = one, spillEdge = one;
    if (_mm256_movemask_ps(_mm256_cmp_ps(d, _mm256_set1_ps(k.spillOuter), _CMP_GE_OQ)) != 0xFF) {
      keyEdge = wideSmoothstep(k.inner, keySpan, d);
      spillEdge = wideSmoothstep(k.inner, spillSpan, d);
    }
    const __m256 key = _mm256_mul_ps(_mm256_sub_ps(one, keyEdge), colourful);
    const __m256 na = _mm256_mul_ps(a, _mm256_sub_ps(one, key));
    const __m256 near = _mm256_mul_ps(_mm256_sub_ps(one, spillEdge), colourful);
    const __m256 keep = _mm256_sub_ps(one, _mm256_mul_ps(spill, near));
    const __m256 l = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), sr), _mm256_mul_ps(_mm256_set1_ps(0.7152f), sg)),
        _mm256_mul_ps(_mm256_set1_ps(0.0722f), sb));
    const __m256 nr = _mm256_mul_ps(_mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(sr, l), keep)), na);
    const __m256 ng = _mm256_mul_ps(_mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(sg, l), keep)), na);
    const __m256 nb = _mm256_mul_ps(_mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(sb, l), keep)), na);
    wideStorePixels(p, _mm256_blendv_ps(r, nr, seen), _mm256_blendv_ps(g, ng, seen), _mm256_blendv_ps(b, nb, seen),
                    _mm256_blendv_ps(a, na, seen));
  }
  return i;
}
#else
int wideKeyRow(float*, int, const KeyShape&) { return 0; }
#endif

void keyRow(float* p, int n, const KeyShape& k) {
  int x = useWide() ? wideKeyRow(p, n, k) : 0;
  for (p += int64_t{4} * x; x < n; ++x, p += 4) {
    if (!(p[3] > 0)) continue;
    float s[4];
    unpremultiplyInto(s, p);
    keyStraight(s, k);
    premultiplyInto(p, s[0], s[1], s[2], s[3]);
  }
}

}  // namespace

// Chroma key. d = distance of the pixel's hue from keyHue around the wheel
// (0…½ turn). Inside tolerance · ¼ turn the key is full, fading out over
// softness · 0.15 turn; greys are never keyed (the key is weighted by
// smoothstep(0.08, 0.25, saturation)). alpha' = alpha · (1 − key). Spill:
// what remains near the key hue is desaturated towards its luma by
// spill · (1 − smoothstep over twice the key's reach).
void ChromaKeyKernel::apply(WorkingImage& img, float keyHue, float tolerance, float softness, float spill) {
  if (!(tolerance > 0) || !KernelRegistry::shared().isAvailable(Kernel::chromaKey)) return;
  const float inner = tolerance * 0.25f;
  const float soft = std::max(softness * 0.15f, 1e-4f);
  const KeyShape k{keyHue, inner, inner + soft, 2 * (inner + soft), spill};
  const int w = img.width();
  parallelRows(img.height(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) keyRow(img.row(y), w, k);
  });
}

}  // namespace tremvalo
