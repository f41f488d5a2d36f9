// Blending in the encoder's YUV (YuvBlend.h): the fixed-point rows, plain
// and sixteen samples at a time, and the overlays made ready for them.
#include "engine/compositing/YuvBlend.h"

#include <algorithm>
#include <cmath>

#include "engine/compositing/WideKernels.h"
#include "engine/compositing/YuvMatrix.h"

namespace tremvalo {

namespace {

constexpr int kWeightBits = 14;
constexpr uint32_t kWholeWeight = 1u << kWeightBits;

// The highest value a row of L holds: level 255, or 255 × 256.
template <class L>
constexpr uint32_t topOf() {
  return sizeof(L) == 1 ? 255 : 255 * 256;
}

// Sums of products in 1/2^bits of the row's unit, rounded to the unit.
template <class L, int kBits = kWeightBits>
inline L roundedWeighted(uint32_t r) {
  return static_cast<L>(std::min<uint32_t>((r + (1u << (kBits - 1))) >> kBits, topOf<L>()));
}

// The plain loops, the reference: out = fg + keep·under, o·src + (1 − o)·under
// and the same for the mean of four; each sum is below 2³⁰ (a weight of at
// most 2^14 times at most 65280, the weights adding up to 2^14).
template <class L>
void overlayPlain(const L* under, L* out, const uint16_t* fg, const uint16_t* keep, int n, int i = 0) {
  constexpr int kShift = sizeof(L) == 1 ? 7 : 15;  // fg (levels × 128) in 1/2^14 of the row's unit
  for (; i < n; ++i) out[i] = roundedWeighted<L>((uint32_t{fg[i]} << kShift) + uint32_t{keep[i]} * under[i]);
}

template <class L>
void mixPlain(const L* under, L* out, const uint8_t* src, int opacity, int n, int i = 0) {
  constexpr int kShift = sizeof(L) == 1 ? 0 : 8;
  const uint32_t o = uint32_t(opacity), k = kWholeWeight - o;
  for (; i < n; ++i) out[i] = roundedWeighted<L>(o * (uint32_t{src[i]} << kShift) + k * under[i]);
}

template <class L>
void halfPlain(const L* under, L* out, const uint8_t* s0, const uint8_t* s1, int opacity, int n, int i = 0) {
  const uint32_t o = uint32_t(opacity), k = kWholeWeight - o;
  for (; i < n; ++i) {
    const uint32_t sum = uint32_t{s0[2 * i]} + s0[2 * i + 1] + s1[2 * i] + s1[2 * i + 1];
    if constexpr (sizeof(L) == 1)
      out[i] = roundedWeighted<L, kWeightBits + 2>(o * sum + k * (4 * uint32_t{under[i]}));  // four levels
    else
      out[i] = roundedWeighted<L>(o * (sum << 6) + k * under[i]);
  }
}

#if defined(__x86_64__)
// The 8-bit rows sixteen samples at a time (AVX2): the plain loops' sums,
// each product of two values below 2^15 formed by one multiply-add of
// 16-bit pairs, so the same integers; each returns how far it got.

// Sixteen 32-bit sums (lanes 0–3 and 8–11 in lo, 4–7 and 12–15 in hi) to
// the nearest whole of 2^bits, as sixteen bytes in order.
template <int kBits>
TREMVALO_WIDE inline void wideStoreRounded(uint8_t* out, __m256i lo, __m256i hi) {
  const __m256i half = _mm256_set1_epi32(1 << (kBits - 1));
  lo = _mm256_srli_epi32(_mm256_add_epi32(lo, half), kBits);
  hi = _mm256_srli_epi32(_mm256_add_epi32(hi, half), kBits);
  const __m256i words = _mm256_packs_epi32(lo, hi);  // sums below 2^30: below 2^16 once shifted
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

TREMVALO_WIDE inline __m256i wideBytes(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TREMVALO_WIDE int overlayWide(const uint8_t* under, uint8_t* out, const uint16_t* fg, const uint16_t* keep, int n) {
  // keep·under + 128·fg as the pairs (under, fg) times (keep, 128).
  const __m256i k128 = _mm256_set1_epi16(128);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i u = wideBytes(under + i);
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + i));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keep + i));
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(u, f), _mm256_unpacklo_epi16(k, k128));
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(u, f), _mm256_unpackhi_epi16(k, k128));
    wideStoreRounded<kWeightBits>(out + i, lo, hi);
  }
  return i;
}

TREMVALO_WIDE int mixWide(const uint8_t* under, uint8_t* out, const uint8_t* src, int opacity, int n) {
  const __m256i w = _mm256_set1_epi32(int(uint32_t(opacity) | (kWholeWeight - uint32_t(opacity)) << 16));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i u = wideBytes(under + i), v = wideBytes(src + i);
    wideStoreRounded<kWeightBits>(out + i, _mm256_madd_epi16(_mm256_unpacklo_epi16(v, u), w),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(v, u), w));
  }
  return i;
}

TREMVALO_WIDE int halfWide(const uint8_t* under, uint8_t* out, const uint8_t* s0, const uint8_t* s1, int opacity,
                           int n) {
  const __m256i w = _mm256_set1_epi32(int(uint32_t(opacity) | (kWholeWeight - uint32_t(opacity)) << 16));
  const __m256i ones = _mm256_set1_epi8(1);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Neighbouring pairs summed, then the two rows: sixteen sums of four.
    const __m256i a = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 2 * i)), ones);
    const __m256i b = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 2 * i)), ones);
    const __m256i sum = _mm256_add_epi16(a, b);
    const __m256i u = _mm256_slli_epi16(wideBytes(under + i), 2);
    wideStoreRounded<kWeightBits + 2>(out + i, _mm256_madd_epi16(_mm256_unpacklo_epi16(sum, u), w),
                                      _mm256_madd_epi16(_mm256_unpackhi_epi16(sum, u), w));
  }
  return i;
}
#endif

// Levels as a fixed-point value, rounded to the nearest.
inline uint16_t fixedLevel(float levels) {
  return static_cast<uint16_t>(std::clamp(levels * 128.0f + 0.5f, 0.0f, 255.0f * 128));
}
inline uint16_t keptShare(float alpha) {
  return static_cast<uint16_t>(std::clamp((1.0f - alpha) * float(kWholeWeight) + 0.5f, 0.0f, float(kWholeWeight)));
}

}  // namespace

int yuvWeight(double opacity) {
  return static_cast<int>(std::clamp(std::lround(opacity * kWholeWeight), 0L, long{kWholeWeight}));
}

template <class L>
void blendYuvOverlayRow(const L* under, L* out, const uint16_t* fg, const uint16_t* keep, int n) {
  int i = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 1)
    if (useWide()) i = overlayWide(under, out, fg, keep, n);
#endif
  overlayPlain<L>(under, out, fg, keep, n, i);
}

template <class L>
void blendYuvRow(const L* under, L* out, const uint8_t* src, int opacity, int n) {
  int i = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 1)
    if (useWide()) i = mixWide(under, out, src, opacity, n);
#endif
  mixPlain<L>(under, out, src, opacity, n, i);
}

template <class L>
void blendYuvHalfRow(const L* under, L* out, const uint8_t* s0, const uint8_t* s1, int opacity, int n) {
  int i = 0;
#if defined(__x86_64__)
  if constexpr (sizeof(L) == 1)
    if (useWide()) i = halfWide(under, out, s0, s1, opacity, n);
#endif
  halfPlain<L>(under, out, s0, s1, opacity, n, i);
}

template void blendYuvOverlayRow<uint8_t>(const uint8_t*, uint8_t*, const uint16_t*, const uint16_t*, int);
template void blendYuvOverlayRow<uint16_t>(const uint16_t*, uint16_t*, const uint16_t*, const uint16_t*, int);
template void blendYuvRow<uint8_t>(const uint8_t*, uint8_t*, const uint8_t*, int, int);
template void blendYuvRow<uint16_t>(const uint16_t*, uint16_t*, const uint8_t*, int, int);
template void blendYuvHalfRow<uint8_t>(const uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int);
template void blendYuvHalfRow<uint16_t>(const uint16_t*, uint16_t*, const uint8_t*, const uint8_t*, int, int);

void widenYuvRow(const uint8_t* in, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(in[i] << 8);
}

void narrowYuvRow(const uint16_t* in, uint8_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((in[i] + 128u) >> 8);
}

void makeYuvOverlay(const WorkingImage& image, int x, int y, float opacity, const YuvLayout& layout, YuvOverlay& out) {
  // Levels without the ½ that rgbToYuv() adds for rounding: they are
  // rounded only once blended.
  const RgbToYuv k = rgbToYuv(layout);
  const float yo = k.yo - 0.5f, co = k.co - 0.5f;
  // Only the pixels with some alpha (a caption's picture spans the canvas
  // around its box), widened to whole chroma samples.
  int left = image.width(), right = 0, top = image.height(), bottom = 0;
  for (int j = 0; j < image.height(); ++j) {
    const float* row = image.row(j);
    int first = 0, last = image.width();
    while (first < last && !(row[4 * first + 3] > 0)) ++first;
    while (last > first && !(row[4 * (last - 1) + 3] > 0)) --last;
    if (first == last) continue;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, j);
    bottom = j + 1;
  }
  if (left >= right || !(opacity > 0)) left = right = top = bottom = 0;
  const int x0 = (x + left) & ~1, y0 = (y + top) & ~1;
  const int x1 = left < right ? (x + right + 1) & ~1 : x0, y1 = left < right ? (y + bottom + 1) & ~1 : y0;
  out.rect = {x0, y0, x1 - x0, y1 - y0};
  const int w = out.rect.width, h = out.rect.height, cw = w / 2, ch = h / 2;
  out.luma.assign(size_t(w) * size_t(h), 0);
  out.lumaKeep.assign(size_t(w) * size_t(h), uint16_t(kWholeWeight));
  out.cb.assign(size_t(cw) * size_t(ch), 0);
  out.cr.assign(size_t(cw) * size_t(ch), 0);
  out.chromaKeep.assign(size_t(cw) * size_t(ch), uint16_t(kWholeWeight));
  if (out.rect.isEmpty()) return;
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  auto clearBlock = [&](int cx, int cy) {
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        const int px = x0 + 2 * cx + i - x, py = y0 + 2 * cy + j - y;
        if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
        const float* p = image.pixel(px, py);
        if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) return false;
      }
    return true;
  };
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      // Four clear pixels (a caption's picture is mostly clear between its
      // letters) give levels of 0 that keep all of what is under them: as
      // filled.
      if (clearBlock(cx, cy)) continue;
      float alphas = 0, cbs = 0, crs = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const int px = x0 + 2 * cx + i - x, py = y0 + 2 * cy + j - y;
          if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) continue;
          const Px p = loadPx(image.pixel(px, py));
          const float a = std::clamp(p[3] * o, 0.0f, 1.0f);
          const Px s = clamp01(unpremultiplied(p));
          const float luma = k.kr * s[0] + k.kg * s[1] + k.kb * s[2];
          const size_t at = size_t(2 * cy + j) * size_t(w) + size_t(2 * cx + i);
          out.luma[at] = fixedLevel(a * (luma * k.ys + yo));
          out.lumaKeep[at] = keptShare(a);
          alphas += a;
          cbs += a * std::clamp(co + k.cbs * (s[2] - luma), 0.0f, k.top);
          crs += a * std::clamp(co + k.crs * (s[0] - luma), 0.0f, k.top);
        }
      const size_t at = size_t(cy) * size_t(cw) + size_t(cx);
      out.cb[at] = fixedLevel(cbs * 0.25f);
      out.cr[at] = fixedLevel(crs * 0.25f);
      out.chromaKeep[at] = keptShare(alphas * 0.25f);
    }
}

}  // namespace tremvalo
