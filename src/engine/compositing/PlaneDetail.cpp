// Clarity and glow over planes (PlaneDetail.h): the half-size blocks (a
// block's luma mean and chroma, for glow its bright pass) made as the blur
// loads them, or for glow in a pass of their own, blurred as three planes,
// and a pass that draws each row of blocks back into its levels, clamps it
// into the RGB cube and stores it.
// The row loops are one body for the plain build and the AVX2 one (the
// compiler vectorises each for its own target, and a few it leaves scalar
// are written out in AVX2): the same operations in the same order, so the
// same bits.
#include "engine/compositing/PlaneDetail.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"

namespace tremvalo::PlaneDetail {
namespace {

#define TREMVALO_DETAIL_LOOP inline __attribute__((always_inline))

// The least block rows of a band on the row pool: a viewer's frame is a
// few bands and an export's a dozen or more. Finer bands cost more in
// hand-outs and moved caches than they win back while the decoders keep
// the cores busy.
constexpr int kBlockRowsPerBand = 32;

// The most blocks blurred on the calling thread: a viewer's frame (1024 ×
// 576 and below) is, an export's is handed to the pool. A viewer's grid is
// small: its blur passes handed to the pool cost more in hand-outs and
// waits on cores the decoders keep busy than they take drawn here.
constexpr int64_t kBlurredHereBlocks = 512 * 288;

// The spread (pixels²) the 2 × 2 mean and the bilinear drawing back add
// along each axis, as the working pixels' half-size blur counts it.
constexpr double kResamplingVariance = 0.25 + 2.0 / 3.0;

// Levels and the normalised values the effects work on: luma 0 … 1 from
// black to white, chroma −½ … ½ about the middle level, and the BT.709
// YCbCr → RGB weights.
struct Scale {
  float ys, yo, cs, cm, top;
  float kr, kg, kb, rv, gu, gv, bu;
};

Scale scaleOf(const YuvLayout& l) {
  const LumaWeights w = lumaWeights(l.matrix);
  const double levels = std::ldexp(1.0, l.bitDepth), step = levels / 256;
  Scale s{};
  s.ys = static_cast<float>(l.fullRange ? levels - 1 : 219 * step);
  s.yo = static_cast<float>(l.fullRange ? 0 : 16 * step);
  s.cs = static_cast<float>(l.fullRange ? levels - 1 : 224 * step);
  s.cm = static_cast<float>(levels / 2);
  s.top = static_cast<float>(levels - 1);
  const double kg = 1 - w.kr - w.kb, rv = 2 * (1 - w.kr), bu = 2 * (1 - w.kb);
  s.kr = static_cast<float>(w.kr), s.kg = static_cast<float>(kg), s.kb = static_cast<float>(w.kb);
  s.rv = static_cast<float>(rv), s.bu = static_cast<float>(bu);
  s.gu = static_cast<float>(-bu * w.kb / kg), s.gv = static_cast<float>(-rv * w.kr / kg);
  return s;
}

// The grid: per block its luma, Cb and Cr (glow: its bright pass), as
// three planes, rows `width` floats apart, kept by the calling thread (the
// pool's threads reach them through these pointers).
struct Grid {
  float* planes[3];
  int width, height;
  const float* row(int c, int j) const { return planes[c] + int64_t{width} * j; }
};

Grid gridFor(const Shape& s) {
  thread_local std::vector<float> kept;
  Grid g{{}, (s.width + int(s.oddX) + 1) / 2, (s.height + int(s.oddY) + 1) / 2};
  const size_t size = size_t(g.width) * size_t(g.height);
  kept.resize(3 * size);
  for (size_t c = 0; c < 3; ++c) g.planes[c] = kept.data() + c * size;
  return g;
}

// The luma rows (local, within the extent) of block row j: first … last.
struct Rows {
  int first, last;
};
Rows rowsOf(int j, const Shape& s) {
  const int y0 = 2 * j - int(s.oddY);
  return {std::max(y0, 0), std::min(y0 + 1, s.height - 1)};
}

// 0 … 1, written as selects (which the vectoriser takes; std::min and
// std::max of references it leaves as branches).
inline float clamp01(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}

// The row loops. A pixel row is held padded: one value before it and one
// after, each the edge's own, so that a block at an edge with one pixel
// (an odd extent) takes that pixel twice, as the working pixels' blocks
// repeat their last column, and a pixel drawn back at an edge takes its
// own block for the neighbour. `odd`: the extent starts at an odd column,
// so its first pixel is the second of its block.

// The mean of each block's pixels over two padded rows (the same row twice
// for a block row of one), n blocks.
TREMVALO_DETAIL_LOOP void blockMeansBody(const float* a, const float* b, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.25f * ((a[2 * i] + a[2 * i + 1]) + (b[2 * i] + b[2 * i + 1]));
}
// The mean of each block's pixels along one padded row.
TREMVALO_DETAIL_LOOP void pairMeansBody(const float* a, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.5f * (a[2 * i] + a[2 * i + 1]);
}
// A padded row of n blocks drawn back over its 2n pixels (from the first
// block's first pixel on): ¾ of the own block, ¼ of the neighbour on the
// pixel's side.
TREMVALO_DETAIL_LOOP void drawBackBody(const float* v, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    out[2 * i] = 0.25f * v[i] + 0.75f * v[i + 1];
    out[2 * i + 1] = 0.75f * v[i + 1] + 0.25f * v[i + 2];
  }
}
TREMVALO_DETAIL_LOOP void mixDownBody(const float* a, const float* b, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.75f * a[i] + 0.25f * b[i];
}
// m · (a, b, c) for one row of the glow's tint map.
TREMVALO_DETAIL_LOOP void mapBody(const float* a, const float* b, const float* c, const float* m, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = m[0] * a[i] + m[1] * b[i] + m[2] * c[i];
}
// Clarity: v + amount · mid · (v − average).
TREMVALO_DETAIL_LOOP void clarityBody(const float* v, const float* average, const float* mid, float* out, int n,
                                      float amount) {
  for (int x = 0; x < n; ++x) out[x] = v[x] + amount * mid[x] * (v[x] - average[x]);
}
// 1 − (2y − 1)² of each pixel's luma, from its level.
TREMVALO_DETAIL_LOOP void midBody(const float* level, float* mid, int n, float offset, float scale) {
  for (int x = 0; x < n; ++x) {
    const float t = 2 * clamp01((level[x] - offset) * scale) - 1;
    mid[x] = 1 - t * t;
  }
}
// Glow's bright pass of each pixel from its luma level: the factor k and
// k · y, y normalised.
TREMVALO_DETAIL_LOOP void brightBody(const float* level, float* k, float* ky, int n, float offset, float scale,
                                     float threshold, float span) {
  for (int x = 0; x < n; ++x) {
    const float y = (level[x] - offset) * scale;
    k[x] = clamp01((y - threshold) / span);
    ky[x] = k[x] * y;
  }
}
// k · (level − offset) · scale.
TREMVALO_DETAIL_LOOP void scaledBody(const float* level, const float* k, float* out, int n, float offset, float scale) {
  for (int x = 0; x < n; ++x) out[x] = k[x] * ((level[x] - offset) * scale);
}
// v + gain · halo.
TREMVALO_DETAIL_LOOP void addBody(const float* v, const float* halo, float* out, int n, float gain) {
  for (int x = 0; x < n; ++x) out[x] = v[x] + gain * halo[x];
}
template <class T>
TREMVALO_DETAIL_LOOP void levelsBody(const T* in, float* out, int n) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<float>(in[x]);
}
// Each pixel's colour clamped into the RGB cube (r, g, b) and whether it
// was past it (past: 1 or 0); a pixel past it takes the clamped colour's
// luma level, as the working pixels' store makes it.
struct Clamped {
  float *r, *g, *b, *past;
};
// One pixel clamped into the cube: its clamped colour, whether it was
// past the cube (1 or 0), and its level, the clamped colour's luma where
// it was.
struct PixelClamp {
  float r, g, b, past, level;
};
TREMVALO_DETAIL_LOOP PixelClamp clampPixel(float level, float u, float v, const Scale& k) {
  const float y = (level - k.yo) * (1 / k.ys);
  const float r = y + k.rv * v, g = y + k.gu * u + k.gv * v, b = y + k.bu * u;
  const float rc = clamp01(r), gc = clamp01(g), bc = clamp01(b);
  const bool past = (r != rc) | (g != gc) | (b != bc);
  const float clamped = k.yo + k.ys * (k.kr * rc + k.kg * gc + k.kb * bc);
  return {rc, gc, bc, past ? 1.0f : 0.0f, past ? clamped : level};
}
TREMVALO_DETAIL_LOOP void clampBody(float* yv, const float* cbv, const float* crv, const Clamped& out, int n,
                                    const Scale& k) {
  const float ic = 1 / k.cs;
  for (int x = 0; x < n; ++x) {
    const PixelClamp p = clampPixel(yv[x], (cbv[x] - k.cm) * ic, (crv[x] - k.cm) * ic, k);
    out.r[x] = p.r, out.g[x] = p.g, out.b[x] = p.b, out.past[x] = p.past;
    yv[x] = p.level;
  }
}
// The chroma of blocks with a pixel past the cube (past > 0) from the
// mean of their clamped colours.
struct Chroma {
  float cb, cr;
};
TREMVALO_DETAIL_LOOP Chroma chromaOf(float r, float g, float b, const Scale& k) {
  const float ym = k.kr * r + k.kg * g + k.kb * b;
  return {k.cm + k.cs * (b - ym) / k.bu, k.cm + k.cs * (r - ym) / k.rv};
}
TREMVALO_DETAIL_LOOP void blockChromaBody(const float* r, const float* g, const float* b, const float* past,
                                          float* cb, float* cr, int n, const Scale& k) {
  for (int i = 0; i < n; ++i) {
    const Chroma c = chromaOf(r[i], g[i], b[i], k);
    cb[i] = past[i] > 0 ? c.cb : cb[i];
    cr[i] = past[i] > 0 ? c.cr : cr[i];
  }
}
// clampBody and blockChromaBody over n 4:2:0 blocks at once, without
// the clamped colours stored between them: a and b the blocks' two rows
// of levels from the first block's first pixel on (the same row for a
// block row of one), cb and cr their chroma.
TREMVALO_DETAIL_LOOP void clampBlocksBody(float* a, float* b, float* cb, float* cr, int n, const Scale& k) {
  const float ic = 1 / k.cs;
  for (int i = 0; i < n; ++i) {
    const float u = (cb[i] - k.cm) * ic, v = (cr[i] - k.cm) * ic;
    // Each pixel worked out before any is written: a and b may be one row.
    const PixelClamp p[4] = {clampPixel(a[2 * i], u, v, k), clampPixel(a[2 * i + 1], u, v, k),
                             clampPixel(b[2 * i], u, v, k), clampPixel(b[2 * i + 1], u, v, k)};
    a[2 * i] = p[0].level, a[2 * i + 1] = p[1].level, b[2 * i] = p[2].level, b[2 * i + 1] = p[3].level;
    auto mean = [&p](float PixelClamp::*c) { return 0.25f * ((p[0].*c + p[1].*c) + (p[2].*c + p[3].*c)); };
    const Chroma c = chromaOf(mean(&PixelClamp::r), mean(&PixelClamp::g), mean(&PixelClamp::b), k);
    const bool past = mean(&PixelClamp::past) > 0;
    cb[i] = past ? c.cb : cb[i];
    cr[i] = past ? c.cr : cr[i];
  }
}
template <class T>
TREMVALO_DETAIL_LOOP void toLevelsBody(const float* in, T* out, int n, float top) {
  for (int x = 0; x < n; ++x) out[x] = static_cast<T>(static_cast<int>(std::clamp(in[x], 0.0f, top) + 0.5f));
}

// The loops GCC leaves scalar (selects of floats, an early exit), in AVX2
// by hand: the same operations in the same order.
#if defined(__x86_64__)
TREMVALO_WIDE inline __m256 wideUnit(__m256 v) {
  return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1));
}
TREMVALO_WIDE void wide_midRow(const float* level, float* mid, int n, float offset, float scale) {
  const __m256 o = _mm256_set1_ps(offset), sc = _mm256_set1_ps(scale), one = _mm256_set1_ps(1),
               two = _mm256_set1_ps(2);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 t = _mm256_sub_ps(
        _mm256_mul_ps(two, wideUnit(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(level + x), o), sc))), one);
    _mm256_storeu_ps(mid + x, _mm256_sub_ps(one, _mm256_mul_ps(t, t)));
  }
  midBody(level + x, mid + x, n - x, offset, scale);
}
TREMVALO_WIDE void wide_brightRow(const float* level, float* k, float* ky, int n, float offset, float scale,
                                  float threshold, float span) {
  const __m256 o = _mm256_set1_ps(offset), sc = _mm256_set1_ps(scale), thr = _mm256_set1_ps(threshold),
               sp = _mm256_set1_ps(span);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 y = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(level + x), o), sc);
    const __m256 f = wideUnit(_mm256_div_ps(_mm256_sub_ps(y, thr), sp));
    _mm256_storeu_ps(k + x, f);
    _mm256_storeu_ps(ky + x, _mm256_mul_ps(f, y));
  }
  brightBody(level + x, k + x, ky + x, n - x, offset, scale, threshold, span);
}
// Adjacent pairs summed (a horizontal add, in the plain loop's order):
// the sums of 8 blocks' two pixels, pixels 0 … 7 in lo and 8 … 15 in hi.
TREMVALO_WIDE inline __m256 widePairSums(__m256 lo, __m256 hi) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_hadd_ps(lo, hi)), 0xD8));
}
// The scale's constants as vectors; clampPixel and chromaOf for eight
// pixels.
struct WideScale {
  __m256 iy, ic, yo, cm, ys, cs, rv, gu, gv, bu, kr, kg, kb;
};
struct WideClamp {
  __m256 r, g, b, past, level;
};
TREMVALO_WIDE inline WideClamp wideClampPixels(const WideScale& k, __m256 level, __m256 u, __m256 v) {
  const __m256 y = _mm256_mul_ps(_mm256_sub_ps(level, k.yo), k.iy);
  const __m256 r = _mm256_add_ps(y, _mm256_mul_ps(k.rv, v));
  const __m256 g = _mm256_add_ps(_mm256_add_ps(y, _mm256_mul_ps(k.gu, u)), _mm256_mul_ps(k.gv, v));
  const __m256 b = _mm256_add_ps(y, _mm256_mul_ps(k.bu, u));
  const __m256 rc = wideUnit(r), gc = wideUnit(g), bc = wideUnit(b);
  const __m256 past = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(r, rc, _CMP_NEQ_UQ), _mm256_cmp_ps(g, gc, _CMP_NEQ_UQ)),
                                   _mm256_cmp_ps(b, bc, _CMP_NEQ_UQ));
  const __m256 clamped = _mm256_add_ps(
      k.yo, _mm256_mul_ps(k.ys, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.kr, rc), _mm256_mul_ps(k.kg, gc)),
                                              _mm256_mul_ps(k.kb, bc))));
  return {rc, gc, bc, _mm256_and_ps(past, _mm256_set1_ps(1)), _mm256_blendv_ps(level, clamped, past)};
}
// The mean of each block's four values, the two rows' pixels 0 … 7 and
// 8 … 15 of eight blocks.
TREMVALO_WIDE inline __m256 wideBlockMean(__m256 a0, __m256 a1, __m256 b0, __m256 b1) {
  return _mm256_mul_ps(_mm256_set1_ps(0.25f), _mm256_add_ps(widePairSums(a0, a1), widePairSums(b0, b1)));
}
TREMVALO_WIDE inline WideScale wideScale(const Scale& s) {
  return {_mm256_set1_ps(1 / s.ys), _mm256_set1_ps(1 / s.cs), _mm256_set1_ps(s.yo), _mm256_set1_ps(s.cm),
          _mm256_set1_ps(s.ys),     _mm256_set1_ps(s.cs),     _mm256_set1_ps(s.rv), _mm256_set1_ps(s.gu),
          _mm256_set1_ps(s.gv),     _mm256_set1_ps(s.bu),     _mm256_set1_ps(s.kr), _mm256_set1_ps(s.kg),
          _mm256_set1_ps(s.kb)};
}
struct WideChroma {
  __m256 cb, cr;
};
TREMVALO_WIDE inline WideChroma wideChromaOf(const WideScale& k, __m256 r, __m256 g, __m256 b) {
  const __m256 ym =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k.kr, r), _mm256_mul_ps(k.kg, g)), _mm256_mul_ps(k.kb, b));
  return {_mm256_add_ps(k.cm, _mm256_div_ps(_mm256_mul_ps(k.cs, _mm256_sub_ps(b, ym)), k.bu)),
          _mm256_add_ps(k.cm, _mm256_div_ps(_mm256_mul_ps(k.cs, _mm256_sub_ps(r, ym)), k.rv))};
}
TREMVALO_WIDE void wide_clampRow(float* yv, const float* cbv, const float* crv, const Clamped& out, int n,
                                 const Scale& s) {
  const WideScale k = wideScale(s);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 u = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(cbv + x), k.cm), k.ic);
    const __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(crv + x), k.cm), k.ic);
    const WideClamp p = wideClampPixels(k, _mm256_loadu_ps(yv + x), u, v);
    _mm256_storeu_ps(out.r + x, p.r);
    _mm256_storeu_ps(out.g + x, p.g);
    _mm256_storeu_ps(out.b + x, p.b);
    _mm256_storeu_ps(out.past + x, p.past);
    _mm256_storeu_ps(yv + x, p.level);
  }
  clampBody(yv + x, cbv + x, crv + x, {out.r + x, out.g + x, out.b + x, out.past + x}, n - x, s);
}
TREMVALO_WIDE void wide_blockChroma(const float* r, const float* g, const float* b, const float* past, float* cb,
                                    float* cr, int n, const Scale& s) {
  const WideScale k = wideScale(s);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const WideChroma c = wideChromaOf(k, _mm256_loadu_ps(r + i), _mm256_loadu_ps(g + i), _mm256_loadu_ps(b + i));
    const __m256 m = _mm256_cmp_ps(_mm256_loadu_ps(past + i), _mm256_setzero_ps(), _CMP_GT_OQ);
    _mm256_storeu_ps(cb + i, _mm256_blendv_ps(_mm256_loadu_ps(cb + i), c.cb, m));
    _mm256_storeu_ps(cr + i, _mm256_blendv_ps(_mm256_loadu_ps(cr + i), c.cr, m));
  }
  blockChromaBody(r + i, g + i, b + i, past + i, cb + i, cr + i, n - i, s);
}
// clampBlocksBody, eight blocks (sixteen pixels of each row) a step.
TREMVALO_WIDE void wide_clampBlocks(float* a, float* b, float* cb, float* cr, int n, const Scale& s) {
  const WideScale k = wideScale(s);
  const __m256i lower = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), upper = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 u = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(cb + i), k.cm), k.ic);
    const __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(cr + i), k.cm), k.ic);
    const __m256 ul = _mm256_permutevar8x32_ps(u, lower), uh = _mm256_permutevar8x32_ps(u, upper);
    const __m256 vl = _mm256_permutevar8x32_ps(v, lower), vh = _mm256_permutevar8x32_ps(v, upper);
    float* pa = a + 2 * i;
    float* pb = b + 2 * i;
    // Every pixel loaded before any is written: a and b may be one row.
    const __m256 la0 = _mm256_loadu_ps(pa), la1 = _mm256_loadu_ps(pa + 8), lb0 = _mm256_loadu_ps(pb),
                 lb1 = _mm256_loadu_ps(pb + 8);
    const WideClamp a0 = wideClampPixels(k, la0, ul, vl), a1 = wideClampPixels(k, la1, uh, vh),
                    b0 = wideClampPixels(k, lb0, ul, vl), b1 = wideClampPixels(k, lb1, uh, vh);
    _mm256_storeu_ps(pa, a0.level);
    _mm256_storeu_ps(pa + 8, a1.level);
    _mm256_storeu_ps(pb, b0.level);
    _mm256_storeu_ps(pb + 8, b1.level);
    const WideChroma c = wideChromaOf(k, wideBlockMean(a0.r, a1.r, b0.r, b1.r), wideBlockMean(a0.g, a1.g, b0.g, b1.g),
                                      wideBlockMean(a0.b, a1.b, b0.b, b1.b));
    const __m256 past =
        _mm256_cmp_ps(wideBlockMean(a0.past, a1.past, b0.past, b1.past), _mm256_setzero_ps(), _CMP_GT_OQ);
    _mm256_storeu_ps(cb + i, _mm256_blendv_ps(_mm256_loadu_ps(cb + i), c.cb, past));
    _mm256_storeu_ps(cr + i, _mm256_blendv_ps(_mm256_loadu_ps(cr + i), c.cr, past));
  }
  clampBlocksBody(a + 2 * i, b + 2 * i, cb + i, cr + i, n - i, s);
}
#define TREMVALO_DETAIL_HAND(name, body, params, args) \
  auto name params {                                   \
    if (useWide()) return wide_##name args;            \
    return body args;                                  \
  }
#else
#define TREMVALO_DETAIL_HAND(name, body, params, args) \
  auto name params { return body args; }
#endif

#if defined(__x86_64__)
// The means of 8 blocks at a time.
TREMVALO_WIDE inline __m256 widePairSums(const float* a) { return widePairSums(_mm256_loadu_ps(a), _mm256_loadu_ps(a + 8)); }
TREMVALO_WIDE void wide_blockMeans(const float* a, const float* b, float* out, int n) {
  const __m256 quarter = _mm256_set1_ps(0.25f);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(quarter, _mm256_add_ps(widePairSums(a + 2 * i), widePairSums(b + 2 * i))));
  blockMeansBody(a + 2 * i, b + 2 * i, out + i, n - i);
}
#endif

// Each body wide (AVX2) and plain, as the switch says.
#if defined(__x86_64__)
#define TREMVALO_DETAIL_ROW(name, body, params, args) \
  TREMVALO_WIDE auto wide_##name params { return body args; } \
  auto name params {                                          \
    if (useWide()) return wide_##name args;                   \
    return body args;                                         \
  }
#define TREMVALO_DETAIL_ROW_T(name, body, params, args)                       \
  template <class T>                                                          \
  TREMVALO_WIDE auto wide_##name params { return body<T> args; }              \
  template <class T>                                                          \
  auto name params {                                                          \
    if (useWide()) return wide_##name<T> args;                                \
    return body<T> args;                                                      \
  }
#else
#define TREMVALO_DETAIL_ROW(name, body, params, args) \
  auto name params { return body args; }
#define TREMVALO_DETAIL_ROW_T(name, body, params, args) \
  template <class T>                                    \
  auto name params { return body<T> args; }
#endif

TREMVALO_DETAIL_HAND(blockMeans, blockMeansBody, (const float* a, const float* b, float* out, int n), (a, b, out, n))
TREMVALO_DETAIL_ROW(pairMeans, pairMeansBody, (const float* a, float* out, int n), (a, out, n))
TREMVALO_DETAIL_ROW(drawBack, drawBackBody, (const float* v, float* out, int n), (v, out, n))
TREMVALO_DETAIL_ROW(mixDown, mixDownBody, (const float* a, const float* b, float* out, int n), (a, b, out, n))
TREMVALO_DETAIL_ROW(mapRow, mapBody,
                    (const float* a, const float* b, const float* c, const float* m, float* out, int n),
                    (a, b, c, m, out, n))
TREMVALO_DETAIL_ROW(clarityRow, clarityBody,
                    (const float* v, const float* average, const float* mid, float* out, int n, float amount),
                    (v, average, mid, out, n, amount))
TREMVALO_DETAIL_HAND(midRow, midBody, (const float* level, float* mid, int n, float offset, float scale),
                    (level, mid, n, offset, scale))
TREMVALO_DETAIL_HAND(brightRow, brightBody,
                    (const float* level, float* k, float* ky, int n, float offset, float scale, float threshold,
                     float span),
                    (level, k, ky, n, offset, scale, threshold, span))
TREMVALO_DETAIL_ROW(scaledRow, scaledBody,
                    (const float* level, const float* k, float* out, int n, float offset, float scale),
                    (level, k, out, n, offset, scale))
TREMVALO_DETAIL_ROW(addRow, addBody, (const float* v, const float* halo, float* out, int n, float gain),
                    (v, halo, out, n, gain))
TREMVALO_DETAIL_HAND(clampRow, clampBody,
                    (float* yv, const float* cbv, const float* crv, const Clamped& out, int n, const Scale& k),
                    (yv, cbv, crv, out, n, k))
TREMVALO_DETAIL_HAND(blockChroma, blockChromaBody,
                    (const float* r, const float* g, const float* b, const float* past, float* cb, float* cr, int n,
                     const Scale& k),
                    (r, g, b, past, cb, cr, n, k))
TREMVALO_DETAIL_HAND(clampBlocks, clampBlocksBody, (float* a, float* b, float* cb, float* cr, int n, const Scale& k),
                    (a, b, cb, cr, n, k))
TREMVALO_DETAIL_ROW_T(levelsRow, levelsBody, (const T* in, float* out, int n), (in, out, n))
TREMVALO_DETAIL_ROW_T(toLevelsRow, toLevelsBody, (const float* in, T* out, int n, float top), (in, out, n, top))

// A row of w pixels held padded (at0() is the first pixel).
struct PaddedRow {
  std::vector<float> v;
  void size(int w) { v.resize(size_t(w) + 2); }
  float* at0() { return v.data() + 1; }
  // The edges' pads, once the row's w pixels are in.
  void pad(int w) {
    v[0] = v[1];
    v[size_t(w) + 1] = v[size_t(w)];
  }
  // The row from its blocks' view: the first block's first pixel on.
  float* blocks(bool odd) { return v.data() + 1 - int(odd); }
};

// What the passes share.
enum class Effect { clarity, glow };
struct Settings {
  Effect effect;
  float amount;           // clarity's, or glow's intensity
  float threshold, span;  // glow's bright pass
  float tint[3][3];       // glow's warmth as a map of normalised (Y, Cb, Cr)
};

// The glow's warm tint (R, G, B scaled) as the map of normalised YCbCr it
// is: YCbCr → RGB, tinted, back.
void tintMap(const Scale& k, float warmth, float (&m)[3][3]) {
  const float t[3] = {1 + 0.25f * warmth, 1 + 0.05f * warmth, 1 - 0.35f * warmth};
  for (int col = 0; col < 3; ++col) {
    const float y = col == 0 ? 1.0f : 0.0f, u = col == 1 ? 1.0f : 0.0f, v = col == 2 ? 1.0f : 0.0f;
    const float r = t[0] * (y + k.rv * v), g = t[1] * (y + k.gu * u + k.gv * v), b = t[2] * (y + k.bu * u);
    const float ym = k.kr * r + k.kg * g + k.kb * b;
    m[0][col] = ym;
    m[1][col] = (b - ym) / k.bu;
    m[2][col] = (r - ym) / k.rv;
  }
}

template <class T, int S>
struct Pass {
  const std::array<Plane<T>, 3>& planes;
  const Shape& shape;
  const Settings& s;
  const Scale& k;
  const Grid& g;

  // Per thread: padded pixel rows and rows of blocks.
  struct Rowset {
    PaddedRow px[8], clamped[2][4];
    std::vector<float> blocks[6];
  };
  Rowset& rowset() const {
    thread_local Rowset r;
    const int w = shape.width, n = g.width;
    for (auto& p : r.px) p.size(w);
    for (auto& line : r.clamped)
      for (auto& p : line) p.size(w);
    for (auto& b : r.blocks) b.resize(size_t(n) + 2);
    return r;
  }

  const T* row(int p, int y) const { return planes[size_t(p)].in + planes[size_t(p)].inStride * y; }
  T* outRow(int p, int y) const { return planes[size_t(p)].out + planes[size_t(p)].outStride * y; }

  // Plane c's row j of blocks (the blur's load) for clarity: the means of
  // its luma, or its chroma.
  void load(int c, int j, float* out) const {
    const Rows rows = rowsOf(j, shape);
    const int w = shape.width, n = g.width;
    const bool odd = shape.oddX;
    Rowset& r = rowset();
    // Pixel rows 0, 1: luma levels; 6, 7: chroma at 4:4:4.
    if (c == 0) {
      for (int line = 0; line < 2; ++line) {
        levelsRow<T>(row(0, line ? rows.last : rows.first), r.px[line].at0(), w);
        r.px[line].pad(w);
      }
      return blockMeans(r.px[0].blocks(odd), r.px[1].blocks(odd), out, n);
    }
    if constexpr (S == 1) {
      levelsRow<T>(row(c, j), out, n);
    } else {
      for (int line = 0; line < 2; ++line) {
        float* v = r.px[6 + line].at0();
        levelsRow<T>(row(c, line ? rows.last : rows.first), v, w);
        r.px[6 + line].pad(w);
      }
      blockMeans(r.px[6].blocks(odd), r.px[7].blocks(odd), out, n);
    }
  }

  // Glow's row j of blocks, all three planes at once (each needs the
  // block's bright pass), into the grid: the means of the bright pass's
  // luma, and the chroma times the block's mean bright factor.
  void brightBlocks(int j) const {
    const Rows rows = rowsOf(j, shape);
    const int w = shape.width, n = g.width;
    const bool odd = shape.oddX;
    Rowset& r = rowset();
    // Pixel rows 0, 1: luma levels; 2, 3: the factor k; 4, 5: k · y; 6, 7:
    // chroma at 4:4:4.
    for (int line = 0; line < 2; ++line) {
      levelsRow<T>(row(0, line ? rows.last : rows.first), r.px[line].at0(), w);
      brightRow(r.px[line].at0(), r.px[2 + line].at0(), r.px[4 + line].at0(), w, k.yo, 1 / k.ys, s.threshold,
                s.span);
      for (int p : {line, 2 + line, 4 + line}) r.px[p].pad(w);
    }
    auto out = [&](int c) { return g.planes[c] + int64_t{n} * j; };
    blockMeans(r.px[4].blocks(odd), r.px[5].blocks(odd), out(0), n);
    if constexpr (S == 1) {
      float* kMean = r.blocks[3].data();
      blockMeans(r.px[2].blocks(odd), r.px[3].blocks(odd), kMean, n);
      for (int c = 1; c <= 2; ++c) {
        levelsRow<T>(row(c, j), out(c), n);
        scaledRow(out(c), kMean, out(c), n, k.cm, 1 / k.cs);
      }
    } else {
      for (int c = 1; c <= 2; ++c) {
        for (int line = 0; line < 2; ++line) {
          float* v = r.px[6 + line].at0();
          levelsRow<T>(row(c, line ? rows.last : rows.first), v, w);
          scaledRow(v, r.px[2 + line].at0(), v, w, k.cm, 1 / k.cs);
          r.px[6 + line].pad(w);
        }
        blockMeans(r.px[6].blocks(odd), r.px[7].blocks(odd), out(c), n);
      }
    }
    // The warm tint, a map of the three planes that commutes with the
    // blur, on the blocks before it: once a block rather than at each
    // pixel drawn back.
    float* tinted[3] = {r.blocks[0].data(), r.blocks[1].data(), r.blocks[2].data()};
    for (int c = 0; c < 3; ++c) mapRow(out(0), out(1), out(2), s.tint[c], tinted[c], n);
    for (int c = 0; c < 3; ++c) std::copy_n(tinted[c], size_t(n), out(c));
  }

  // Block row j drawn back from the blurred grid into its levels, clamped
  // into the cube, stored.
  void draw(int j) const {
    const Rows rows = rowsOf(j, shape);
    const int w = shape.width, n = g.width;
    const bool odd = shape.oddX, glow = s.effect == Effect::glow;
    Rowset& r = rowset();
    // Pixel rows 0, 1: the new luma of each line; 2, 3: mid (clarity);
    // 4: the drawn-back row. Blocks 0 … 2: a channel's row, padded; 3 … 5
    // scratch.
    float* newChroma[2][2] = {};  // 4:4:4: per line, Cb and Cr
    thread_local std::vector<float> chroma444[2][2];
    const int lines = rows.last - rows.first + 1;
    for (int line = 0; line < lines; ++line) {
      const int y = rows.first + line, u = y + int(shape.oddY);
      const int other = u % 2 ? std::min(j + 1, g.height - 1) : std::max(j - 1, 0);
      // The channels drawn back at the pixels: luma; chroma too at 4:4:4.
      const int drawn = S == 0 ? 3 : 1;
      float* v[3] = {r.blocks[0].data() + 1, r.blocks[1].data() + 1, r.blocks[2].data() + 1};
      for (int c = 0; c < drawn; ++c) mixDown(g.row(c, j), g.row(c, other), v[c], n);
      float* level = r.px[line].at0();
      levelsRow<T>(row(0, y), level, w);
      float* mid = r.px[2 + line].at0();
      if (!glow) {
        midRow(level, mid, w, k.yo, 1 / k.ys);
        r.px[2 + line].pad(w);
      }
      for (int c = 0; c < drawn; ++c) {
        float* b = r.blocks[size_t(c)].data();
        b[0] = b[1], b[n + 1] = b[n];
        float* back = r.px[4].v.data();  // 2n + 1 values: the first block's first pixel on
        drawBack(b, back, n);
        const float* a = back + int(odd);
        float* target = level;
        if (c > 0) {
          chroma444[line][c - 1].resize(size_t(w));
          target = newChroma[line][c - 1] = chroma444[line][c - 1].data();
          levelsRow<T>(row(c, y), target, w);
        }
        if (glow)
          addRow(target, a, target, w, s.amount * (c == 0 ? k.ys : k.cs));
        else
          clarityRow(target, a, mid, target, w, s.amount);
      }
    }
    if constexpr (S == 1) {
      float* cb = r.blocks[3].data();
      float* cr = r.blocks[4].data();
      levelsRow<T>(row(1, j), cb, n);
      levelsRow<T>(row(2, j), cr, n);
      if (glow) {
        addRow(cb, g.row(1, j), cb, n, s.amount * k.cs);
        addRow(cr, g.row(2, j), cr, n, s.amount * k.cs);
      } else {
        // A chroma sample's mid is the mean of its pixels'.
        float* mid = r.blocks[0].data();
        pairMeans(r.px[2].blocks(odd), mid, n);
        if (lines == 2) {
          pairMeans(r.px[3].blocks(odd), r.blocks[2].data(), n);
          for (int i = 0; i < n; ++i) mid[i] = 0.5f * (mid[i] + r.blocks[2][size_t(i)]);
        }
        for (int c = 1; c <= 2; ++c) {
          float* v = c == 1 ? cb : cr;
          clarityRow(v, g.row(c, j), mid, v, n, s.amount);
        }
      }
      storeBlocks(rows, j, cb, cr);
    } else {
      store444(rows, newChroma);
    }
  }

  // Block row j stored at 4:2:0 (cb, cr: its chroma's new values, as
  // floats), each colour clamped into the cube as the working pixels'
  // store clamps it: luma of each pixel's clamped colour, a block's chroma
  // that of their mean where one was past the cube.
  void storeBlocks(const Rows& rows, int j, float* cb, float* cr) const {
    const int w = shape.width, n = g.width, lines = rows.last - rows.first + 1;
    const bool odd = shape.oddX;
    Rowset& r = rowset();
    for (int line = 0; line < lines; ++line) r.px[line].pad(w);
    clampBlocks(r.px[0].blocks(odd), r.px[lines - 1].blocks(odd), cb, cr, n, k);
    for (int line = 0; line < lines; ++line) toLevelsRow<T>(r.px[line].at0(), outRow(0, rows.first + line), w, k.top);
    toLevelsRow<T>(cb, outRow(1, j), n, k.top);
    toLevelsRow<T>(cr, outRow(2, j), n, k.top);
  }

  void store444(const Rows& rows, float* const (&chroma)[2][2]) const {
    const int w = shape.width, lines = rows.last - rows.first + 1;
    Rowset& r = rowset();
    for (int line = 0; line < lines; ++line) {
      const int y = rows.first + line;
      float* cb = chroma[line][0];
      float* cr = chroma[line][1];
      PaddedRow* c = r.clamped[line];
      const Clamped clamped{c[0].at0(), c[1].at0(), c[2].at0(), c[3].at0()};
      clampRow(r.px[line].at0(), cb, cr, clamped, w, k);
      blockChroma(clamped.r, clamped.g, clamped.b, clamped.past, cb, cr, w, k);
      toLevelsRow<T>(r.px[line].at0(), outRow(0, y), w, k.top);
      toLevelsRow<T>(cb, outRow(1, y), w, k.top);
      toLevelsRow<T>(cr, outRow(2, y), w, k.top);
    }
  }

};

template <class T, int S>
void runAs(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Settings& s, double sigma) {
  const Scale k = scaleOf(shape.layout);
  const Grid g = gridFor(shape);
  const Pass<T, S> pass{planes, shape, s, k, g};
  const double blockSigma = std::sqrt(std::max(sigma * sigma - kResamplingVariance, 0.0)) / 2;
  // The blurred blocks are kept in the grid: the neighbours' rows are read
  // when each is drawn back.
  if (s.effect == Effect::glow) {
    // Glow's blocks are made first, each block row's bright pass once for
    // its three planes, and blurred where they lie: nothing is copied, and
    // the least memory is held while the frame's decoders share the cache.
    parallelRows(g.height, [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) pass.brightBlocks(j);
    }, kBlockRowsPerBand);
    {
      const RowsOnThisThread here(int64_t{g.width} * g.height <= kBlurredHereBlocks);
      for (float* plane : g.planes) gaussianBlur(plane, g.width, g.height, g.width, 1, blockSigma);
    }
  } else {
    // Clarity's blocks are made as the blur loads them.
    std::array<StreamedPlane, 3> blurred;
    for (int c = 0; c < 3; ++c) {
      StreamedPlane& b = blurred[size_t(c)];
      b.width = g.width;
      b.height = g.height;
      b.sigma = blockSigma;
      b.load = [&pass, c](int j, float* out) { pass.load(c, j, out); };
      b.store = [&g, c](int j, int x, const float* row, int n) {
        std::copy_n(row, size_t(n), g.planes[c] + int64_t{g.width} * j + x);
      };
    }
    const RowsOnThisThread here(int64_t{g.width} * g.height <= kBlurredHereBlocks);
    gaussianBlurPlanesStreamed(blurred);
  }
  parallelRows(g.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) pass.draw(j);
  }, kBlockRowsPerBand);
}

template <class T>
void run(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Settings& s, double sigma) {
  if (shape.width <= 0 || shape.height <= 0) return;
  if (shape.layout.chromaShiftX)
    runAs<T, 1>(planes, shape, s, sigma);
  else
    runAs<T, 0>(planes, shape, s, sigma);
}

}  // namespace

bool takes(const YuvLayout& l) {
  return !l.hasAlpha && l.chromaShiftX == l.chromaShiftY && l.chromaShiftX <= 1 && l.bitDepth >= 8 &&
         l.bitDepth <= 10 && l.matrix == MatrixCoefficients::bt709;
}

template <class T>
void clarity(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Clarity& c) {
  Settings s{Effect::clarity, static_cast<float>(c.amount), 0, 1, {}};
  run(planes, shape, s, c.sigma);
}

template <class T>
void glow(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Glow& g) {
  const float thr = static_cast<float>(g.threshold);
  Settings s{Effect::glow, static_cast<float>(g.intensity), thr, std::max(1 - thr, 1e-3f), {}};
  tintMap(scaleOf(shape.layout), static_cast<float>(g.warmth), s.tint);
  run(planes, shape, s, g.sigma);
}

template void clarity<uint8_t>(const std::array<Plane<uint8_t>, 3>&, const Shape&, const Clarity&);
template void clarity<uint16_t>(const std::array<Plane<uint16_t>, 3>&, const Shape&, const Clarity&);
template void glow<uint8_t>(const std::array<Plane<uint8_t>, 3>&, const Shape&, const Glow&);
template void glow<uint16_t>(const std::array<Plane<uint16_t>, 3>&, const Shape&, const Glow&);

}  // namespace tremvalo::PlaneDetail
