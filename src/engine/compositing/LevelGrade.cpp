// The pointwise grade straight over levels (LevelGrade.h), a chunk of a
// row pair at a time: converted (and tabled), each step over the chunk,
// stored. Plain loops a pixel at a time and AVX2 ones eight at a time,
// with the same products and sums in the same order (built without
// contraction), so the same levels.
#include "engine/compositing/LevelGrade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "engine/compositing/FrameRows.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"
#include "engine/compositing/kernels/ColorFilters.h"
#include "engine/compositing/kernels/ColorKernels.h"
#include "engine/compositing/kernels/ColorWheels.h"
#include "engine/compositing/kernels/CurveKernels.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"
#include "engine/compositing/kernels/PreparedEffects.h"

namespace tremvalo {
namespace {

// Steps of the tone table over 0 … 1, each value read at the nearest: a
// sixteenth of an 8-bit level apart, so the value read is within a
// thirty-second of a level times the curve's slope of the curve's own. One
// lookup a channel (the gathers are the pass's dearest part); the three
// tables are 48 KiB.
constexpr int kTableSteps = 4096;
constexpr int kTableSize = kTableSteps + 1;

using Step = LevelGrade::Step;

// Hue curves read at the nearest of this many hues (the middle of each
// span), one packed word each (8 KiB): the hue is at most 1/4096 of a turn
// from where the curves' own table is read, which moves their change by a
// sixteenth of a step of that table at most.
constexpr int kHueSteps = 2048;
// Each change's code in the word: where it starts, and the code of 0.
constexpr int kHueShift[3] = {0, 11, 22}, kHueZero[3] = {1024, 1024, 512};

// Pixels of a row pair a band holds at a time: its channels, six rows of
// floats, are 12 KiB, beside the tables in a core's caches.
constexpr int kChunk = 512;

float f(const ResolvedEffectParams& p, std::string_view key) { return static_cast<float>(p.value(key)); }
bool present(Kernel k) { return KernelRegistry::shared().isAvailable(k); }

// An affine map of the three channels, worked in doubles while effects
// are folded into it.
struct Affine {
  double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  // Each channel c scaled and offset after this.
  void thenPerChannel(const double* scale, const double* offset) {
    for (int c = 0; c < 3; ++c) {
      for (int j = 0; j < 4; ++j) m[c][j] *= scale[c];
      m[c][3] += offset[c];
    }
  }
  // Mixed after this: c' = Σ mix[c][j]·c_j.
  void thenMix(const double mix[3][3]) {
    double out[3][4];
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 4; ++j) out[c][j] = mix[c][0] * m[0][j] + mix[c][1] * m[1][j] + mix[c][2] * m[2][j];
    std::memcpy(m, out, sizeof m);
  }
};

// The effect folded into `a` where it is affine (contrast, levels,
// temperature and tint, saturation); false, `a` untouched, where not.
// `channelsAlone`: only those that map each channel by itself.
bool foldInto(Affine& a, const ResolvedEffect& e, bool channelsAlone) {
  const std::string& id = e.descriptor->id;
  const ResolvedEffectParams& p = e.params;
  double scale[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
  if (id == "color.contrast") {
    // (c − ½) · amount + ½
    const double amount = f(p, "amount");
    for (int c = 0; c < 3; ++c) scale[c] = amount, offset[c] = 0.5 - 0.5 * amount;
  } else if (id == "color.temperature") {
    const ColorFilters::Gains g = ColorFilters::temperatureGains(p.value("temperature"), p.value("tint"));
    scale[0] = g.r, scale[1] = g.g, scale[2] = g.b;
  } else if (id == "color.blacksWhites") {
    // lo + c (hi − lo); nothing where the kernel is marked absent.
    if (present(Kernel::levels)) {
      const float lo = f(p, "blacks") * 0.25f, hi = 1 + f(p, "whites") * 0.25f;
      for (int c = 0; c < 3; ++c) scale[c] = double(hi) - double(lo), offset[c] = lo;
    }
  } else if (id == "color.saturation" && !channelsAlone) {
    // l + (c − l) · amount with l the Rec. 709 luma.
    const double amount = f(p, "amount"), w[3] = {0.2126, 0.7152, 0.0722};
    double mix[3][3];
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < 3; ++j) mix[c][j] = (1 - amount) * w[j] + (c == j ? amount : 0);
    a.thenMix(mix);
    return true;
  } else {
    return false;
  }
  a.thenPerChannel(scale, offset);
  return true;
}

Step matrixStep(const Affine& a) {
  Step s{Step::Kind::matrix};
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 4; ++j) s.m[c][j] = static_cast<float>(a.m[c][j]);
  return s;
}

// Where a source's chroma samples lie, the picture's alike: one a pixel
// (4:4:4), one a 2 × 2 block (4:2:0), one a pair of a row (4:2:2).
enum class Chroma { full, blocks, pairs };

// A chunk of a pair of rows' channels: pixel i of the chunk in row r at
// c[r][k][i] (k = R, G, B).
struct Channels {
  float* c[2][3];
};

// The shade of columns from … n − 1 of a row: 0 inside the inner frame.
void shadeRow(const LevelGrade::Vignette& v, float down, float* t, int from, int n) {
  for (int x = from; x < n; ++x) {
    const float sum = v.across[size_t(x)] + down;
    if (sum < v.innerRaised) {
      t[x] = 0;
      continue;
    }
    const float dist = v.power == 2 ? std::sqrt(sum) : static_cast<float>(std::pow(double(sum), 1 / v.power));
    t[x] = kernels::smoothstepf(v.inner, v.inner + v.width, dist);
  }
}

// What a band needs of the grade and the picture.
struct Rows {
  const float* table;  // R, G, B tables, or null
  const std::vector<Step>* steps;
  FrameRows::Coefficients in;
  RgbToYuv out;
};

inline float clamp01(float v) { return kernels::clamp01(v); }
inline float luma709(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
inline float tabled(const float* t, float v) { return t[static_cast<int>(v * float(kTableSteps) + 0.5f)]; }

// Plain loops, a pixel at a time, over pixels from … n − 1 of the row
// pair, the chunk starting at pixel `from`.
template <Chroma C, class T>
void plainConvert(const Rows& k, const T* const luma[2], const T* const cu[2], const T* const cv[2],
                  const Channels& ch, int lines, int from, int n) {
  for (int r = 0; r < lines; ++r)
    for (int i = from; i < n; ++i) {
      const int at = C == Chroma::full ? i : i / 2;
      const float yy = (float(luma[r][i]) + k.in.yb) * k.in.ys;
      const float u = (float(cu[r][at]) + k.in.cb) * k.in.cs, v = (float(cv[r][at]) + k.in.cb) * k.in.cs;
      float s[3] = {clamp01(yy + k.in.rv * v), clamp01((yy + k.in.gu * u) + k.in.gv * v), clamp01(yy + k.in.bu * u)};
      for (int c = 0; c < 3; ++c) ch.c[r][c][i - from] = k.table ? tabled(k.table + c * kTableSize, s[c]) : s[c];
    }
}

// The hue curves' change of code c in word w.
inline float hueChange(const Step& st, uint32_t w, int c) {
  const int code = int((w >> kHueShift[c]) & (c == 2 ? 0x3FFu : 0x7FFu));
  return float(code - kHueZero[c]) * st.unit[c];
}

// HueCurveKernel::map() on one straight pixel s[0 … 2], with one quotient
// (of the lightness' span and the chroma together) for its saturation's
// and its hue's, the curves read at the nearest of kHueSteps hues, and a
// hue no curve turns made again by scaling the pixel's own offsets from
// its lightness.
// Greys and pixels past the cube's lightness are kept.
inline void hueCurved(const Step& st, float* s) {
  const float r = s[0], g = s[1], b = s[2];
  const float mx = std::max(std::max(r, g), b), mn = std::min(std::min(r, g), b);
  const float chroma = mx - mn, l = (mx + mn) * 0.5f;
  const float span = 1 - std::fabs(2 * l - 1), den = span + 1e-12f;
  if (!(chroma > 1e-6f) || !(den > 0)) return;
  const float inv = 1 / (den * chroma);
  const float sat = chroma * (chroma * inv), perChroma = den * inv;
  // The hue in sixths of a turn, red first, then green.
  const float num = mx == r ? g - b : (mx == g ? b - r : r - g);
  float h6 = num * perChroma + (mx == r ? 0.0f : (mx == g ? 2.0f : 4.0f));
  h6 = h6 < 0 ? h6 + 6 : h6;
  const uint32_t w = st.hueWords[size_t(static_cast<int>(h6 * (kHueSteps / 6.0f)) & (kHueSteps - 1))];
  const float ds = hueChange(st, w, 1);
  const float sat2 = clamp01(sat * (1 + ds));
  float l2 = l, span2 = span;
  if (st.unit[2] != 0) {
    l2 = clamp01(l + hueChange(st, w, 2) * clamp01(sat));
    span2 = 1 - std::fabs(2 * l2 - 1);
  }
  const float cc = span2 * sat2;
  if (st.unit[0] == 0) {
    const float k = cc * perChroma;
    for (int c = 0; c < 3; ++c) s[c] = l2 + (s[c] - l) * k;
    return;
  }
  // fromHsl()'s, in sixths of a turn.
  const float turned = h6 + 6 * hueChange(st, w, 0);
  float hp = turned - 6 * std::floor(turned * (1.0f / 6));
  if (!(hp >= 0 && hp < 6)) hp = 0;
  const float x = cc * (1 - std::fabs((hp - 2 * std::floor(hp * 0.5f)) - 1));
  const float m = l2 - cc * 0.5f;
  float out[3] = {0, 0, 0};
  switch (static_cast<int>(std::floor(hp))) {
    case 0: out[0] = cc, out[1] = x; break;
    case 1: out[0] = x, out[1] = cc; break;
    case 2: out[1] = cc, out[2] = x; break;
    case 3: out[1] = x, out[2] = cc; break;
    case 4: out[0] = x, out[2] = cc; break;
    default: out[0] = cc, out[2] = x; break;
  }
  for (int c = 0; c < 3; ++c) s[c] = out[c] + m;
}

// A mapped step over pixels 0 … n − 1 of the chunk, in both builds: the
// channels as straight opaque pixels through the effect's map and back.
void mappedStep(const Step& st, const Channels& ch, int n) {
  thread_local std::vector<Px> pixels;
  pixels.resize(size_t(n));
  static const WorkingImage nowhere;
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < n; ++i) pixels[size_t(i)] = Px{ch.c[r][0][i], ch.c[r][1][i], ch.c[r][2][i], 1};
    st.map->mapRow(pixels.data(), n, 0, 0, nowhere, PixelRect{});
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) ch.c[r][c][i] = pixels[size_t(i)][c];
  }
}

// A lattice step over values 0 … n − 1 of both rows.
void latticeStep(const Step& st, const Channels& ch, int n) {
  for (int r = 0; r < 2; ++r)
    LUTTetraKernel::mapPacked(*st.packed, st.span, st.a, ch.c[r], n);
}

// Channel c of a tones step at v: the nearest of its steps, the index
// held to the table (a NaN reads the first).
inline float toned(const Step& st, int c, float v) {
  float x = (v - st.span.lo[c]) * st.span.scale[c];
  x = x > 0 ? x : 0.0f;
  x = x < float(kTableSteps) ? x : float(kTableSteps);
  return st.tones[size_t(c * kTableSize + static_cast<int>(x + 0.5f))];
}

void plainStep(const Step& st, const Channels& ch, const float* const shade[2], int from, int n) {
  if (st.kind == Step::Kind::mapped) return mappedStep(st, ch, n);
  if (st.kind == Step::Kind::lattice) return latticeStep(st, ch, n);
  for (int r = 0; r < 2; ++r)
    for (int i = from; i < n; ++i) {
      float s[3] = {ch.c[r][0][i], ch.c[r][1][i], ch.c[r][2][i]};
      switch (st.kind) {
        case Step::Kind::matrix: {
          const float in[3] = {s[0], s[1], s[2]};
          for (int c = 0; c < 3; ++c) s[c] = ((st.m[c][0] * in[0] + st.m[c][1] * in[1]) + st.m[c][2] * in[2]) + st.m[c][3];
          break;
        }
        case Step::Kind::highlightsShadows: {
          // HighlightsShadowsKernel's arithmetic.
          const float y = clamp01(luma709(s[0], s[1], s[2]));
          const float d =
              0.5f * (st.a * kernels::smoothstepf(0.5f, 1, y) + st.b * (1 - kernels::smoothstepf(0, 0.5f, y)));
          for (float& c : s) c += d > 0 ? d * (1 - c) : d * c;
          break;
        }
        case Step::Kind::vignette: {
          // VignetteKernel::Frame::shade()'s.
          const float t = shade[r][i];
          for (float& c : s) c = st.a < 0 ? c * (1 + st.a * t) : c + (1 - c) * st.a * t;
          break;
        }
        case Step::Kind::tones:
          for (int c = 0; c < 3; ++c) s[c] = toned(st, c, s[c]);
          break;
        case Step::Kind::vibrance:
          ColorFilters::vibrant(s, st.a);
          break;
        case Step::Kind::hueCurves:
          hueCurved(st, s);
          break;
        case Step::Kind::mapped:
        case Step::Kind::lattice:
          break;
      }
      for (int c = 0; c < 3; ++c) ch.c[r][c][i] = s[c];
    }
}

// Pixels from … n − 1 as the YUV store stores them: chroma of each pixel
// (Full), or of each 2 × 2 block (from even).
template <class U>
void plainStoreFull(const Rows& k, const Channels& ch, U* const outLuma[2], U* const ou[2], U* const ov[2], int lines,
                    int from, int n) {
  for (int r = 0; r < lines; ++r)
    for (int i = from; i < n; ++i) {
      const float s[3] = {clamp01(ch.c[r][0][i - from]), clamp01(ch.c[r][1][i - from]), clamp01(ch.c[r][2][i - from])};
      outLuma[r][i] = static_cast<U>((k.out.kr * s[0] + k.out.kg * s[1] + k.out.kb * s[2]) * k.out.ys + k.out.yo);
      // The block of one pixel: its mean is itself.
      const float ym = k.out.kr * s[0] + k.out.kg * s[1] + k.out.kb * s[2];
      ou[r][i] = static_cast<U>(std::clamp(k.out.co + k.out.cbs * (s[2] - ym), 0.0f, k.out.top));
      ov[r][i] = static_cast<U>(std::clamp(k.out.co + k.out.crs * (s[0] - ym), 0.0f, k.out.top));
    }
}
// Pixels from … n − 1 (from even) as the YUV store stores them: each
// pixel's luma, the chroma of each block two columns wide and `tall` rows
// high (2: 4:2:0, both rows' chroma rows the one row; 1: 4:2:2).
template <class U>
void plainStore(const Rows& k, const Channels& ch, U* const outLuma[2], U* const ou[2], U* const ov[2], int tall,
                int lines, int from, int n) {
  for (int r0 = 0; r0 < lines; r0 += tall)
    for (int x = from; x < n; x += 2) {
      float sum[3] = {0, 0, 0};
      for (int r = r0; r < r0 + tall; ++r)
        for (int i = x; i < x + 2; ++i) {
          const float s[3] = {clamp01(ch.c[r][0][i - from]), clamp01(ch.c[r][1][i - from]),
                              clamp01(ch.c[r][2][i - from])};
          outLuma[r][i] = static_cast<U>((k.out.kr * s[0] + k.out.kg * s[1] + k.out.kb * s[2]) * k.out.ys + k.out.yo);
          for (int c = 0; c < 3; ++c) sum[c] += s[c];
        }
      float mean[3];
      for (int c = 0; c < 3; ++c) mean[c] = sum[c] * (tall == 2 ? 0.25f : 0.5f);
      const float ym = k.out.kr * mean[0] + k.out.kg * mean[1] + k.out.kb * mean[2];
      ou[r0][x / 2] = static_cast<U>(std::clamp(k.out.co + k.out.cbs * (mean[2] - ym), 0.0f, k.out.top));
      ov[r0][x / 2] = static_cast<U>(std::clamp(k.out.co + k.out.crs * (mean[0] - ym), 0.0f, k.out.top));
    }
}

#if defined(__x86_64__)
// Four chroma samples each twice, for the block's two columns.
TREMVALO_WIDE inline __m256 wideChromaPairs(const uint8_t* c) {
  int32_t word;
  std::memcpy(&word, c, sizeof word);
  const __m256 four = _mm256_castps128_ps256(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))));
  return _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}
TREMVALO_WIDE inline __m256 wideChromaPairs(const uint16_t* c) {
  const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  const __m256 four = _mm256_castps128_ps256(_mm_cvtepi32_ps(_mm_cvtepu16_epi32(q)));
  return _mm256_permutevar8x32_ps(four, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

TREMVALO_WIDE inline __m256 wideLuma(__m256 r, __m256 g, __m256 b, float kr, float kg, float kb) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kr), r), _mm256_mul_ps(_mm256_set1_ps(kg), g)),
                       _mm256_mul_ps(_mm256_set1_ps(kb), b));
}

TREMVALO_WIDE inline __m256 wideSmoothstep(float e0, float e1, __m256 x) {
  const __m256 t = wideClamp01(_mm256_div_ps(_mm256_sub_ps(x, _mm256_set1_ps(e0)), _mm256_set1_ps(e1 - e0)));
  return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), t)));
}

// v in 0 … 1, as wideClamp01() leaves it; the index is held to the table
// whatever it is (a NaN would convert to the lowest integer).
TREMVALO_WIDE inline __m256 wideTabled(const float* t, __m256 v) {
  const __m256 at = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(kTableSteps))), _mm256_set1_ps(0.5f));
  const __m256i i = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(at), _mm256_setzero_si256()),
                                     _mm256_set1_epi32(kTableSteps));
  return _mm256_i32gather_ps(t, i, 4);
}

// plainConvert() eight pixels at a time (n − from ≥ 8): the last eight
// end at n, over some done already, which come out the same. Tabled:
// whether k.table is there. The rows' pointers are held apart from the
// channels it writes.
template <Chroma C, class T, bool Tabled>
TREMVALO_WIDE void wideConvertAs(const Rows& k, const T* const luma[2], const T* const cu[2], const T* const cv[2],
                                 const Channels& ch, int lines, int from, int n) {
  const __m256 yb = _mm256_set1_ps(k.in.yb), ys = _mm256_set1_ps(k.in.ys), cb = _mm256_set1_ps(k.in.cb);
  const __m256 cs = _mm256_set1_ps(k.in.cs), rv = _mm256_set1_ps(k.in.rv), gu = _mm256_set1_ps(k.in.gu);
  const __m256 gv = _mm256_set1_ps(k.in.gv), bu = _mm256_set1_ps(k.in.bu);
  const float* const table = k.table;
  const T* const y[2] = {luma[0], luma[1]};
  const T* const u0[2] = {cu[0], cu[1]};
  const T* const v0[2] = {cv[0], cv[1]};
  float* const out[2][3] = {{ch.c[0][0], ch.c[0][1], ch.c[0][2]}, {ch.c[1][0], ch.c[1][1], ch.c[1][2]}};
  for (int x = from; x < n; x = from + nextEight(x - from, n - from)) {
    __m256 u = _mm256_setzero_ps(), v = u;
    if (C == Chroma::blocks) {
      u = _mm256_mul_ps(_mm256_add_ps(wideChromaPairs(u0[0] + x / 2), cb), cs);
      v = _mm256_mul_ps(_mm256_add_ps(wideChromaPairs(v0[0] + x / 2), cb), cs);
    }
    for (int r = 0; r < lines; ++r) {
      if (C == Chroma::full) {
        u = _mm256_mul_ps(_mm256_add_ps(wideSamples(u0[r] + x), cb), cs);
        v = _mm256_mul_ps(_mm256_add_ps(wideSamples(v0[r] + x), cb), cs);
      } else if (C == Chroma::pairs) {
        u = _mm256_mul_ps(_mm256_add_ps(wideChromaPairs(u0[r] + x / 2), cb), cs);
        v = _mm256_mul_ps(_mm256_add_ps(wideChromaPairs(v0[r] + x / 2), cb), cs);
      }
      const __m256 yy = _mm256_mul_ps(_mm256_add_ps(wideSamples(y[r] + x), yb), ys);
      __m256 s[3] = {wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(rv, v))),
                     wideClamp01(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(gu, u)), _mm256_mul_ps(gv, v))),
                     wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(bu, u)))};
      for (int c = 0; c < 3; ++c) {
        if (Tabled) s[c] = wideTabled(table + c * kTableSize, s[c]);
        _mm256_storeu_ps(out[r][c] + (x - from), s[c]);
      }
    }
  }
}
template <Chroma C, class T>
TREMVALO_WIDE void wideConvert(const Rows& k, const T* const luma[2], const T* const cu[2], const T* const cv[2],
                               const Channels& ch, int lines, int from, int n) {
  if (k.table)
    wideConvertAs<C, T, true>(k, luma, cu, cv, ch, lines, from, n);
  else
    wideConvertAs<C, T, false>(k, luma, cu, cv, ch, lines, from, n);
}

TREMVALO_WIDE inline __m256 wideAbs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

// ColorFilters::vibrant() on the eight pixels at x of rows c.
TREMVALO_WIDE inline void wideVibrance(float amount, float* const* c, int x) {
  const __m256 r = _mm256_loadu_ps(c[0] + x), g = _mm256_loadu_ps(c[1] + x), b = _mm256_loadu_ps(c[2] + x);
  const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b), mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
  const __m256 one = _mm256_set1_ps(1);
  const __m256 k = _mm256_max_ps(
      _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(amount), _mm256_sub_ps(one, wideClamp01(_mm256_sub_ps(mx, mn))))),
      _mm256_setzero_ps());
  const __m256 l = wideLuma(r, g, b, 0.2126f, 0.7152f, 0.0722f);
  const __m256 in[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) _mm256_storeu_ps(c[i] + x, _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(in[i], l), k)));
}

// A hue curves step as its loop reads it, held apart from the rows it
// writes.
struct HueLanes {
  const int* words;
  float unit[3];
};

// hueChange() of eight words.
TREMVALO_WIDE inline __m256 wideHueChange(const HueLanes& st, __m256i w, int k) {
  const __m256i code = _mm256_and_si256(_mm256_srli_epi32(w, kHueShift[k]), _mm256_set1_epi32(k == 2 ? 0x3FF : 0x7FF));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(code, _mm256_set1_epi32(kHueZero[k]))),
                       _mm256_set1_ps(st.unit[k]));
}

// What hueCurved() finds of eight pixels before it reads the table, in its
// order of operations.
struct HueParts {
  __m256 l, span, den, changes, sat, perChroma, h6;
};
TREMVALO_WIDE inline HueParts wideHueParts(__m256 r, __m256 g, __m256 b) {
  const __m256 one = _mm256_set1_ps(1), two = _mm256_set1_ps(2), zero = _mm256_setzero_ps();
  const __m256 mx = _mm256_max_ps(_mm256_max_ps(r, g), b), mn = _mm256_min_ps(_mm256_min_ps(r, g), b);
  const __m256 chroma = _mm256_sub_ps(mx, mn);
  HueParts p;
  p.l = _mm256_mul_ps(_mm256_add_ps(mx, mn), _mm256_set1_ps(0.5f));
  p.span = _mm256_sub_ps(one, wideAbs(_mm256_sub_ps(_mm256_mul_ps(two, p.l), one)));
  p.den = _mm256_add_ps(p.span, _mm256_set1_ps(1e-12f));
  p.changes =
      _mm256_and_ps(_mm256_cmp_ps(chroma, _mm256_set1_ps(1e-6f), _CMP_GT_OQ), _mm256_cmp_ps(p.den, zero, _CMP_GT_OQ));
  const __m256 inv = _mm256_div_ps(one, _mm256_mul_ps(p.den, chroma));
  p.sat = _mm256_mul_ps(chroma, _mm256_mul_ps(chroma, inv));
  p.perChroma = _mm256_mul_ps(p.den, inv);
  const __m256 isR = _mm256_cmp_ps(mx, r, _CMP_EQ_OQ), isG = _mm256_cmp_ps(mx, g, _CMP_EQ_OQ);
  const __m256 num = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_sub_ps(r, g), _mm256_sub_ps(b, r), isG),
                                      _mm256_sub_ps(g, b), isR);
  const __m256 off = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(4), two, isG), zero, isR);
  const __m256 h6 = _mm256_add_ps(_mm256_mul_ps(num, p.perChroma), off);
  p.h6 = _mm256_blendv_ps(h6, _mm256_add_ps(h6, _mm256_set1_ps(6)), _mm256_cmp_ps(h6, zero, _CMP_LT_OQ));
  return p;
}

// The table's words at the hues of the eight pixels at x of rows c, into
// words + x. Lanes hueCurved() leaves may hold anything; their index is
// held to the table.
TREMVALO_WIDE inline void wideHueWords(const HueLanes& st, float* const* c, int x, int* words) {
  const HueParts p = wideHueParts(_mm256_loadu_ps(c[0] + x), _mm256_loadu_ps(c[1] + x), _mm256_loadu_ps(c[2] + x));
  const __m256i at = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_mul_ps(p.h6, _mm256_set1_ps(kHueSteps / 6.0f))),
                                      _mm256_set1_epi32(kHueSteps - 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + x), _mm256_i32gather_epi32(st.words, at, 4));
}

// hueCurved() on the eight pixels at x of rows c, their table's words at
// words + x, in its order of operations (Turns, Lightens: whether the hue
// and the lightness curves change anything).
template <bool Turns, bool Lightens>
TREMVALO_WIDE inline void wideHueCurves(const HueLanes& st, float* const* c, int x, const int* words) {
  const __m256 r = _mm256_loadu_ps(c[0] + x), g = _mm256_loadu_ps(c[1] + x), b = _mm256_loadu_ps(c[2] + x);
  const HueParts p = wideHueParts(r, g, b);
  const int changing = _mm256_movemask_ps(p.changes);
  if (changing == 0) return;
  const __m256 one = _mm256_set1_ps(1), two = _mm256_set1_ps(2), half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps(), six = _mm256_set1_ps(6);
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x));
  const __m256 sat2 = wideClamp01(_mm256_mul_ps(p.sat, _mm256_add_ps(one, wideHueChange(st, w, 1))));
  __m256 l2 = p.l, span2 = p.span;
  if (Lightens) {
    l2 = wideClamp01(_mm256_add_ps(p.l, _mm256_mul_ps(wideHueChange(st, w, 2), wideClamp01(p.sat))));
    span2 = _mm256_sub_ps(one, wideAbs(_mm256_sub_ps(_mm256_mul_ps(two, l2), one)));
  }
  const __m256 cc = _mm256_mul_ps(span2, sat2);
  const __m256 in[3] = {r, g, b};
  // Most groups change every pixel.
  const bool every = changing == 0xFF;
  if (!Turns) {
    const __m256 k = _mm256_mul_ps(cc, p.perChroma);
    for (int i = 0; i < 3; ++i) {
      const __m256 out = _mm256_add_ps(l2, _mm256_mul_ps(_mm256_sub_ps(in[i], p.l), k));
      _mm256_storeu_ps(c[i] + x, every ? out : _mm256_blendv_ps(in[i], out, p.changes));
    }
    return;
  }
  const __m256 turned = _mm256_add_ps(p.h6, _mm256_mul_ps(six, wideHueChange(st, w, 0)));
  __m256 hp = _mm256_sub_ps(turned, _mm256_mul_ps(six, _mm256_floor_ps(_mm256_mul_ps(turned, _mm256_set1_ps(1.0f / 6)))));
  hp = _mm256_and_ps(hp, _mm256_and_ps(_mm256_cmp_ps(hp, zero, _CMP_GE_OQ), _mm256_cmp_ps(hp, six, _CMP_LT_OQ)));
  const __m256 within = _mm256_sub_ps(hp, _mm256_mul_ps(two, _mm256_floor_ps(_mm256_mul_ps(hp, half))));
  const __m256 xx = _mm256_mul_ps(cc, _mm256_sub_ps(one, wideAbs(_mm256_sub_ps(within, one))));
  const __m256 sector = _mm256_floor_ps(hp);
  __m256 s[6];
  for (int k = 0; k < 6; ++k) s[k] = _mm256_cmp_ps(sector, _mm256_set1_ps(float(k)), _CMP_EQ_OQ);
  // Per channel the sectors where it is c and where it is x (else 0).
  const __m256 isC[3] = {_mm256_or_ps(s[0], s[5]), _mm256_or_ps(s[1], s[2]), _mm256_or_ps(s[3], s[4])};
  const __m256 isX[3] = {_mm256_or_ps(s[1], s[4]), _mm256_or_ps(s[0], s[3]), _mm256_or_ps(s[2], s[5])};
  const __m256 m = _mm256_sub_ps(l2, _mm256_mul_ps(cc, half));
  for (int k = 0; k < 3; ++k) {
    const __m256 out = _mm256_add_ps(_mm256_or_ps(_mm256_and_ps(isC[k], cc), _mm256_and_ps(isX[k], xx)), m);
    _mm256_storeu_ps(c[k] + x, every ? out : _mm256_blendv_ps(in[k], out, p.changes));
  }
}

// wideHueCurves() over pixels 0 … n − 1 of rows c (n at most kChunk + 8):
// the words of the whole run gathered first, so that no pixel's arithmetic
// waits on its gather.
template <bool Turns, bool Lightens>
TREMVALO_WIDE void wideHueCurvesRow(const HueLanes& st, float* const* c, int n) {
  alignas(32) int words[kChunk + 8];
  for (int x = 0; x < n; x += 8) wideHueWords(st, c, x, words);
  for (int x = 0; x < n; x += 8) wideHueCurves<Turns, Lightens>(st, c, x, words);
}

// plainStep() over pixels 0 … n − 1 rounded up to eight: the channels'
// rows are that long, and the pixels past n are never stored.
TREMVALO_WIDE void wideStep(const Step& st, const Channels& ch, const float* const shade[2], int n) {
  if (st.kind == Step::Kind::mapped) return mappedStep(st, ch, n);
  if (st.kind == Step::Kind::lattice) return latticeStep(st, ch, (n + 7) & ~7);
  const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
  for (int r = 0; r < 2; ++r) {
    float* const* c = ch.c[r];
    switch (st.kind) {
      case Step::Kind::matrix: {
        __m256 m[3][4];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 4; ++j) m[i][j] = _mm256_set1_ps(st.m[i][j]);
        for (int x = 0; x < n; x += 8) {
          const __m256 in[3] = {_mm256_loadu_ps(c[0] + x), _mm256_loadu_ps(c[1] + x), _mm256_loadu_ps(c[2] + x)};
          for (int i = 0; i < 3; ++i)
            _mm256_storeu_ps(c[i] + x, _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[i][0], in[0]),
                                                                                 _mm256_mul_ps(m[i][1], in[1])),
                                                                   _mm256_mul_ps(m[i][2], in[2])),
                                                     m[i][3]));
        }
        break;
      }
      case Step::Kind::highlightsShadows:
        for (int x = 0; x < n; x += 8) {
          const __m256 in[3] = {_mm256_loadu_ps(c[0] + x), _mm256_loadu_ps(c[1] + x), _mm256_loadu_ps(c[2] + x)};
          const __m256 y = wideClamp01(wideLuma(in[0], in[1], in[2], 0.2126f, 0.7152f, 0.0722f));
          const __m256 h = _mm256_mul_ps(_mm256_set1_ps(st.a), wideSmoothstep(0.5f, 1, y));
          const __m256 sh = _mm256_mul_ps(_mm256_set1_ps(st.b), _mm256_sub_ps(one, wideSmoothstep(0, 0.5f, y)));
          const __m256 d = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(h, sh));
          const __m256 up = _mm256_cmp_ps(d, zero, _CMP_GT_OQ);
          for (int i = 0; i < 3; ++i)
            _mm256_storeu_ps(c[i] + x, _mm256_add_ps(in[i], _mm256_blendv_ps(_mm256_mul_ps(d, in[i]),
                                                                             _mm256_mul_ps(d, _mm256_sub_ps(one, in[i])), up)));
        }
        break;
      case Step::Kind::vignette: {
        const __m256 a = _mm256_set1_ps(st.a);
        for (int x = 0; x < n; x += 8) {
          const __m256 t = _mm256_loadu_ps(shade[r] + x);
          if (st.a < 0) {
            const __m256 k = _mm256_add_ps(one, _mm256_mul_ps(a, t));
            for (int i = 0; i < 3; ++i) _mm256_storeu_ps(c[i] + x, _mm256_mul_ps(_mm256_loadu_ps(c[i] + x), k));
          } else {
            for (int i = 0; i < 3; ++i) {
              const __m256 s = _mm256_loadu_ps(c[i] + x);
              _mm256_storeu_ps(c[i] + x, _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, s), a), t)));
            }
          }
        }
        break;
      }
      case Step::Kind::tones:
        for (int x = 0; x < n; x += 8)
          for (int i = 0; i < 3; ++i) {
            // toned()'s: MAXPS and MINPS answer their second operand when
            // the comparison fails, as its comparisons do.
            __m256 at = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(c[i] + x), _mm256_set1_ps(st.span.lo[i])),
                                      _mm256_set1_ps(st.span.scale[i]));
            at = _mm256_min_ps(_mm256_max_ps(at, zero), _mm256_set1_ps(float(kTableSteps)));
            const __m256i k = _mm256_cvttps_epi32(_mm256_add_ps(at, _mm256_set1_ps(0.5f)));
            _mm256_storeu_ps(c[i] + x, _mm256_i32gather_ps(st.tones.data() + i * kTableSize, k, 4));
          }
        break;
      case Step::Kind::vibrance:
        for (int x = 0; x < n; x += 8) wideVibrance(st.a, c, x);
        break;
      case Step::Kind::hueCurves: {
        const HueLanes lanes{reinterpret_cast<const int*>(st.hueWords.data()), {st.unit[0], st.unit[1], st.unit[2]}};
        if (st.unit[0] != 0)
          st.unit[2] != 0 ? wideHueCurvesRow<true, true>(lanes, c, n) : wideHueCurvesRow<true, false>(lanes, c, n);
        else
          st.unit[2] != 0 ? wideHueCurvesRow<false, true>(lanes, c, n) : wideHueCurvesRow<false, false>(lanes, c, n);
        break;
      }
      case Step::Kind::mapped:
      case Step::Kind::lattice:
        break;
    }
  }
}

TREMVALO_WIDE inline void wideStore(uint8_t* out, __m256 levels) {
  const __m256i q = _mm256_cvttps_epi32(levels);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
TREMVALO_WIDE inline void wideStore(uint16_t* out, __m256 levels) {
  const __m256i q = _mm256_cvttps_epi32(levels);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
}
// Lanes 0, 2, 4 and 6 into four samples.
TREMVALO_WIDE inline void wideStoreEven(uint8_t* out, __m256 levels) {
  const __m256i even =
      _mm256_permutevar8x32_epi32(_mm256_cvttps_epi32(levels), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(even), _mm256_castsi256_si128(even));
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(out, &word, sizeof word);
}
TREMVALO_WIDE inline void wideStoreEven(uint16_t* out, __m256 levels) {
  const __m256i even =
      _mm256_permutevar8x32_epi32(_mm256_cvttps_epi32(levels), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi32(_mm256_castsi256_si128(even), _mm256_castsi256_si128(even)));
}

// Lane 0 plus lane 1 (2 plus 3, …), then the other row's two, as the YUV
// store sums a block.
TREMVALO_WIDE inline __m256 wideBlockSums(__m256 a, __m256 b) {
  const __m256 s = _mm256_add_ps(a, _mm256_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256 t = _mm256_add_ps(s, b);
  return _mm256_add_ps(t, _mm256_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The luma of the two rows' eight pixels at x (of the chunk at `from`)
// stored, and the block sums of each channel (in even lanes).
template <class U>
TREMVALO_WIDE inline void wideLumaAndSums(const Rows& k, float* const in[2][3], U* const outLuma[2], int x, int from,
                                          __m256 sums[3]) {
  const __m256 oys = _mm256_set1_ps(k.out.ys), oyo = _mm256_set1_ps(k.out.yo);
  __m256 s[2][3];
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) s[r][c] = wideClamp01(_mm256_loadu_ps(in[r][c] + (x - from)));
    wideStore(outLuma[r] + x,
              _mm256_add_ps(_mm256_mul_ps(wideLuma(s[r][0], s[r][1], s[r][2], k.out.kr, k.out.kg, k.out.kb), oys), oyo));
  }
  for (int c = 0; c < 3; ++c) sums[c] = wideBlockSums(s[0][c], s[1][c]);
}

// The blocks' chroma from their sums (each lane a block).
TREMVALO_WIDE inline void wideBlockChroma(const Rows& k, const __m256 sums[3], __m256& cu, __m256& cv) {
  const __m256 quarter = _mm256_set1_ps(0.25f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(k.out.top);
  const __m256 co = _mm256_set1_ps(k.out.co);
  const __m256 mr = _mm256_mul_ps(sums[0], quarter), mg = _mm256_mul_ps(sums[1], quarter);
  const __m256 mb = _mm256_mul_ps(sums[2], quarter);
  const __m256 ym = wideLuma(mr, mg, mb, k.out.kr, k.out.kg, k.out.kb);
  cu = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(_mm256_set1_ps(k.out.cbs), _mm256_sub_ps(mb, ym))),
                                   zero),
                     top);
  cv = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(_mm256_set1_ps(k.out.crs), _mm256_sub_ps(mr, ym))),
                                   zero),
                     top);
}

// plainStore() of 4:2:0 eight pixels at a time (n − from ≥ 8, both even),
// sixteen while they last: the blocks of both eights' sums then share one
// vector of chroma arithmetic.
template <class U>
TREMVALO_WIDE void wideStorePair(const Rows& k, const Channels& ch, U* const outLuma[2], U* ou, U* ov, int from,
                                 int n) {
  float* const in[2][3] = {{ch.c[0][0], ch.c[0][1], ch.c[0][2]}, {ch.c[1][0], ch.c[1][1], ch.c[1][2]}};
  U* const luma[2] = {outLuma[0], outLuma[1]};
  U* const u = ou;
  U* const v = ov;
  int x = from;
  for (; x + 16 <= n; x += 16) {
    __m256 a[3], b[3], sums[3];
    wideLumaAndSums<U>(k, in, luma, x, from, a);
    wideLumaAndSums<U>(k, in, luma, x + 8, from, b);
    // Even lanes of both: blocks 0 … 3 of the first eight, then the second's.
    for (int c = 0; c < 3; ++c)
      sums[c] = _mm256_castpd_ps(_mm256_permute4x64_pd(
          _mm256_castps_pd(_mm256_shuffle_ps(a[c], b[c], _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    __m256 cu, cv;
    wideBlockChroma(k, sums, cu, cv);
    wideStore(u + x / 2, cu);
    wideStore(v + x / 2, cv);
  }
  // The last eight end at n.
  if (x < n && n - x < 8) x = n - 8;
  for (; x < n; x = from + nextEight(x - from, n - from)) {
    __m256 sums[3], cu, cv;
    wideLumaAndSums<U>(k, in, luma, x, from, sums);
    wideBlockChroma(k, sums, cu, cv);
    wideStoreEven(u + x / 2, cu);
    wideStoreEven(v + x / 2, cv);
  }
}

// plainStore() of 4:2:2 eight pixels at a time (n − from ≥ 8, both even).
template <class U>
TREMVALO_WIDE void wideStorePairs(const Rows& k, const Channels& ch, U* const outLuma[2], U* const ou[2],
                                  U* const ov[2], int lines, int from, int n) {
  const __m256 oys = _mm256_set1_ps(k.out.ys), oyo = _mm256_set1_ps(k.out.yo), half = _mm256_set1_ps(0.5f);
  const __m256 co = _mm256_set1_ps(k.out.co), cbs = _mm256_set1_ps(k.out.cbs), crs = _mm256_set1_ps(k.out.crs);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(k.out.top);
  for (int x = from; x < n; x = from + nextEight(x - from, n - from))
    for (int r = 0; r < lines; ++r) {
      __m256 s[3], m[3];
      for (int c = 0; c < 3; ++c) {
        s[c] = wideClamp01(_mm256_loadu_ps(ch.c[r][c] + (x - from)));
        // Lane 0 plus lane 1 (2 plus 3, …), as the YUV store sums a pair.
        m[c] = _mm256_mul_ps(_mm256_add_ps(s[c], _mm256_shuffle_ps(s[c], s[c], _MM_SHUFFLE(2, 3, 0, 1))), half);
      }
      wideStore(outLuma[r] + x,
                _mm256_add_ps(_mm256_mul_ps(wideLuma(s[0], s[1], s[2], k.out.kr, k.out.kg, k.out.kb), oys), oyo));
      const __m256 ym = wideLuma(m[0], m[1], m[2], k.out.kr, k.out.kg, k.out.kb);
      wideStoreEven(ou[r] + x / 2,
                    _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(cbs, _mm256_sub_ps(m[2], ym))), zero), top));
      wideStoreEven(ov[r] + x / 2,
                    _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(crs, _mm256_sub_ps(m[0], ym))), zero), top));
    }
}

// plainStoreFull() eight pixels at a time (n − from ≥ 8).
template <class U>
TREMVALO_WIDE void wideStoreFull(const Rows& k, const Channels& ch, U* const outLuma[2], U* const ou[2],
                                 U* const ov[2], int lines, int from, int n) {
  const __m256 oys = _mm256_set1_ps(k.out.ys), oyo = _mm256_set1_ps(k.out.yo);
  const __m256 co = _mm256_set1_ps(k.out.co), cbs = _mm256_set1_ps(k.out.cbs), crs = _mm256_set1_ps(k.out.crs);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(k.out.top);
  for (int x = from; x < n; x = from + nextEight(x - from, n - from))
    for (int r = 0; r < lines; ++r) {
      __m256 s[3];
      for (int c = 0; c < 3; ++c) s[c] = wideClamp01(_mm256_loadu_ps(ch.c[r][c] + (x - from)));
      const __m256 y = wideLuma(s[0], s[1], s[2], k.out.kr, k.out.kg, k.out.kb);
      wideStore(outLuma[r] + x, _mm256_add_ps(_mm256_mul_ps(y, oys), oyo));
      wideStore(ou[r] + x,
                _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(cbs, _mm256_sub_ps(s[2], y))), zero), top));
      wideStore(ov[r] + x,
                _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(crs, _mm256_sub_ps(s[0], y))), zero), top));
    }
}

// shadeRow() eight columns at a time where the shade is a square root.
TREMVALO_WIDE int wideShadeRow(const LevelGrade::Vignette& v, float down, float* t, int n) {
  if (v.power != 2) return 0;
  const __m256 d = _mm256_set1_ps(down), inner = _mm256_set1_ps(v.innerRaised);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(v.across.data() + x), d);
    const __m256 out = _mm256_cmp_ps(sum, inner, _CMP_GE_OQ);
    const __m256 shade = wideSmoothstep(v.inner, v.inner + v.width, _mm256_sqrt_ps(sum));
    _mm256_storeu_ps(t + x, _mm256_and_ps(out, shade));
  }
  return x;
}
#endif

// A band's rows: the channels of a chunk of a row pair and the vignette's
// shade of its two rows, kept by the thread.
struct BandRows {
  std::vector<float> channels, shade;
  Channels chunk() {
    Channels ch;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) ch.c[r][c] = channels.data() + size_t(r * 3 + c) * (kChunk + 8);
    return ch;
  }
};

// Chroma as `C` says in the source and the picture alike.
template <Chroma C, class T, class U>
void runAs(const Rows& k, const LevelGrade::Vignette* vignette, const VideoFrame& source, EncoderPicture& out) {
  const int w = source.width, h = source.height, pairs = (h + 1) / 2;
  parallelRows(pairs, [&](int p0, int p1) {
    thread_local BandRows kept;
    // Lanes past a chunk's end are graded too and never stored: zeros
    // there, not whatever the memory held.
    if (kept.channels.size() < size_t(6) * (kChunk + 8)) kept.channels.assign(size_t(6) * (kChunk + 8), 0.0f);
    kept.shade.resize(size_t(2) * (size_t(w) + 8));
#if defined(__x86_64__)
    const bool wide = useWide() && w >= 8;
#else
    const bool wide = false;
#endif
    for (int p = p0; p < p1; ++p) {
      const int y = 2 * p;
      // The last row of an odd picture alone (only with chroma at full
      // resolution); the steps still grade two, the second never stored.
      const int lines = std::min(2, h - y);
      const int y1 = y + lines - 1;
      const T* luma[2] = {source.planeRow<T>(0, y), source.planeRow<T>(0, y1)};
      U* outLuma[2] = {reinterpret_cast<U*>(out.planes[0] + out.strides[0] * y),
                       reinterpret_cast<U*>(out.planes[0] + out.strides[0] * y1)};
      const int c0 = C == Chroma::blocks ? p : y, c1 = C == Chroma::blocks ? p : y1;
      const T* cu[2] = {source.planeRow<T>(1, c0), source.planeRow<T>(1, c1)};
      const T* cv[2] = {source.planeRow<T>(2, c0), source.planeRow<T>(2, c1)};
      U* ou[2] = {reinterpret_cast<U*>(out.planes[1] + out.strides[1] * c0),
                  reinterpret_cast<U*>(out.planes[1] + out.strides[1] * c1)};
      U* ov[2] = {reinterpret_cast<U*>(out.planes[2] + out.strides[2] * c0),
                  reinterpret_cast<U*>(out.planes[2] + out.strides[2] * c1)};
      const float* shade[2] = {nullptr, nullptr};
      if (vignette)
        for (int r = 0; r < 2; ++r) {
          float* t = kept.shade.data() + size_t(r) * (size_t(w) + 8);
          const float down = vignette->down(r ? y1 : y);
          int done = 0;
#if defined(__x86_64__)
          if (wide) done = wideShadeRow(*vignette, down, t, w);
#endif
          shadeRow(*vignette, down, t, done, w);
          std::fill(t + w, t + w + 8, 0.0f);
          shade[r] = t;
        }
      // Chunks of whole blocks; the last at least eight pixels long where
      // the row is (it then starts a little earlier).
      for (int x0 = 0; x0 < w; x0 += kChunk) {
        const int x1 = std::min(w, x0 + kChunk);
        const int from = wide ? std::max(0, std::min(x0, x1 - 8)) : x0;
        const Channels ch = kept.chunk();
        const float* chunkShade[2] = {shade[0] ? shade[0] + from : nullptr, shade[1] ? shade[1] + from : nullptr};
#if defined(__x86_64__)
        if (wide) {
          wideConvert<C, T>(k, luma, cu, cv, ch, lines, from, x1);
          for (const Step& st : *k.steps) wideStep(st, ch, chunkShade, x1 - from);
          if (C == Chroma::full)
            wideStoreFull<U>(k, ch, outLuma, ou, ov, lines, from, x1);
          else if (C == Chroma::pairs)
            wideStorePairs<U>(k, ch, outLuma, ou, ov, lines, from, x1);
          else
            wideStorePair<U>(k, ch, outLuma, ou[0], ov[0], from, x1);
          continue;
        }
#endif
        plainConvert<C, T>(k, luma, cu, cv, ch, lines, from, x1);
        for (const Step& st : *k.steps) plainStep(st, ch, chunkShade, 0, x1 - from);
        if (C == Chroma::full)
          plainStoreFull<U>(k, ch, outLuma, ou, ov, lines, from, x1);
        else
          plainStore<U>(k, ch, outLuma, ou, ov, C == Chroma::pairs ? 1 : 2, lines, from, x1);
      }
    }
  }, 4);
}

template <Chroma C>
void runFor(const Rows& k, const LevelGrade::Vignette* vignette, const VideoFrame& source, EncoderPicture& out) {
  const bool deepIn = source.yuv->bitDepth > 8, deepOut = out.layout.bitDepth > 8;
  if (deepIn && deepOut)
    runAs<C, uint16_t, uint16_t>(k, vignette, source, out);
  else if (deepIn)
    runAs<C, uint16_t, uint8_t>(k, vignette, source, out);
  else if (deepOut)
    runAs<C, uint8_t, uint16_t>(k, vignette, source, out);
  else
    runAs<C, uint8_t, uint8_t>(k, vignette, source, out);
}

}  // namespace

float LevelGrade::Vignette::down(int y) const {
  const double v = std::fabs((y + 0.5 - cy) / ay);
  return static_cast<float>(power == 2 ? v * v : std::pow(v, power));
}

namespace {

// An effect that depends on no place: the straight pixels s[0 … n − 1]
// mapped in place by its own arithmetic (for a table), or its own step.
struct Member {
  std::function<void(Px*, int)> map;
  bool perChannel = true;    // each channel from itself alone
  bool affine = false;       // folds into a matrix
  bool curve = false;        // curves, wheels: tabled, first or after a mix
  // Vibrance and hue curves mix channels otherwise: their arithmetic in
  // lanes, with no table of colours (hue curves are steep next to the
  // greys).
  std::optional<Step> own;
};
enum class Fit { member, nothing, refused, other };

template <class F>
std::function<void(Px*, int)> eachPixel(F f) {
  return [f](Px* s, int n) {
    for (int i = 0; i < n; ++i) f(s[i]);
  };
}

// The hue curves' table packed at kHueSteps hues, each change in codes of
// its largest size over the codes on one side of 0 (0 is a code).
Step hueCurvesStep(const CurveTable& table) {
  Step s{Step::Kind::hueCurves};
  std::vector<std::array<float, 3>> at(kHueSteps);
  float most[3] = {0, 0, 0};
  for (int i = 0; i < kHueSteps; ++i) {
    HueCurveKernel::sample(table, (float(i) + 0.5f) / kHueSteps, at[size_t(i)].data());
    for (int c = 0; c < 3; ++c) {
      // A broken curve's non-finite change reads as none.
      float& v = at[size_t(i)][c];
      v = std::isfinite(v) ? v : 0.0f;
      most[c] = std::max(most[c], std::fabs(v));
    }
  }
  // Below a millionth a curve changes no level.
  for (int c = 0; c < 3; ++c) s.unit[c] = most[c] > 1e-6f ? most[c] / float(kHueZero[c] - 1) : 0.0f;
  s.hueWords.resize(kHueSteps);
  for (int i = 0; i < kHueSteps; ++i) {
    uint32_t w = 0;
    for (int c = 0; c < 3; ++c) {
      const long q = s.unit[c] > 0 ? std::lround(at[size_t(i)][c] / s.unit[c]) : 0;
      w |= uint32_t(std::clamp(q, long(1 - kHueZero[c]), long(kHueZero[c] - 1)) + kHueZero[c]) << kHueShift[c];
    }
    s.hueWords[size_t(i)] = w;
  }
  return s;
}

// `e` as a member, or that it changes nothing, that the pass cannot read
// it, or that it is another kind of effect.
Fit memberOf(const ResolvedEffect& e, Member& m) {
  const std::string& id = e.descriptor->id;
  const ResolvedEffectParams& p = e.params;
  if (id == "color.exposure") {
    const float ev = f(p, "ev");
    const kernels::ExposureCurve curve(std::exp2(ev));
    m.map = [curve](Px* s, int n) { curve.map(s, n); };
  } else if (id == "color.contrast") {
    const float amount = f(p, "amount");
    m.affine = true;
    m.map = eachPixel([amount](Px& s) { s = ColorFilters::contrasted(s, amount); });
  } else if (id == "color.saturation") {
    const float amount = f(p, "amount");
    m.affine = true, m.perChannel = false;
    m.map = eachPixel([amount](Px& s) { s = ColorFilters::saturated(s, amount); });
  } else if (id == "color.temperature") {
    const ColorFilters::Gains g = ColorFilters::temperatureGains(p.value("temperature"), p.value("tint"));
    const Px gains{g.r, g.g, g.b, 1};
    m.affine = true;
    m.map = eachPixel([gains](Px& s) { s *= gains; });
  } else if (id == "color.blacksWhites") {
    if (!present(Kernel::levels)) return Fit::nothing;
    const float lo = f(p, "blacks") * 0.25f, hi = 1 + f(p, "whites") * 0.25f;
    m.affine = true;
    m.map = eachPixel([lo, hi](Px& s) {
      for (int c = 0; c < 3; ++c) s[c] = lo + s[c] * (hi - lo);
    });
  } else if (id == "color.vibrance") {
    const float amount = f(p, "amount");
    if (amount == 0) return Fit::nothing;
    m.perChannel = false;
    m.own.emplace(Step::Kind::vibrance);
    m.own->a = amount;
  } else if (id == "color.wheels") {
    if (!present(Kernel::wheels) || ColorWheels::isNeutral(p)) return Fit::nothing;
    const ColorWheels::Coefficients k = ColorWheels::coefficients(p);
    m.curve = true;
    m.map = eachPixel([k](Px& s) { ColorWheels::apply(k, &s[0]); });
  } else if (id == "color.curves" || id == "color.hueCurves") {
    if (!e.prepared) return Fit::refused;
    if (prepared::changesNothing(*e.prepared)) return Fit::nothing;
    m.curve = true;
    if (const GradeCurveKernel::Tables* t = prepared::curvesOf(*e.prepared)) {
      m.map = eachPixel([t](Px& s) { GradeCurveKernel::map(*t, &s[0]); });
    } else if (const CurveTable* h = prepared::hueCurvesOf(*e.prepared)) {
      m.perChannel = false, m.curve = false;
      m.own = hueCurvesStep(*h);
    } else {
      return Fit::refused;
    }
  } else {
    return Fit::other;
  }
  return Fit::member;
}

// Where each channel can lie: bounds of what a grade's steps make of
// values in 0 … 1.
struct Range {
  float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  void hull(int c, float v) { lo[c] = std::min(lo[c], v), hi[c] = std::max(hi[c], v); }
  bool finite() const {
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(lo[c]) || !std::isfinite(hi[c])) return false;
    return true;
  }
};

// Where vibrance or hue curves take channels lying in `r`. Vibrance is
// l + (c − l) · k with l the luma (its weights positive) and k within 1
// and 1 + amount (at least 0); hue curves leave a pixel or make one of
// lightness and saturation in 0 … 1, which lies in 0 … 1.
Range ownStepRange(const Step& st, const Range& r) {
  Range out = r;
  if (st.kind == Step::Kind::hueCurves) {
    for (int c = 0; c < 3; ++c) out.hull(c, 0), out.hull(c, 1);
    return out;
  }
  const float k0 = std::max(std::min(1.0f, 1 + st.a), 0.0f), k1 = std::max(1.0f, 1 + st.a);
  const float l0 = luma709(r.lo[0], r.lo[1], r.lo[2]), l1 = luma709(r.hi[0], r.hi[1], r.hi[2]);
  for (int c = 0; c < 3; ++c) {
    const float d0 = r.lo[c] - l1, d1 = r.hi[c] - l0;
    out.lo[c] = l0 + std::min({d0 * k0, d0 * k1, d1 * k0, d1 * k1});
    out.hi[c] = l1 + std::max({d0 * k0, d0 * k1, d1 * k0, d1 * k1});
  }
  return out;
}

// Where the channels lie after `table` (or the converted 0 … 1) and the
// steps. Bilinear steps (highlights and shadows, the vignette) take their
// extremes at the corners of their inputs' ranges; an exposure after a mix
// is monotone in each channel.
Range rangeAfter(const std::vector<float>& table, const std::vector<Step>& steps) {
  Range r;
  if (!table.empty())
    for (int c = 0; c < 3; ++c) {
      const auto [lo, hi] = std::minmax_element(table.begin() + c * kTableSize, table.begin() + (c + 1) * kTableSize);
      r.lo[c] = *lo, r.hi[c] = *hi;
    }
  for (const Step& st : steps) {
    Range out;
    switch (st.kind) {
      case Step::Kind::matrix:
        for (int c = 0; c < 3; ++c) {
          out.lo[c] = out.hi[c] = st.m[c][3];
          for (int j = 0; j < 3; ++j) {
            const float a = st.m[c][j] * r.lo[j], b = st.m[c][j] * r.hi[j];
            out.lo[c] += std::min(a, b), out.hi[c] += std::max(a, b);
          }
        }
        break;
      case Step::Kind::highlightsShadows: {
        const float dlo = 0.5f * (std::min(st.a, 0.0f) + std::min(st.b, 0.0f));
        const float dhi = 0.5f * (std::max(st.a, 0.0f) + std::max(st.b, 0.0f));
        for (int c = 0; c < 3; ++c) {
          out.lo[c] = INFINITY, out.hi[c] = -INFINITY;
          for (const float v : {r.lo[c], r.hi[c]})
            for (const float d : {dlo, 0.0f, dhi}) out.hull(c, d > 0 ? v + d * (1 - v) : v + d * v);
        }
        break;
      }
      case Step::Kind::vignette:
        for (int c = 0; c < 3; ++c) {
          out.lo[c] = INFINITY, out.hi[c] = -INFINITY;
          for (const float v : {r.lo[c], r.hi[c]})
            for (const float t : {0.0f, 1.0f}) out.hull(c, st.a < 0 ? v * (1 + st.a * t) : v + (1 - v) * st.a * t);
        }
        break;
      case Step::Kind::mapped: {
        static const WorkingImage nowhere;
        Px ends[2] = {Px{r.lo[0], r.lo[1], r.lo[2], 1}, Px{r.hi[0], r.hi[1], r.hi[2], 1}};
        st.map->mapRow(ends, 2, 0, 0, nowhere, PixelRect{});
        for (int c = 0; c < 3; ++c) out.lo[c] = std::min(ends[0][c], ends[1][c]), out.hi[c] = std::max(ends[0][c], ends[1][c]);
        break;
      }
      case Step::Kind::tones:
        for (int c = 0; c < 3; ++c) {
          const auto [lo, hi] = std::minmax_element(st.tones.begin() + c * kTableSize,
                                                    st.tones.begin() + (c + 1) * kTableSize);
          out.lo[c] = *lo, out.hi[c] = *hi;
        }
        break;
      case Step::Kind::vibrance:
      case Step::Kind::hueCurves:
        out = ownStepRange(st, r);
        break;
      case Step::Kind::lattice: {
        // A mix of the table's values and the input.
        for (int c = 0; c < 3; ++c) {
          out.lo[c] = std::min(st.packed->lo[c], r.lo[c]);
          out.hi[c] = std::max(st.packed->hi(c), r.hi[c]);
        }
        break;
      }
    }
    r = out;
  }
  return r;
}

// The run's effects (each channel from itself alone) one after another
// over kTableSize steps of each channel's range: one table a channel.
std::optional<Step> tonesOf(const std::vector<Member>& run, const Range& range) {
  if (!range.finite()) return std::nullopt;
  Step st{Step::Kind::tones};
  double lo[3], step[3];
  for (int c = 0; c < 3; ++c) {
    // A channel that takes one value still has steps to lie between.
    const double span = std::max(double(range.hi[c]) - range.lo[c], 1e-6);
    lo[c] = range.lo[c], step[c] = span / kTableSteps;
    st.span.lo[c] = range.lo[c];
    st.span.scale[c] = static_cast<float>(kTableSteps / span);
  }
  std::vector<Px> nodes(kTableSize);
  for (int i = 0; i < kTableSize; ++i)
    nodes[size_t(i)] = Px{static_cast<float>(lo[0] + step[0] * i), static_cast<float>(lo[1] + step[1] * i),
                          static_cast<float>(lo[2] + step[2] * i), 1};
  for (const Member& m : run) m.map(nodes.data(), kTableSize);
  st.tones.resize(size_t(3) * kTableSize);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kTableSize; ++i) st.tones[size_t(c * kTableSize + i)] = nodes[size_t(i)][c];
  return st;
}

}  // namespace

std::optional<LevelGrade> LevelGrade::make(std::span<const ResolvedEffect> effects, const PixelRect& extent,
                                           int width) {
  LevelGrade g;
  for (const ResolvedEffect& e : effects)
    if (!e.descriptor) return std::nullopt;
  // The effects before the first that mixes channels, each channel from
  // itself alone: tabled together, each node through the effects' own
  // arithmetic, where one of them is more than a matrix (exposure, curves,
  // wheels).
  size_t lead = 0;
  std::vector<Member> leading;
  bool worthATable = false;
  for (; lead < effects.size(); ++lead) {
    Member m;
    const Fit fit = memberOf(effects[lead], m);
    if (fit == Fit::nothing) continue;
    if (fit != Fit::member || !m.perChannel) break;
    worthATable = worthATable || !m.affine;
    leading.push_back(std::move(m));
  }
  if (!worthATable) lead = 0;
  if (lead > 0) {
    std::vector<Px> nodes(kTableSize);
    for (int i = 0; i <= kTableSteps; ++i) {
      const float v = static_cast<float>(i) / kTableSteps;
      nodes[size_t(i)] = Px{v, v, v, 1};
    }
    for (const Member& m : leading) m.map(nodes.data(), kTableSize);
    g.table_.resize(size_t(3) * kTableSize);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kTableSize; ++i) g.table_[size_t(c * kTableSize + i)] = nodes[size_t(i)][c];
  }
  // The rest: runs of affine effects folded into one matrix each; a run
  // from curves or wheels through the effects after them that keep each
  // channel to itself, one table a channel over the range they take.
  std::optional<Affine> run;
  auto endRun = [&] {
    if (run) g.steps_.push_back(matrixStep(*run));
    run.reset();
  };
  for (size_t e = lead; e < effects.size(); ++e) {
    const ResolvedEffect& r = effects[e];
    const std::string& id = r.descriptor->id;
    Member m;
    const Fit fit = memberOf(r, m);
    if (fit == Fit::refused) return std::nullopt;
    if (fit == Fit::nothing) continue;
    if (fit == Fit::member && m.own) {
      endRun();
      g.steps_.push_back(std::move(*m.own));
      continue;
    }
    if (fit == Fit::member && m.curve) {
      endRun();
      std::vector<Member> members{std::move(m)};
      size_t end = e + 1;
      for (; end < effects.size(); ++end) {
        Member next;
        const Fit more = memberOf(effects[end], next);
        if (more == Fit::refused) return std::nullopt;
        if (more == Fit::nothing) continue;
        if (more != Fit::member || !next.perChannel) break;
        members.push_back(std::move(next));
      }
      std::optional<Step> st = tonesOf(members, rangeAfter(g.table_, g.steps_));
      if (!st) return std::nullopt;
      g.steps_.push_back(std::move(*st));
      e = end - 1;
      continue;
    }
    Affine next = run.value_or(Affine{});
    if (foldInto(next, r, false)) {
      run = next;
      continue;
    }
    endRun();
    if (id == "color.highlightsShadows") {
      if (!present(Kernel::highlightsShadows)) continue;
      Step s{Step::Kind::highlightsShadows};
      s.a = f(r.params, "highlights");
      s.b = f(r.params, "shadows");
      g.steps_.push_back(s);
    } else if (id == "stylize.vignette") {
      if (!present(Kernel::vignette) || !(extent.width > 0) || !(extent.height > 0)) continue;
      // One frame a pass (a second vignette with its own is rare).
      if (g.vignette_) return std::nullopt;
      const VignetteKernel::Frame frame(extent, r.params.value("amount"), r.params.value("midpoint"),
                                        r.params.value("roundness"), r.params.value("feather"));
      Vignette v;
      v.cy = frame.cy, v.ay = frame.ay, v.power = frame.power;
      v.innerRaised = static_cast<float>(frame.innerRaised), v.inner = frame.inner, v.width = frame.width;
      v.across.resize(size_t(std::max(width, 0)) + 8);
      for (size_t x = 0; x < v.across.size(); ++x) v.across[x] = static_cast<float>(frame.across(int(x), 0));
      g.vignette_ = std::move(v);
      Step s{Step::Kind::vignette};
      s.a = frame.a;
      g.steps_.push_back(s);
    } else if (id == "color.lut" && r.prepared) {
      // The table packed, read as its kernel reads its floats.
      if (prepared::changesNothing(*r.prepared)) continue;
      const std::optional<prepared::LutLook> look = prepared::lutOf(*r.prepared);
      if (!look) return std::nullopt;
      Step s{Step::Kind::lattice};
      s.packed = LUTTetraKernel::packed(look->table);
      if (!s.packed) return std::nullopt;
      s.a = look->intensity;
      for (int c = 0; c < 3; ++c) s.span.scale[c] = static_cast<float>(look->table->dimension - 1);
      g.steps_.push_back(std::move(s));
    } else if (id == "color.exposure" && r.prepared && r.prepared->mapsStraight()) {
      Step s{Step::Kind::mapped};
      s.map = r.prepared;
      g.steps_.push_back(std::move(s));
    } else {
      return std::nullopt;
    }
  }
  endRun();
  return g;
}

bool LevelGrade::takes(const YuvLayout& source, const YuvLayout& out) {
  auto fits = [](const YuvLayout& l) {
    return !l.hasAlpha && l.chromaShiftY <= l.chromaShiftX && l.chromaShiftX <= 1 && l.bitDepth >= 8 &&
           l.bitDepth <= 10;
  };
  return fits(source) && fits(out) && source.chromaShiftX == out.chromaShiftX &&
         source.chromaShiftY == out.chromaShiftY;
}

void LevelGrade::run(const VideoFrame& source, EncoderPicture& out) const {
  const Rows k{table_.empty() ? nullptr : table_.data(), &steps_, FrameRows(source, source.alpha).coefficients(),
               rgbToYuv(out.layout)};
  const Vignette* vignette = vignette_ ? &*vignette_ : nullptr;
  if (source.yuv->chromaShiftX == 0)
    runFor<Chroma::full>(k, vignette, source, out);
  else if (source.yuv->chromaShiftY == 0)
    runFor<Chroma::pairs>(k, vignette, source, out);
  else
    runFor<Chroma::blocks>(k, vignette, source, out);
}

}  // namespace tremvalo
