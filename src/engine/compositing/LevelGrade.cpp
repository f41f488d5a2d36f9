// The pointwise grade straight over levels (LevelGrade.h): a plain loop a
// block at a time and an AVX2 one eight pixels at a time, with the same
// products and sums in the same order (built without contraction), so the
// same levels.
#include "engine/compositing/LevelGrade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/compositing/FrameRows.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"
#include "engine/compositing/kernels/ColorFilters.h"
#include "engine/compositing/kernels/ColorKernels.h"
#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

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

float f(const ResolvedEffectParams& p, std::string_view key) { return static_cast<float>(p.value(key)); }
bool present(Kernel k) { return KernelRegistry::shared().isAvailable(k); }

// A tone effect that maps each channel by itself, as an affine step where
// it is one (exposure is not: it goes through its transfer), or none.
std::optional<Step> perChannel(const ResolvedEffect& e) {
  const std::string& id = e.descriptor->id;
  const ResolvedEffectParams& p = e.params;
  Step s{Step::Kind::affine};
  if (id == "color.contrast") {
    s.kind = Step::Kind::contrast;
    s.a = f(p, "amount");
    return s;
  }
  if (id == "color.temperature") {
    const ColorFilters::Gains g = ColorFilters::temperatureGains(p.value("temperature"), p.value("tint"));
    s.scale[0] = g.r, s.scale[1] = g.g, s.scale[2] = g.b;
    return s;
  }
  if (id == "color.blacksWhites") {
    const float blacks = f(p, "blacks"), whites = f(p, "whites");
    const float lo = blacks * 0.25f, hi = 1 + whites * 0.25f;
    if (!present(Kernel::levels)) return Step{Step::Kind::affine};
    for (int c = 0; c < 3; ++c) s.scale[c] = hi - lo, s.offset[c] = lo;
    return s;
  }
  return std::nullopt;
}

// One channel through a per-channel step, in the kernels' own order:
// contrast as ColorFilters::contrasted(), levels as LevelsKernel.
inline float perChannel(const Step& s, int c, float v) {
  if (s.kind == Step::Kind::contrast) return (v - 0.5f) * s.a + 0.5f;
  return s.offset[c] + v * s.scale[c];
}

inline float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Plain steps on one pixel; `t` is the vignette's shade there.
inline void applySteps(const std::vector<Step>& steps, float* s, float t) {
  for (const Step& st : steps) {
    switch (st.kind) {
      case Step::Kind::contrast:
      case Step::Kind::affine:
        for (int c = 0; c < 3; ++c) s[c] = perChannel(st, c, s[c]);
        break;
      case Step::Kind::saturation: {
        const float l = luma(s[0], s[1], s[2]);
        for (int c = 0; c < 3; ++c) s[c] = l + (s[c] - l) * st.a;
        break;
      }
      case Step::Kind::highlightsShadows: {
        const float y = kernels::clamp01(luma(s[0], s[1], s[2]));
        const float d =
            0.5f * (st.a * kernels::smoothstepf(0.5f, 1, y) + st.b * (1 - kernels::smoothstepf(0, 0.5f, y)));
        for (int c = 0; c < 3; ++c) s[c] += d > 0 ? d * (1 - s[c]) : d * s[c];
        break;
      }
      case Step::Kind::vignette:
        for (int c = 0; c < 3; ++c) s[c] = st.a < 0 ? s[c] * (1 + st.a * t) : s[c] + (1 - s[c]) * st.a * t;
        break;
    }
  }
}

inline float tabled(const float* t, float v) { return t[static_cast<int>(v * float(kTableSteps) + 0.5f)]; }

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

// What a band needs of the picture and the source.
struct Rows {
  const float* table;  // R, G, B tables, or null
  const std::vector<Step>* steps;
  FrameRows::Coefficients in;
  RgbToYuv out;
};

inline float clamp01(float v) { return kernels::clamp01(v); }

template <class T, class U>
void plainBlocks(const Rows& k, const T* const luma[2], const T* cu, const T* cv, const float* const shade[2],
                 U* const outLuma[2], U* ou, U* ov, int from, int to) {
  for (int x = from; x < to; x += 2) {
    const float u = (float(cu[x / 2]) + k.in.cb) * k.in.cs, v = (float(cv[x / 2]) + k.in.cb) * k.in.cs;
    float sum[3] = {0, 0, 0};
    for (int r = 0; r < 2; ++r)
      for (int i = x; i < x + 2; ++i) {
        const float yy = (float(luma[r][i]) + k.in.yb) * k.in.ys;
        float s[3] = {clamp01(yy + k.in.rv * v), clamp01((yy + k.in.gu * u) + k.in.gv * v),
                      clamp01(yy + k.in.bu * u)};
        if (k.table)
          for (int c = 0; c < 3; ++c) s[c] = tabled(k.table + c * kTableSize, s[c]);
        applySteps(*k.steps, s, shade[r] ? shade[r][i] : 0.0f);
        for (float& c : s) c = clamp01(c);
        outLuma[r][i] = static_cast<U>((k.out.kr * s[0] + k.out.kg * s[1] + k.out.kb * s[2]) * k.out.ys + k.out.yo);
        for (int c = 0; c < 3; ++c) sum[c] += s[c];
      }
    float mean[3];
    for (int c = 0; c < 3; ++c) mean[c] = sum[c] * 0.25f;
    const float ym = k.out.kr * mean[0] + k.out.kg * mean[1] + k.out.kb * mean[2];
    ou[x / 2] = static_cast<U>(std::clamp(k.out.co + k.out.cbs * (mean[2] - ym), 0.0f, k.out.top));
    ov[x / 2] = static_cast<U>(std::clamp(k.out.co + k.out.crs * (mean[0] - ym), 0.0f, k.out.top));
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

TREMVALO_WIDE inline __m256 wideTabled(const float* t, __m256 v) {
  const __m256 at = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(float(kTableSteps))), _mm256_set1_ps(0.5f));
  return _mm256_i32gather_ps(t, _mm256_cvttps_epi32(at), 4);
}

TREMVALO_WIDE inline __m256 wideLuma(__m256 r, __m256 g, __m256 b, float kr, float kg, float kb) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kr), r), _mm256_mul_ps(_mm256_set1_ps(kg), g)),
                       _mm256_mul_ps(_mm256_set1_ps(kb), b));
}

TREMVALO_WIDE inline __m256 wideSmoothstep(float e0, float e1, __m256 x) {
  const __m256 t = wideClamp01(_mm256_div_ps(_mm256_sub_ps(x, _mm256_set1_ps(e0)), _mm256_set1_ps(e1 - e0)));
  return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), t)));
}

TREMVALO_WIDE inline void wideSteps(const std::vector<Step>& steps, __m256* s, __m256 t) {
  const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
  for (const Step& st : steps) {
    switch (st.kind) {
      case Step::Kind::contrast:
        for (int c = 0; c < 3; ++c)
          s[c] = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(s[c], _mm256_set1_ps(0.5f)), _mm256_set1_ps(st.a)),
                               _mm256_set1_ps(0.5f));
        break;
      case Step::Kind::affine:
        for (int c = 0; c < 3; ++c)
          s[c] = _mm256_add_ps(_mm256_set1_ps(st.offset[c]), _mm256_mul_ps(s[c], _mm256_set1_ps(st.scale[c])));
        break;
      case Step::Kind::saturation: {
        const __m256 l = wideLuma(s[0], s[1], s[2], 0.2126f, 0.7152f, 0.0722f);
        for (int c = 0; c < 3; ++c) s[c] = _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(s[c], l), _mm256_set1_ps(st.a)));
        break;
      }
      case Step::Kind::highlightsShadows: {
        const __m256 y = wideClamp01(wideLuma(s[0], s[1], s[2], 0.2126f, 0.7152f, 0.0722f));
        const __m256 h = _mm256_mul_ps(_mm256_set1_ps(st.a), wideSmoothstep(0.5f, 1, y));
        const __m256 sh = _mm256_mul_ps(_mm256_set1_ps(st.b), _mm256_sub_ps(one, wideSmoothstep(0, 0.5f, y)));
        const __m256 d = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(h, sh));
        const __m256 up = _mm256_cmp_ps(d, zero, _CMP_GT_OQ);
        for (int c = 0; c < 3; ++c)
          s[c] = _mm256_add_ps(s[c], _mm256_blendv_ps(_mm256_mul_ps(d, s[c]), _mm256_mul_ps(d, _mm256_sub_ps(one, s[c])), up));
        break;
      }
      case Step::Kind::vignette: {
        const __m256 a = _mm256_set1_ps(st.a);
        for (int c = 0; c < 3; ++c)
          s[c] = st.a < 0 ? _mm256_mul_ps(s[c], _mm256_add_ps(one, _mm256_mul_ps(a, t)))
                          : _mm256_add_ps(s[c], _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, s[c]), a), t));
        break;
      }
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

// plainBlocks() eight columns at a time from `from` (n − from ≥ 8, n even);
// the last eight end at n, over some done already, which come out the
// same.
template <class T, class U>
TREMVALO_WIDE void wideBlocks(const Rows& k, const T* const luma[2], const T* cu, const T* cv,
                              const float* const shade[2], U* const outLuma[2], U* ou, U* ov, int n) {
  const __m256 yb = _mm256_set1_ps(k.in.yb), ys = _mm256_set1_ps(k.in.ys), cb = _mm256_set1_ps(k.in.cb);
  const __m256 cs = _mm256_set1_ps(k.in.cs), rv = _mm256_set1_ps(k.in.rv), gu = _mm256_set1_ps(k.in.gu);
  const __m256 gv = _mm256_set1_ps(k.in.gv), bu = _mm256_set1_ps(k.in.bu);
  const __m256 oys = _mm256_set1_ps(k.out.ys), oyo = _mm256_set1_ps(k.out.yo), quarter = _mm256_set1_ps(0.25f);
  const __m256 co = _mm256_set1_ps(k.out.co), cbs = _mm256_set1_ps(k.out.cbs), crs = _mm256_set1_ps(k.out.crs);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(k.out.top);
  for (int x = 0; x < n; x = nextEight(x, n)) {
    const __m256 u = _mm256_mul_ps(_mm256_add_ps(wideChromaPairs(cu + x / 2), cb), cs);
    const __m256 v = _mm256_mul_ps(_mm256_add_ps(wideChromaPairs(cv + x / 2), cb), cs);
    __m256 s[2][3];
    for (int r = 0; r < 2; ++r) {
      const __m256 yy = _mm256_mul_ps(_mm256_add_ps(wideSamples(luma[r] + x), yb), ys);
      s[r][0] = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(rv, v)));
      s[r][1] = wideClamp01(_mm256_add_ps(_mm256_add_ps(yy, _mm256_mul_ps(gu, u)), _mm256_mul_ps(gv, v)));
      s[r][2] = wideClamp01(_mm256_add_ps(yy, _mm256_mul_ps(bu, u)));
      if (k.table)
        for (int c = 0; c < 3; ++c) s[r][c] = wideTabled(k.table + c * kTableSize, s[r][c]);
      wideSteps(*k.steps, s[r], shade[r] ? _mm256_loadu_ps(shade[r] + x) : zero);
      for (int c = 0; c < 3; ++c) s[r][c] = wideClamp01(s[r][c]);
      wideStore(outLuma[r] + x,
                _mm256_add_ps(_mm256_mul_ps(wideLuma(s[r][0], s[r][1], s[r][2], k.out.kr, k.out.kg, k.out.kb), oys),
                              oyo));
    }
    const __m256 mr = _mm256_mul_ps(wideBlockSums(s[0][0], s[1][0]), quarter);
    const __m256 mg = _mm256_mul_ps(wideBlockSums(s[0][1], s[1][1]), quarter);
    const __m256 mb = _mm256_mul_ps(wideBlockSums(s[0][2], s[1][2]), quarter);
    const __m256 ym = wideLuma(mr, mg, mb, k.out.kr, k.out.kg, k.out.kb);
    wideStoreEven(ou + x / 2, _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(cbs, _mm256_sub_ps(mb, ym))), zero), top));
    wideStoreEven(ov + x / 2, _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(crs, _mm256_sub_ps(mr, ym))), zero), top));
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

template <class T, class U>
void runAs(const Rows& k, const LevelGrade::Vignette* vignette, const VideoFrame& source,
           EncoderPicture& out) {
  const int w = source.width, pairs = source.height / 2;
  parallelRows(pairs, [&](int p0, int p1) {
    thread_local std::vector<float> shadeRows[2];
    for (int p = p0; p < p1; ++p) {
      const int y = 2 * p;
      const T* luma[2] = {source.planeRow<T>(0, y), source.planeRow<T>(0, y + 1)};
      U* outLuma[2] = {reinterpret_cast<U*>(out.planes[0] + out.strides[0] * y),
                       reinterpret_cast<U*>(out.planes[0] + out.strides[0] * (y + 1))};
      U* ou = reinterpret_cast<U*>(out.planes[1] + out.strides[1] * p);
      U* ov = reinterpret_cast<U*>(out.planes[2] + out.strides[2] * p);
      const float* shade[2] = {nullptr, nullptr};
      if (vignette)
        for (int r = 0; r < 2; ++r) {
          std::vector<float>& t = shadeRows[r];
          t.resize(size_t(w));
          const float down = vignette->down(y + r);
          int done = 0;
#if defined(__x86_64__)
          if (useWide()) done = wideShadeRow(*vignette, down, t.data(), w);
#endif
          shadeRow(*vignette, down, t.data(), done, w);
          shade[r] = t.data();
        }
      const T* cu = source.planeRow<T>(1, p);
      const T* cv = source.planeRow<T>(2, p);
#if defined(__x86_64__)
      if (useWide() && w >= 8) {
        wideBlocks<T, U>(k, luma, cu, cv, shade, outLuma, ou, ov, w);
        continue;
      }
#endif
      plainBlocks<T, U>(k, luma, cu, cv, shade, outLuma, ou, ov, 0, w);
    }
  }, 4);
}

}  // namespace

float LevelGrade::Vignette::down(int y) const {
  const double v = std::fabs((y + 0.5 - cy) / ay);
  return static_cast<float>(power == 2 ? v * v : std::pow(v, power));
}

std::optional<LevelGrade> LevelGrade::make(std::span<const ResolvedEffect> effects, const PixelRect& extent,
                                           int width) {
  LevelGrade g;
  // The tone effects before the first that mixes channels, exposure among
  // them: tabled together.
  size_t lead = 0;
  bool exposes = false;
  while (lead < effects.size() && effects[lead].descriptor &&
         (effects[lead].descriptor->id == "color.exposure" || perChannel(effects[lead]))) {
    exposes = exposes || effects[lead].descriptor->id == "color.exposure";
    ++lead;
  }
  if (!exposes) lead = 0;
  if (lead > 0) {
    g.table_.resize(size_t(3) * kTableSize);
    std::vector<Px> nodes(kTableSteps + 1);
    for (int i = 0; i <= kTableSteps; ++i) {
      const float v = static_cast<float>(i) / kTableSteps;
      nodes[size_t(i)] = Px{v, v, v, 1};
    }
    for (size_t e = 0; e < lead; ++e) {
      if (effects[e].descriptor->id == "color.exposure") {
        kernels::ExposureCurve(std::exp2(f(effects[e].params, "ev"))).map(nodes.data(), kTableSteps + 1);
        continue;
      }
      const Step s = *perChannel(effects[e]);
      for (Px& n : nodes)
        for (int c = 0; c < 3; ++c) n[c] = perChannel(s, c, n[c]);
    }
    for (int c = 0; c < 3; ++c) {
      float* t = g.table_.data() + c * kTableSize;
      for (int i = 0; i <= kTableSteps; ++i) t[i] = nodes[size_t(i)][c];
    }
  }
  for (size_t e = lead; e < effects.size(); ++e) {
    const ResolvedEffect& r = effects[e];
    if (!r.descriptor) return std::nullopt;
    const std::string& id = r.descriptor->id;
    if (std::optional<Step> s = perChannel(r)) {
      g.steps_.push_back(*s);
    } else if (id == "color.saturation") {
      Step s{Step::Kind::saturation};
      s.a = f(r.params, "amount");
      g.steps_.push_back(s);
    } else if (id == "color.highlightsShadows") {
      if (!present(Kernel::highlightsShadows)) continue;
      Step s{Step::Kind::highlightsShadows};
      s.a = f(r.params, "highlights");
      s.b = f(r.params, "shadows");
      g.steps_.push_back(s);
    } else if (id == "stylize.vignette") {
      // One frame a pass (a second vignette with its own is rare).
      if (!present(Kernel::vignette) || !(extent.width > 0) || !(extent.height > 0)) continue;
      if (g.vignette_) return std::nullopt;
      const VignetteKernel::Frame frame(extent, r.params.value("amount"), r.params.value("midpoint"),
                                        r.params.value("roundness"), r.params.value("feather"));
      Vignette v;
      v.cy = frame.cy, v.ay = frame.ay, v.power = frame.power;
      v.innerRaised = static_cast<float>(frame.innerRaised), v.inner = frame.inner, v.width = frame.width;
      v.across.resize(size_t(std::max(width, 0)));
      for (size_t x = 0; x < v.across.size(); ++x) v.across[x] = static_cast<float>(frame.across(int(x), 0));
      g.vignette_ = std::move(v);
      Step s{Step::Kind::vignette};
      s.a = frame.a;
      g.steps_.push_back(s);
    } else {
      return std::nullopt;
    }
  }
  return g;
}

bool LevelGrade::takes(const YuvLayout& source, const YuvLayout& out) {
  auto fits = [](const YuvLayout& l) {
    return !l.hasAlpha && l.chromaShiftX == 1 && l.chromaShiftY == 1 && l.bitDepth >= 8 && l.bitDepth <= 10;
  };
  return fits(source) && fits(out);
}

void LevelGrade::run(const VideoFrame& source, EncoderPicture& out) const {
  const Rows k{table_.empty() ? nullptr : table_.data(), &steps_, FrameRows(source, source.alpha).coefficients(),
               rgbToYuv(out.layout)};
  const Vignette* vignette = vignette_ ? &*vignette_ : nullptr;
  const bool deepIn = source.yuv->bitDepth > 8, deepOut = out.layout.bitDepth > 8;
  if (deepIn && deepOut)
    runAs<uint16_t, uint16_t>(k, vignette, source, out);
  else if (deepIn)
    runAs<uint16_t, uint8_t>(k, vignette, source, out);
  else if (deepOut)
    runAs<uint8_t, uint16_t>(k, vignette, source, out);
  else
    runAs<uint8_t, uint8_t>(k, vignette, source, out);
}

}  // namespace tremvalo
