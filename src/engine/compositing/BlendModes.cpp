#include "engine/compositing/BlendModes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo::blend {
namespace {

struct Rgb {
  float r, g, b;
};

// --- separable modes: Bm(cs, cb) per channel, straight colours ---------------

// Bm = cs·cb
inline float multiply(float cs, float cb) { return cs * cb; }
// Bm = cb + cs − cb·cs
inline float screen(float cs, float cb) { return cb + cs - cb * cs; }
// Bm = cs ≤ ½ ? multiply(cb, 2cs) : screen(cb, 2cs − 1)
inline float hardLight(float cs, float cb) {
  return cs <= 0.5f ? multiply(cb, 2 * cs) : screen(cb, 2 * cs - 1);
}
// Bm = hardLight with source and backdrop swapped
inline float overlay(float cs, float cb) { return hardLight(cb, cs); }
// Bm = min(cs, cb)
inline float darken(float cs, float cb) { return std::min(cs, cb); }
// Bm = max(cs, cb)
inline float lighten(float cs, float cb) { return std::max(cs, cb); }
// Bm = cb = 0 ? 0 : cs ≥ 1 ? 1 : min(1, cb / (1 − cs))
inline float colorDodge(float cs, float cb) {
  if (cb <= 0) return 0;
  if (cs >= 1) return 1;
  return std::min(1.0f, cb / (1 - cs));
}
// Bm = cb = 1 ? 1 : cs ≤ 0 ? 0 : 1 − min(1, (1 − cb) / cs)
inline float colorBurn(float cs, float cb) {
  if (cb >= 1) return 1;
  if (cs <= 0) return 0;
  return 1 - std::min(1.0f, (1 - cb) / cs);
}
// Bm = cs ≤ ½ ? cb − (1 − 2cs)·cb·(1 − cb) : cb + (2cs − 1)·(D(cb) − cb),
// D(x) = x ≤ ¼ ? ((16x − 12)x + 4)x : √x
inline float softLight(float cs, float cb) {
  if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
  const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(std::max(cb, 0.0f));
  return cb + (2 * cs - 1) * (d - cb);
}
// Bm = |cb − cs|
inline float difference(float cs, float cb) { return std::fabs(cb - cs); }
// Bm = cb + cs − 2·cb·cs
inline float exclusion(float cs, float cb) { return cb + cs - 2 * cb * cs; }

// --- non-separable modes: on whole colours -----------------------------------

// Lum(C) = 0.3·R + 0.59·G + 0.11·B
inline float lum(Rgb c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

// Pulls a colour with a channel outside 0…1 back towards its luminosity.
inline Rgb clipColor(Rgb c) {
  const float l = lum(c);
  const float n = std::min({c.r, c.g, c.b});
  const float x = std::max({c.r, c.g, c.b});
  if (n < 0 && l - n > 0) {
    const float k = l / (l - n);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  if (x > 1 && x - l > 0) {
    const float k = (1 - l) / (x - l);
    c = {l + (c.r - l) * k, l + (c.g - l) * k, l + (c.b - l) * k};
  }
  return c;
}

// SetLum(C, l) = ClipColor(C + (l − Lum(C)))
inline Rgb setLum(Rgb c, float l) {
  const float d = l - lum(c);
  return clipColor({c.r + d, c.g + d, c.b + d});
}

// Sat(C) = max(C) − min(C)
inline float sat(Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

// SetSat(C, s): the largest channel becomes s, the smallest 0, the middle
// one keeps its place between them; a grey stays black.
inline Rgb setSat(Rgb c, float s) {
  float* ch[3] = {&c.r, &c.g, &c.b};
  std::sort(ch, ch + 3, [](const float* a, const float* b) { return *a < *b; });
  float& mn = *ch[0];
  float& mid = *ch[1];
  float& mx = *ch[2];
  if (mx > mn) {
    mid = (mid - mn) * s / (mx - mn);
    mx = s;
  } else {
    mid = mx = 0;
  }
  mn = 0;
  return c;
}

// hue: SetLum(SetSat(Cs, Sat(Cb)), Lum(Cb))
inline Rgb hue(Rgb s, Rgb b) { return setLum(setSat(s, sat(b)), lum(b)); }
// saturation: SetLum(SetSat(Cb, Sat(Cs)), Lum(Cb))
inline Rgb saturation(Rgb s, Rgb b) { return setLum(setSat(b, sat(s)), lum(b)); }
// color: SetLum(Cs, Lum(Cb))
inline Rgb color(Rgb s, Rgb b) { return setLum(s, lum(b)); }
// luminosity: SetLum(Cb, Lum(Cs))
inline Rgb luminosity(Rgb s, Rgb b) { return setLum(b, lum(s)); }

template <float (*F)(float, float)>
inline Rgb separable(Rgb s, Rgb b) {
  return {F(s.r, b.r), F(s.g, b.g), F(s.b, b.b)};
}

using ModeFn = Rgb (*)(Rgb, Rgb);

inline Rgb normalMode(Rgb s, Rgb) { return s; }

constexpr ModeFn modeFunction(BlendMode m) {
  switch (m) {
    case BlendMode::normal: return normalMode;
    case BlendMode::darken: return separable<darken>;
    case BlendMode::multiply: return separable<multiply>;
    case BlendMode::colorBurn: return separable<colorBurn>;
    case BlendMode::lighten: return separable<lighten>;
    case BlendMode::screen: return separable<screen>;
    case BlendMode::colorDodge: return separable<colorDodge>;
    case BlendMode::overlay: return separable<overlay>;
    case BlendMode::softLight: return separable<softLight>;
    case BlendMode::hardLight: return separable<hardLight>;
    case BlendMode::difference: return separable<difference>;
    case BlendMode::exclusion: return separable<exclusion>;
    case BlendMode::hue: return hue;
    case BlendMode::saturation: return saturation;
    case BlendMode::color: return color;
    case BlendMode::luminosity: return luminosity;
  }
  return normalMode;
}

// The compositing equation around a mode function (see the header).
template <ModeFn F>
inline void compose(const float* src, const float* backdrop, float* out) {
  const float as = src[3], ab = backdrop[3];
  float s[4], b[4];
  unpremultiplyInto(s, src);
  unpremultiplyInto(b, backdrop);
  const Rgb m = F({s[0], s[1], s[2]}, {b[0], b[1], b[2]});
  const float both = as * ab;
  out[0] = src[0] * (1 - ab) + backdrop[0] * (1 - as) + both * m.r;
  out[1] = src[1] * (1 - ab) + backdrop[1] * (1 - as) + both * m.g;
  out[2] = src[2] * (1 - ab) + backdrop[2] * (1 - as) + both * m.b;
  out[3] = as + ab - both;
}

template <ModeFn F>
void blendRowWith(const float* src, float* backdrop, int count, float opacity) {
  for (int i = 0; i < count; ++i, src += 4, backdrop += 4) {
    if (src[3] <= 0) continue;  // nothing of the layer here: the backdrop stays
    float r[4];
    compose<F>(src, backdrop, r);
    // The filter's output laid over the backdrop, then dissolved by opacity.
    const Px b = loadPx(backdrop), out = loadPx(r);
    const Px over = out + b * (1 - out[3]);
    storePx(backdrop, b + (over - b) * opacity);
  }
}

#if defined(__x86_64__)
// Two pixels to a register (AVX2), the plain loop's operations in its
// order and without multiply-adds (only AVX2 is enabled, the file is built
// without contraction), so the same bits. Returns the pixels done.
__attribute__((target("avx2"))) int sourceOverRowWide(const float* src, float* backdrop, int count, float opacity) {
  const __m256 o = _mm256_set1_ps(opacity), one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m256 s = _mm256_mul_ps(_mm256_loadu_ps(src + 4 * i), o);
    const __m256 alpha = _mm256_permute_ps(s, _MM_SHUFFLE(3, 3, 3, 3));  // each pixel's, in its four lanes
    const __m256 b = _mm256_loadu_ps(backdrop + 4 * i);
    _mm256_storeu_ps(backdrop + 4 * i, _mm256_add_ps(s, _mm256_mul_ps(b, _mm256_sub_ps(one, alpha))));
  }
  return i;
}
#endif

void sourceOverRow(const float* src, float* backdrop, int count, float opacity) {
  int done = 0;
#if defined(__x86_64__)
  if (wideKernelsEnabled()) done = sourceOverRowWide(src, backdrop, count, opacity);
#endif
  for (int i = done * 4; i < count * 4; i += 4) {
    const Px s = loadPx(src + i) * opacity;
    storePx(backdrop + i, s + loadPx(backdrop + i) * (1 - s[3]));
  }
}

// Screen without the divisions: with cs = Cs/as and cb = Cb/ab,
// as·ab·(cs + cb − cs·cb) = ab·Cs + as·Cb − Cs·Cb, so the compositing
// equation folds to co = Cs + Cb − Cs·Cb, and ao = as + ab − as·ab is the
// same expression of the alphas: one formula on all four premultiplied
// channels, equal to the general one but for float rounding. A backdrop
// with no alpha takes the general one (its colour is divided out as 0).
inline void screenPixel(const float* src, float* backdrop, float opacity) {
  const Px s = loadPx(src), b = loadPx(backdrop);
  if (!(b[3] > 0)) {
    float r[4];
    compose<separable<screen>>(src, backdrop, r);
    const Px out = loadPx(r);
    storePx(backdrop, b + (out + b * (1 - out[3]) - b) * opacity);
    return;
  }
  const Px r = s + b - s * b;
  const Px over = r + b * (1 - r[3]);
  storePx(backdrop, b + (over - b) * opacity);
}

#if defined(__x86_64__)
// Two pixels to a register, screenPixel()'s operations in its order:
// the same bits. Pairs with an empty backdrop or source pixel are left to
// the plain loop. Returns the pixels done up to the first such pair.
__attribute__((target("avx2"))) int screenRowWide(const float* src, float* backdrop, int count, float opacity) {
  const __m256 o = _mm256_set1_ps(opacity), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m256 s = _mm256_loadu_ps(src + 4 * i), b = _mm256_loadu_ps(backdrop + 4 * i);
    const __m256 alphas = _mm256_shuffle_ps(s, b, _MM_SHUFFLE(3, 3, 3, 3));  // as, as, ab, ab per pixel
    if (_mm256_movemask_ps(_mm256_cmp_ps(alphas, zero, _CMP_GT_OQ)) != 0xff) break;
    const __m256 r = _mm256_sub_ps(_mm256_add_ps(s, b), _mm256_mul_ps(s, b));
    const __m256 keep = _mm256_sub_ps(one, _mm256_permute_ps(r, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m256 over = _mm256_add_ps(r, _mm256_mul_ps(b, keep));
    _mm256_storeu_ps(backdrop + 4 * i, _mm256_add_ps(b, _mm256_mul_ps(_mm256_sub_ps(over, b), o)));
  }
  return i;
}
#endif

void screenRow(const float* src, float* backdrop, int count, float opacity) {
  int i = 0;
  while (i < count) {
#if defined(__x86_64__)
    if (wideKernelsEnabled()) i += screenRowWide(src + 4 * i, backdrop + 4 * i, count - i, opacity);
#endif
    // A pair the wide loop left (or every pixel, with the plain kernels).
    const int end = wideKernelsEnabled() ? std::min(count, i + 2) : count;
    for (; i < end; ++i)
      if (src[4 * i + 3] > 0) screenPixel(src + 4 * i, backdrop + 4 * i, opacity);
  }
}

using PixelFn = void (*)(const float*, const float*, float*);
using RowFn = void (*)(const float*, float*, int, float);

struct ModeOps {
  PixelFn pixel;
  RowFn row;
};

template <size_t... I>
constexpr std::array<ModeOps, sizeof...(I)> makeOps(std::index_sequence<I...>) {
  return {ModeOps{compose<modeFunction(static_cast<BlendMode>(I))>,
                  blendRowWith<modeFunction(static_cast<BlendMode>(I))>}...};
}

// Indexed by the enumeration's value.
constexpr auto kOps = makeOps(std::make_index_sequence<kAllBlendModes.size()>());

const ModeOps& ops(BlendMode m) {
  const auto i = static_cast<size_t>(m);
  return kOps[i < kOps.size() ? i : 0];
}

}  // namespace

void blendPixel(BlendMode mode, const float* src, const float* backdrop, float* out) {
  ops(mode).pixel(src, backdrop, out);
}

void blendRow(BlendMode mode, const float* src, float* backdrop, int count, float opacity) {
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  if (count <= 0 || opacity <= 0) return;
  if (mode == BlendMode::normal)
    sourceOverRow(src, backdrop, count, opacity);
  else if (mode == BlendMode::screen)
    screenRow(src, backdrop, count, opacity);
  else
    ops(mode).row(src, backdrop, count, opacity);
}

}  // namespace tremvalo::blend
