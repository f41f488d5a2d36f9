#include "engine/compositing/kernels/DetailKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/kernels/HalfSizeBlur.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo {
namespace {

using kernels::clamp01;
using kernels::luma;
using kernels::Plane;

bool present(Kernel k) { return KernelRegistry::shared().isAvailable(k); }

// Straight colour of a premultiplied plane pixel.
inline void straightOf(const float* p, float* s) { unpremultiplyInto(s, p); }

// A well-mixed 32-bit hash (the murmur3 finaliser) of a lattice point and
// a frame; unsigned arithmetic wraps, so any coordinates are fine.
inline uint32_t hash3(uint32_t x, uint32_t y, uint32_t z) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ z * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// −1…1 from a hash.
inline float signedUnit(uint32_t h) { return static_cast<float>(h >> 8) * (2.0f / 16777216.0f) - 1.0f; }

// The per-pixel rows of clarity and glow, plain and in AVX2 (two pixels a
// vector, each in its own half, no transposes): the same operations in the
// same order, so the same bits. The wide forms do whole pairs and return
// how far they got.
struct GlowBright {
  float threshold, span;  // span: max(1 − threshold, 10⁻³)
  float tint[3];
};

#if defined(__x86_64__)
// Two premultiplied pixels' straight colour, as unpremultiplied() gives it
// (an alpha of 1 divides by 1, which keeps the bits).
TREMVALO_WIDE inline __m256 wideStraight(__m256 p) {
  const __m256 a = _mm256_permute_ps(p, 0xFF);
  // Opaque pixels, as a movie's are, are their own straight colour: the
  // division below would only give them back.
  if (_mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(1), _CMP_NEQ_UQ)) == 0) return p;
  const __m256 k = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_div_ps(_mm256_set1_ps(1), a));
  return _mm256_mul_ps(p, _mm256_blend_ps(k, _mm256_set1_ps(1), 0x88));
}
// luma() of each pixel, in all four of its lanes.
TREMVALO_WIDE inline __m256 wideLuma(__m256 s) {
  const __m256 m = _mm256_mul_ps(_mm256_setr_ps(0.2126f, 0.7152f, 0.0722f, 0, 0.2126f, 0.7152f, 0.0722f, 0), s);
  return _mm256_add_ps(_mm256_add_ps(_mm256_permute_ps(m, 0x00), _mm256_permute_ps(m, 0x55)), _mm256_permute_ps(m, 0xAA));
}
// clamp01(): max() first, so a NaN becomes 0.
TREMVALO_WIDE inline __m256 wideUnit(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1));
}

TREMVALO_WIDE int wideGlowBrightRow(const float* p, float* q, int n, const GlowBright& g) {
  const __m256 thr = _mm256_set1_ps(g.threshold), span = _mm256_set1_ps(g.span);
  const __m256 tint = _mm256_setr_ps(g.tint[0], g.tint[1], g.tint[2], 1, g.tint[0], g.tint[1], g.tint[2], 1);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 px = _mm256_loadu_ps(p + 4 * i);
    const __m256 k = wideUnit(_mm256_div_ps(_mm256_sub_ps(wideLuma(wideStraight(px)), thr), span));
    _mm256_storeu_ps(q + 4 * i, _mm256_mul_ps(_mm256_mul_ps(px, k), tint));
  }
  return i;
}

TREMVALO_WIDE int wideGlowAddRow(float* p, const float* q, int n, float gain) {
  const __m256 g = _mm256_set1_ps(gain), one = _mm256_set1_ps(1);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 px = _mm256_loadu_ps(p + 4 * i);
    // Colour gets halo · gain, alpha halo · gain · (1 − alpha).
    const __m256 f = _mm256_blend_ps(one, _mm256_sub_ps(one, px), 0x88);
    _mm256_storeu_ps(p + 4 * i, _mm256_add_ps(px, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(q + 4 * i), g), f)));
  }
  return i;
}

TREMVALO_WIDE int wideClarityRow(float* p, const float* avg, int n, float cl, float dh) {
  const __m256 one = _mm256_set1_ps(1), two = _mm256_set1_ps(2), zero = _mm256_setzero_ps();
  const __m256 clarity = _mm256_set1_ps(cl), haze = _mm256_set1_ps(0.9f * dh), addHaze = _mm256_set1_ps(-0.5f * dh);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 px = _mm256_loadu_ps(p + 4 * i);
    const __m256 s = wideStraight(px), a = wideStraight(_mm256_loadu_ps(avg + 4 * i));
    const __m256 t = _mm256_sub_ps(_mm256_mul_ps(two, wideUnit(wideLuma(s))), one);
    const __m256 mid = _mm256_sub_ps(one, _mm256_mul_ps(t, t));
    __m256 c = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(clarity, _mm256_sub_ps(s, a)), mid));
    if (dh > 0) {
      // min({a0, a1, a2}) as std::min takes it: a later one when below.
      const __m256 m = _mm256_min_ps(_mm256_permute_ps(a, 0xAA), _mm256_min_ps(_mm256_permute_ps(a, 0x55),
                                                                               _mm256_permute_ps(a, 0x00)));
      const __m256 tt = _mm256_sub_ps(one, _mm256_mul_ps(haze, wideUnit(m)));
      c = _mm256_div_ps(_mm256_sub_ps(c, _mm256_sub_ps(one, tt)), tt);
    } else if (dh < 0) {
      c = _mm256_add_ps(c, _mm256_mul_ps(addHaze, _mm256_sub_ps(one, c)));
    }
    // Alpha as it was; colour times it again; pixels not seen kept.
    const __m256 alpha = _mm256_permute_ps(s, 0xFF);
    const __m256 out = _mm256_mul_ps(_mm256_blend_ps(c, s, 0x88), _mm256_blend_ps(alpha, one, 0x88));
    _mm256_storeu_ps(p + 4 * i, _mm256_blendv_ps(px, out, _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ)));
  }
  return i;
}
#else
int wideGlowBrightRow(const float*, float*, int, const GlowBright&) { return 0; }
int wideGlowAddRow(float*, const float*, int, float) { return 0; }
int wideClarityRow(float*, const float*, int, float, float) { return 0; }
#endif

void glowBrightRow(const float* p, float* q, int n, const GlowBright& g) {
  const int done = useWide() ? wideGlowBrightRow(p, q, n, g) : 0;
  p += 4 * done, q += 4 * done;
  for (int x = done; x < n; ++x, p += 4, q += 4) {
    float s[4];
    unpremultiplyInto(s, p);
    const float k = clamp01((luma(s[0], s[1], s[2]) - g.threshold) / g.span);
    for (int c = 0; c < 3; ++c) q[c] = p[c] * k * g.tint[c];
    q[3] = p[3] * k;
  }
}

void glowAddRow(float* p, const float* q, int n, float gain) {
  const int done = useWide() ? wideGlowAddRow(p, q, n, gain) : 0;
  p += 4 * done, q += 4 * done;
  for (int x = done; x < n; ++x, p += 4, q += 4) {
    for (int c = 0; c < 3; ++c) p[c] += q[c] * gain;
    p[3] += q[3] * gain * (1 - p[3]);
  }
}

void clarityRow(float* p, const float* avg, int n, float cl, float dh) {
  const int done = useWide() ? wideClarityRow(p, avg, n, cl, dh) : 0;
  p += 4 * done, avg += 4 * done;
  for (int i = done; i < n; ++i, p += 4, avg += 4) {
    if (!(p[3] > 0)) continue;
    float s[4], a[4];
    unpremultiplyInto(s, p);
    straightOf(avg, a);
    const float yl = clamp01(luma(s[0], s[1], s[2]));
    const float mid = 1 - (2 * yl - 1) * (2 * yl - 1);
    for (int c = 0; c < 3; ++c) s[c] += cl * (s[c] - a[c]) * mid;
    if (dh > 0) {
      const float t = 1 - 0.9f * dh * clamp01(std::min({a[0], a[1], a[2]}));
      for (int c = 0; c < 3; ++c) s[c] = (s[c] - (1 - t)) / t;
    } else if (dh < 0) {
      for (int c = 0; c < 3; ++c) s[c] += -0.5f * dh * (1 - s[c]);
    }
    premultiplyInto(p, s[0], s[1], s[2], s[3]);
  }
}

}  // namespace

double ClarityKernel::localRadius(const PixelRect& extent) {
  return std::max(extent.width, extent.height) / 40.0;
}

// Clarity and haze against the local average a (a blur of radius
// max(w, h) / 40), on straight colour with luma y:
//  clarity: c' = c + clarity · (c − a) · (1 − (2y − 1)²), local contrast
//  raised most in the mid-tones, lowered for negative values;
//  dehaze > 0: the haze model I = J t + (1 − t) with the white airlight and
//  t = 1 − 0.9 · dehaze · min(a), solved for J; dehaze < 0 adds haze,
//  c' = c + ½ · |dehaze| · (1 − c).
void ClarityKernel::apply(WorkingImage& img, const PixelRect& extent, double clarity, double dehaze) {
  if ((clarity == 0 && dehaze == 0) || !(extent.width > 0) || !(extent.height > 0) ||
      !present(Kernel::clarityHaze))
    return;
  const float cl = static_cast<float>(clarity), dh = static_cast<float>(dehaze);
  const int w = img.width();
  // The local average is made a row at a time and taken as it comes: the
  // picture is read for it and written from it once each. It is smooth:
  // from a radius of 4 on it is blurred at half size.
  blurSmoothlyStreamed(
      w, img.height(), localRadius(extent),
      [&](int y, float* out) { std::copy_n(img.row(y), size_t(w) * 4, out); },
      [&](int y, int x0, const float* avg, int n) { clarityRow(img.row(y) + int64_t{4} * x0, avg, n, cl, dh); });
}

// Glow. Bright pass: k = clamp((y − threshold) / (1 − threshold)), the
// colour times k, warmed by (1 + ¼w, 1 + w/20, 1 − 0.35w). The halo is that
// blurred by `radius`; composite adds it: rgb' = rgb + halo · intensity,
// alpha' = alpha + halo alpha · intensity · (1 − alpha), premultiplied.
// The bright pass feeds the blur row by row and the composite takes its
// rows as they come, so no picture-sized halo is written or read. A halo
// from a radius of 4 on is blurred at half size (blurSmoothlyStreamed).
void GlowKernel::apply(WorkingImage& img, const PixelRect& extent, double intensity, double radius,
                       double threshold, double warmth) {
  if (!(intensity > 0) || !present(Kernel::glowBright) || !present(Kernel::glowComposite)) return;
  const float thr = static_cast<float>(threshold), w = static_cast<float>(warmth);
  const GlowBright bright{thr, std::max(1 - thr, 1e-3f), {1 + 0.25f * w, 1 + 0.05f * w, 1 - 0.35f * w}};
  const float gain = static_cast<float>(intensity);
  blurSmoothlyStreamed(
      img.width(), img.height(), radius, [&](int y, float* q) { glowBrightRow(img.row(y), q, img.width(), bright); },
      [&](int y, int x0, const float* q, int n) { glowAddRow(img.row(y) + int64_t{4} * x0, q, n, gain); });
}

namespace {

// For n pixels from layer pixel `from` on, each the mean of the k layer
// pixels from `from` + k·i: the bilinear noise's lattice lines it reads,
// first[i] … first[i] + taps − 1, and their weights, summing to 1.
struct BlockWeights {
  int taps = 0;
  std::vector<int64_t> first;
  std::vector<float> weight;
};

void blockWeights(int64_t from, int n, int k, float step, BlockWeights& b) {
  b.taps = static_cast<int>(std::ceil(static_cast<float>(k - 1) / step)) + 2;
  b.first.resize(size_t(n));
  b.weight.assign(size_t(n) * size_t(b.taps), 0.0f);
  const float share = 1.0f / static_cast<float>(k);
  for (int i = 0; i < n; ++i) {
    const int64_t start = from + int64_t{k} * i;
    const int64_t first = static_cast<int64_t>(std::floor(static_cast<float>(start) / step));
    b.first[size_t(i)] = first;
    float* w = b.weight.data() + size_t(i) * size_t(b.taps);
    for (int j = 0; j < k; ++j) {
      const float g = static_cast<float>(start + j) / step;
      const float f = std::floor(g), t = g - f;
      const int at = static_cast<int>(static_cast<int64_t>(f) - first);
      w[std::min(at, b.taps - 2)] += (1 - t) * share;
      w[std::min(at + 1, b.taps - 1)] += t * share;
    }
  }
}

// The columns' weights of a picture read reduced, as the row filter takes
// them: per tap a row of weights, and each column's first lattice column
// from the picture's first. The same for every band and frame of a layer,
// so kept per thread while the layer's place and the grain's size stay.
struct ColumnWeights {
  int64_t from = 0;
  int n = 0, k = 0;
  float step = 0;
  BlockWeights block;
  std::vector<float> byTap;      // weight of tap t for column x at t·n + x
  std::vector<int32_t> offset;   // block.first[x] − block.first[0]
  int width = 0;                 // lattice columns read
};

const ColumnWeights& columnWeights(int64_t from, int n, int k, float step) {
  thread_local ColumnWeights c;
  if (c.n == n && c.from == from && c.k == k && c.step == step && !c.offset.empty()) return c;
  c.from = from, c.n = n, c.k = k, c.step = step;
  blockWeights(from, n, k, step, c.block);
  const int taps = c.block.taps;
  c.byTap.resize(size_t(n) * size_t(taps));
  c.offset.resize(size_t(n));
  for (int x = 0; x < n; ++x) {
    c.offset[size_t(x)] = static_cast<int32_t>(c.block.first[size_t(x)] - c.block.first[0]);
    for (int t = 0; t < taps; ++t) c.byTap[size_t(t) * size_t(n) + size_t(x)] = c.block.weight[size_t(x) * size_t(taps) + size_t(t)];
  }
  c.width = static_cast<int>(c.block.first[size_t(n) - 1] - c.block.first[0]) + taps;
  return c;
}

// The lattice rows filtered along the row (filteredRow()) that the last
// band of a picture read reduced needed, kept by the thread: the planar
// grade hands grain eight rows at a time, and the next band on the same
// thread starts with the lattice rows this one ended with.
class FilteredRows {
 public:
  struct Key {
    uint32_t seed;
    int64_t from;  // the first layer column, as columnWeights() takes it
    int width, k;
    float step;
    bool operator==(const Key&) const = default;
  };
  // Lattice rows first … last − 1, width values each, in a row of their
  // own from filtered[0]; make(r, out) fills a row not kept already.
  template <class Make>
  const std::vector<float>& rows(const Key& key, int64_t first, int64_t last, Make&& make) {
    const size_t w = size_t(key.width);
    int64_t kept = first;  // rows first … kept − 1 are moved in from the last band
    if (key == key_ && first >= first_ && first < last_) {
      kept = std::min(last_, last);
      std::memmove(rows_.data(), rows_.data() + w * size_t(first - first_), sizeof(float) * w * size_t(kept - first));
    }
    rows_.resize(w * size_t(last - first));
    for (int64_t r = kept; r < last; ++r) make(r, rows_.data() + w * size_t(r - first));
    key_ = key, first_ = first, last_ = last;
    return rows_;
  }

 private:
  std::optional<Key> key_;
  int64_t first_ = 0, last_ = 0;
  std::vector<float> rows_;
};

FilteredRows& filteredRows() {
  thread_local FilteredRows f;
  return f;
}

// The grain's rows, plain and in AVX2 with the same bits: the lattice's
// noise along a row, the reduced picture's column filter over it, and the
// grain added to a row of pixels.
#if defined(__x86_64__)
TREMVALO_WIDE int wideLatticeRow(uint32_t c0, int n, uint32_t iy, uint32_t seed, float* out) {
  // hash3() with y and z's share taken once: xor is associative.
  const __m256i yz = _mm256_set1_epi32(static_cast<int>(iy * 0xd8163841u ^ seed * 0xcb1ab31fu));
  const __m256i a = _mm256_set1_epi32(static_cast<int>(0x8da6b343u));
  const __m256i m1 = _mm256_set1_epi32(static_cast<int>(0x85ebca6bu));
  const __m256i m2 = _mm256_set1_epi32(static_cast<int>(0xc2b2ae35u));
  const __m256 scale = _mm256_set1_ps(2.0f / 16777216.0f), one = _mm256_set1_ps(1.0f);
  __m256i x = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(c0)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i eight = _mm256_set1_epi32(8);
  int i = 0;
  for (; i + 8 <= n; i += 8, x = _mm256_add_epi32(x, eight)) {
    __m256i h = _mm256_xor_si256(_mm256_mullo_epi32(x, a), yz);
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    h = _mm256_mullo_epi32(h, m1);
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 13));
    h = _mm256_mullo_epi32(h, m2);
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_srli_epi32(h, 8));
    _mm256_storeu_ps(out + i, _mm256_sub_ps(_mm256_mul_ps(v, scale), one));
  }
  return i;
}

TREMVALO_WIDE int wideFilteredRow(const float* lattice, const ColumnWeights& c, float* out) {
  const int n = c.n, taps = c.block.taps;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.offset.data() + x));
    __m256 h = _mm256_setzero_ps();
    const int32_t base = c.offset[size_t(x)];
    if (c.offset[size_t(x) + 7] - base + taps <= 16) {
      // The eight columns read at most sixteen lattice values: two loads
      // and a lane permute a tap, the same values as gathering them (a
      // gather is slow on many cores). The lattice row holds 16 values
      // past its end for the loads.
      const __m256 lo = _mm256_loadu_ps(lattice + base), hi = _mm256_loadu_ps(lattice + base + 8);
      const __m256i rel = _mm256_sub_epi32(at, _mm256_set1_epi32(base)), seven = _mm256_set1_epi32(7);
      for (int t = 0; t < taps; ++t) {
        const __m256i i = _mm256_add_epi32(rel, _mm256_set1_epi32(t));
        const __m256 v = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, i), _mm256_permutevar8x32_ps(hi, i),
                                          _mm256_castsi256_ps(_mm256_cmpgt_epi32(i, seven)));
        h = _mm256_add_ps(h, _mm256_mul_ps(_mm256_loadu_ps(c.byTap.data() + size_t(t) * size_t(n) + x), v));
      }
      _mm256_storeu_ps(out + x, h);
      continue;
    }
    for (int t = 0; t < taps; ++t) {
      const __m256 v = _mm256_i32gather_ps(lattice, _mm256_add_epi32(at, _mm256_set1_epi32(t)), 4);
      h = _mm256_add_ps(h, _mm256_mul_ps(_mm256_loadu_ps(c.byTap.data() + size_t(t) * size_t(n) + x), v));
    }
    _mm256_storeu_ps(out + x, h);
  }
  return x;
}

TREMVALO_WIDE int wideGrainRow(float* p, const float* noise, int n, float strength) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), s = _mm256_set1_ps(strength);
  int i = 0;
  for (; i + 8 <= n; i += 8, p += 32) {
    __m256 r, g, b, a;
    wideLoadPixels(p, r, g, b, a);
    const __m256 seen = _mm256_cmp_ps(a, zero, _CMP_GT_OQ);
    if (_mm256_movemask_ps(seen) == 0) continue;
    // unpremultiplied(): an alpha of 1 divides by 1, which keeps the bits.
    const __m256 k = _mm256_and_ps(seen, _mm256_div_ps(one, a));
    const __m256 d = _mm256_mul_ps(s, _mm256_loadu_ps(noise + i));
    const __m256 r2 = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(r, k), d), a);
    const __m256 g2 = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(g, k), d), a);
    const __m256 b2 = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(b, k), d), a);
    wideStorePixels(p, _mm256_blendv_ps(r, r2, seen), _mm256_blendv_ps(g, g2, seen), _mm256_blendv_ps(b, b2, seen),
                    a);
  }
  return i;
}
#else
int wideLatticeRow(uint32_t, int, uint32_t, uint32_t, float*) { return 0; }
int wideFilteredRow(const float*, const ColumnWeights&, float*) { return 0; }
int wideGrainRow(float*, const float*, int, float) { return 0; }
#endif

// signedUnit(hash3(c0 + i, iy, seed)) for i = 0 … n − 1.
void latticeRow(uint32_t c0, int n, uint32_t iy, uint32_t seed, float* out) {
  for (int i = useWide() ? wideLatticeRow(c0, n, iy, seed, out) : 0; i < n; ++i)
    out[i] = signedUnit(hash3(c0 + static_cast<uint32_t>(i), iy, seed));
}

// Per column x: the mean along the row of the lattice values its layer
// pixels read, Σₜ weight · lattice[offset[x] + t].
void filteredRow(const float* lattice, const ColumnWeights& c, float* out) {
  const int taps = c.block.taps;
  for (int x = useWide() ? wideFilteredRow(lattice, c, out) : 0; x < c.n; ++x) {
    const float* cw = c.block.weight.data() + size_t(x) * size_t(taps);
    const float* nc = lattice + c.offset[size_t(x)];
    float h = 0;
    for (int t = 0; t < taps; ++t) h += cw[t] * nc[t];
    out[x] = h;
  }
}

// The whole-size grain along a row: per pixel the bilinear mix of the
// lattice values around it, from the rows above (l0) and below (l1) the
// pixels, held from lattice column c0 on. Plain and in AVX2 (where the
// columns fit its 32-bit lanes), with the same bits.
struct WholeRow {
  int ox;
  float step;
  int64_t c0;
};

#if defined(__x86_64__)
TREMVALO_WIDE int wideWholeNoiseRow(const WholeRow& r, int n, const float* l0, const float* l1, float ty, float* out) {
  if (std::abs(int64_t{r.ox}) + n >= (int64_t{1} << 22)) return 0;
  const __m256 step = _mm256_set1_ps(r.step), ox = _mm256_set1_ps(static_cast<float>(r.ox)), t = _mm256_set1_ps(ty);
  const __m256i c0 = _mm256_set1_epi32(static_cast<int>(r.c0));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 xs = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256 gx = _mm256_div_ps(_mm256_add_ps(xs, ox), step);
    const __m256 fx = _mm256_floor_ps(gx), tx = _mm256_sub_ps(gx, fx);
    const __m256i at = _mm256_sub_epi32(_mm256_cvttps_epi32(fx), c0);
    const __m256 n00 = _mm256_i32gather_ps(l0, at, 4), n10 = _mm256_i32gather_ps(l0 + 1, at, 4);
    const __m256 n01 = _mm256_i32gather_ps(l1, at, 4), n11 = _mm256_i32gather_ps(l1 + 1, at, 4);
    const __m256 a = _mm256_add_ps(n00, _mm256_mul_ps(_mm256_sub_ps(n10, n00), tx));
    const __m256 b = _mm256_add_ps(n01, _mm256_mul_ps(_mm256_sub_ps(n11, n01), tx));
    _mm256_storeu_ps(out + x, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t)));
  }
  return x;
}
#else
int wideWholeNoiseRow(const WholeRow&, int, const float*, const float*, float, float*) { return 0; }
#endif

void wholeNoiseRow(const WholeRow& r, int n, const float* l0, const float* l1, float ty, float* out) {
  for (int x = useWide() ? wideWholeNoiseRow(r, n, l0, l1, ty, out) : 0; x < n; ++x) {
    const float gx = (static_cast<float>(x) + static_cast<float>(r.ox)) / r.step;
    const float fx = std::floor(gx), tx = gx - fx;
    const size_t at = size_t(static_cast<int64_t>(fx) - r.c0);
    out[x] = kernels::mixf(kernels::mixf(l0[at], l0[at + 1], tx), kernels::mixf(l1[at], l1[at + 1], tx), ty);
  }
}

// c' = c + strength · noise[x] on the straight colour of each seen pixel.
void grainRow(float* p, const float* noise, int n, float strength) {
  int x = useWide() ? wideGrainRow(p, noise, n, strength) : 0;
  for (p += int64_t{4} * x; x < n; ++x, p += 4) {
    if (!(p[3] > 0)) continue;
    float s[4];
    unpremultiplyInto(s, p);
    for (int c = 0; c < 3; ++c) s[c] += strength * noise[x];
    premultiplyInto(p, s[0], s[1], s[2], s[3]);
  }
}

}  // namespace

// Film grain: value noise on a lattice `size` pixels apart (layer
// coordinates, so a crop does not move it), seeded by the frame and
// bilinearly smoothed; c' = c + 0.2 · amount · n with n in −1…1, the same
// n on every channel. A picture read k times smaller (pixelScale 1 / k)
// takes at each pixel the mean of the noise over the k × k layer pixels it
// stands for: the whole-size grain as that size shows it.
void GrainKernel::apply(WorkingImage& img, double amount, double size, int64_t frame, double pixelScale) {
  if (!(amount > 0) || !present(Kernel::grain)) return;
  const float strength = 0.2f * static_cast<float>(amount);
  const float step = static_cast<float>(std::max(size, 0.5));
  const uint32_t seed = static_cast<uint32_t>(static_cast<uint64_t>(frame));
  const int ox = img.originX(), oy = img.originY(), w = img.width();
  if (img.isEmpty()) return;
  const int k = pixelScale > 0 && pixelScale < 1 ? static_cast<int>(std::lround(std::min(1 / pixelScale, 8.0))) : 1;
  if (k <= 1) {
    // The lattice columns the row reads, from the left pixel's to the one
    // right of the right pixel's (the pixels' columns only grow along it).
    auto columnOf = [&](int x) {
      return static_cast<int64_t>(std::floor((static_cast<float>(x) + static_cast<float>(ox)) / step));
    };
    const int64_t c0 = columnOf(0), columns = columnOf(w - 1) + 2 - c0;
    const WholeRow row{ox, step, c0};
    parallelRows(img.height(), [&](int y0, int y1) {
      thread_local std::vector<float> lattice, noise;
      lattice.resize(size_t(columns) * 2);
      noise.resize(size_t(w));
      int64_t hashed = std::numeric_limits<int64_t>::min();
      for (int y = y0; y < y1; ++y) {
        const float gy = (static_cast<float>(y) + static_cast<float>(oy)) / step;
        const float fy = std::floor(gy), ty = gy - fy;
        const int64_t iy = static_cast<int64_t>(fy);
        // The lattice rows above and below the pixels, each hashed once
        // for the rows between them.
        if (iy != hashed)
          for (int r = 0; r < 2; ++r)
            latticeRow(static_cast<uint32_t>(c0), static_cast<int>(columns), static_cast<uint32_t>(iy + r), seed,
                       lattice.data() + size_t(columns) * size_t(r));
        hashed = iy;
        wholeNoiseRow(row, w, lattice.data(), lattice.data() + columns, ty, noise.data());
        grainRow(img.row(y), noise.data(), w, strength);
      }
    });
    return;
  }
  // The mean of the bilinear noise over a pixel's k × k samples is a
  // weighted sum of the lattice values around them: per column a few
  // lattice columns' weights, per row a few lattice rows', each the sum of
  // the samples' bilinear weights over k. Each lattice row a band reads is
  // hashed and filtered along the row once; a pixel row then mixes a few
  // of those.
  const ColumnWeights& columns = columnWeights(int64_t{ox} * k, w, k, step);
  parallelRows(img.height(), [&](int y0, int y1) {
    // The calling thread's weights serve the band; another thread reads
    // them, never writes them.
    thread_local BlockWeights rows;
    blockWeights((int64_t{y0} + oy) * k, y1 - y0, k, step, rows);
    thread_local std::vector<float> lattice, sums;
    const int64_t firstColumn = columns.block.first[0];
    const int64_t firstRow = rows.first[0], lastRow = rows.first[size_t(y1 - y0) - 1] + rows.taps;
    lattice.resize(size_t(columns.width) + 16);
    FilteredRows& held = filteredRows();
    const std::vector<float>& filtered =
        held.rows(FilteredRows::Key{seed, int64_t{ox} * k, w, k, step}, firstRow, lastRow, [&](int64_t r, float* out) {
          latticeRow(static_cast<uint32_t>(firstColumn), columns.width, static_cast<uint32_t>(r), seed,
                     lattice.data());
          filteredRow(lattice.data(), columns, out);
        });
    sums.resize(size_t(w));
    for (int y = y0; y < y1; ++y) {
      std::fill(sums.begin(), sums.end(), 0.0f);
      const size_t ry = size_t(y - y0);
      for (int m = 0; m < rows.taps; ++m) {
        const float v = rows.weight[ry * size_t(rows.taps) + size_t(m)];
        if (v == 0) continue;
        const float* h = filtered.data() + size_t(w) * size_t(rows.first[ry] + m - firstRow);
        for (int x = 0; x < w; ++x) sums[size_t(x)] += v * h[x];
      }
      grainRow(img.row(y), sums.data(), w, strength);
    }
  });
}

}  // namespace tremvalo
