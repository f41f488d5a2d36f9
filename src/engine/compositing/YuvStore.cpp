// Working pixels into an encoder's YUV (YuvStore.h): each pixel's luma and
// each block's mean colour's chroma, with an 8-bit 4:2:0 path four and
// eight pixels at a time that keeps the plain arithmetic's order.
#include "engine/compositing/YuvStore.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/compositing/WideKernels.h"
#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/YuvMatrix.h"

namespace tremvalo {

namespace {

#if defined(__SSE2__)
// Four premultiplied pixels as straight colour clamped to 0…1, a channel
// to a register (the same arithmetic as unpremultiplied() and clamp01()).
inline void straightChannels(const float* in, __m128& r, __m128& g, __m128& b) {
  __m128 p0 = _mm_loadu_ps(in), p1 = _mm_loadu_ps(in + 4), p2 = _mm_loadu_ps(in + 8), p3 = _mm_loadu_ps(in + 12);
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1);
  const __m128 k = _mm_and_ps(_mm_cmpgt_ps(p3, zero), _mm_div_ps(one, p3));
  const __m128 opaque = _mm_cmpeq_ps(p3, one);
  auto straight = [&](__m128 c) {
    const __m128 s = _mm_or_ps(_mm_and_ps(opaque, c), _mm_andnot_ps(opaque, _mm_mul_ps(c, k)));
    return _mm_min_ps(_mm_max_ps(s, zero), one);
  };
  r = straight(p0);
  g = straight(p1);
  b = straight(p2);
}

inline __m128 lumaOf(__m128 r, __m128 g, __m128 b, const RgbToYuv& k) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(k.kr), r), _mm_mul_ps(_mm_set1_ps(k.kg), g)),
                    _mm_mul_ps(_mm_set1_ps(k.kb), b));
}

// Four levels of 0…255 into four bytes.
inline void storeLevels(uint8_t* out, __m128 levels) {
  const __m128i q = _mm_cvttps_epi32(levels);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
  const int32_t word = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &word, sizeof word);
}

#if defined(__x86_64__)
// Eight premultiplied pixels as straight colour clamped to 0…1, a channel
// to a register, lanes in pixel order: straightChannels() for eight.
// `opaque` says every pixel is opaque, whose colour passes undivided in
// either case (so the division is skipped).

// Premultiplied channels as straight colour clamped to 0…1: unless
// `opaque` (every alpha 1, whose colour passes undivided in either case),
// divided by alpha where it is neither 0 nor 1.
TREMVALO_WIDE inline void wideStraight(bool opaque, __m256 a, __m256& r, __m256& g, __m256& b) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1);
  if (!opaque) {
    const __m256 k = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_div_ps(one, a));
    const __m256 keep = _mm256_cmp_ps(a, one, _CMP_EQ_OQ);
    r = _mm256_blendv_ps(_mm256_mul_ps(r, k), r, keep);
    g = _mm256_blendv_ps(_mm256_mul_ps(g, k), g, keep);
    b = _mm256_blendv_ps(_mm256_mul_ps(b, k), b, keep);
  }
  r = _mm256_min_ps(_mm256_max_ps(r, zero), one);
  g = _mm256_min_ps(_mm256_max_ps(g, zero), one);
  b = _mm256_min_ps(_mm256_max_ps(b, zero), one);
}

TREMVALO_WIDE inline void wideStraightChannels(const float* in, bool opaque, __m256& r, __m256& g, __m256& b) {
  __m256 a;
  wideLoadPixels(in, r, g, b, a);
  wideStraight(opaque, a, r, g, b);
}

// Whether the eight pixels from `in` are all opaque.
TREMVALO_WIDE inline bool wideAllOpaque(const float* in) {
  const __m256 one = _mm256_set1_ps(1);
  int bits = 0xFF;
  for (int i = 0; i < 32; i += 8) bits &= _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(in + i), one, _CMP_EQ_OQ));
  return (bits & 0x88) == 0x88;
}

TREMVALO_WIDE inline __m256 wideLumaOf(__m256 r, __m256 g, __m256 b, const RgbToYuv& k) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(k.kr), r), _mm256_mul_ps(_mm256_set1_ps(k.kg), g)),
                       _mm256_mul_ps(_mm256_set1_ps(k.kb), b));
}

// Eight levels of 0…255 into eight bytes.
TREMVALO_WIDE inline void wideStoreLevels(uint8_t* out, __m256 levels) {
  const __m256i q = _mm256_cvttps_epi32(levels);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// Lanes 0, 2, 4 and 6 (levels of 0…255) into four bytes.
TREMVALO_WIDE inline void wideStoreEvenLevels(uint8_t* out, __m256 levels) {
  const __m256i even = _mm256_permutevar8x32_epi32(_mm256_cvttps_epi32(levels), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(even), _mm256_castsi256_si128(even));
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(out, &word, sizeof word);
}

// As in storeYuv420Quads(): lane 0 plus lane 1 (2 plus 3, …), then the
// other row's two.
TREMVALO_WIDE inline __m256 widePairs(__m256 a, __m256 b) {
  const __m256 s = _mm256_add_ps(a, _mm256_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256 t = _mm256_add_ps(s, b);
  return _mm256_add_ps(t, _mm256_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
}

// storeYuv420Quads() eight pixels (four chroma samples) at a time; returns
// the pixels done.
TREMVALO_WIDE int wideStoreYuv420(const float* in0, const float* in1, uint8_t* luma0, uint8_t* luma1, uint8_t* u,
                                  uint8_t* v, int width, const RgbToYuv& k) {
  const __m256 ys = _mm256_set1_ps(k.ys), yo = _mm256_set1_ps(k.yo), quarter = _mm256_set1_ps(0.25f);
  const __m256 co = _mm256_set1_ps(k.co), cbs = _mm256_set1_ps(k.cbs), crs = _mm256_set1_ps(k.crs);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(k.top);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const float* p0 = in0 + 4 * x;
    const float* p1 = in1 + 4 * x;
    const bool opaque = wideAllOpaque(p0) && wideAllOpaque(p1);
    __m256 r0, g0, b0, r1, g1, b1;
    wideStraightChannels(p0, opaque, r0, g0, b0);
    wideStraightChannels(p1, opaque, r1, g1, b1);
    wideStoreLevels(luma0 + x, _mm256_add_ps(_mm256_mul_ps(wideLumaOf(r0, g0, b0, k), ys), yo));
    wideStoreLevels(luma1 + x, _mm256_add_ps(_mm256_mul_ps(wideLumaOf(r1, g1, b1, k), ys), yo));
    const __m256 mr = _mm256_mul_ps(widePairs(r0, r1), quarter), mg = _mm256_mul_ps(widePairs(g0, g1), quarter);
    const __m256 mb = _mm256_mul_ps(widePairs(b0, b1), quarter);
    const __m256 ym = wideLumaOf(mr, mg, mb, k);
    const __m256 cb = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(cbs, _mm256_sub_ps(mb, ym))), zero), top);
    const __m256 cr = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(crs, _mm256_sub_ps(mr, ym))), zero), top);
    wideStoreEvenLevels(u + x / 2, cb);
    wideStoreEvenLevels(v + x / 2, cr);
  }
  return x;
}

// u + ((c + u·keep) − u)·o: a screened colour laid over the backdrop's,
// then dissolved by opacity, as blend::screenRow() does.
TREMVALO_WIDE inline __m256 wideDissolved(__m256 c, __m256 u, __m256 keep, __m256 o) {
  return _mm256_add_ps(u, _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(c, _mm256_mul_ps(u, keep)), u), o));
}

// Lanes whose bits are the same.
TREMVALO_WIDE inline __m256i wideSameBits(__m256 p, __m256 q) {
  return _mm256_cmpeq_epi32(_mm256_castps_si256(p), _mm256_castps_si256(q));
}

// Eight levels of 0…255 as the low eight bytes.
TREMVALO_WIDE inline __m128i wideLevelBytes(__m256 v) {
  const __m256i q = _mm256_cvttps_epi32(v);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  return _mm_packus_epi16(words, words);
}

// Eight lane masks as the low eight bytes.
TREMVALO_WIDE inline __m128i wideMaskBytes(__m256 m) {
  const __m256i q = _mm256_castps_si256(m);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  return _mm_packs_epi16(words, words);
}

// Lanes 0, 2, 4 and 6 in the low four (and again in the high four).
TREMVALO_WIDE inline __m256 wideEvenLanes(__m256 v) {
  return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
}

// Eight pixels of two rows of storeLayerOver420() from column x.
TREMVALO_WIDE inline __attribute__((always_inline)) void wideLayerOver420(const LayerOver420& in, int x,
                                                                         const RgbToYuv& k) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), o = _mm256_set1_ps(in.opacity);
  __m256 r[2], g[2], b[2], a[2], same[2];
  for (int row = 0; row < 2; ++row) {
    __m256 ur, ug, ub, ua;
    wideLoadPixels(in.under[row] + 4 * x, ur, ug, ub, ua);
    const float* const* s = in.samples[row];
    __m256 sr = _mm256_loadu_ps(s[0] + x), sg = _mm256_loadu_ps(s[1] + x), sb = _mm256_loadu_ps(s[2] + x);
    __m256 sa = _mm256_loadu_ps(s[3] + x);
    // Only where the layer has a sample: elsewhere the pixel is as it was.
    const __m256 drawn = _mm256_cmp_ps(sa, zero, _CMP_GT_OQ);
    __m256 br, bg, bb, ba;
    if (in.mode == BlendMode::screen) {
      // blend::screenRow()'s operations in its order, each channel alike.
      const __m256 cr = _mm256_sub_ps(_mm256_add_ps(sr, ur), _mm256_mul_ps(sr, ur));
      const __m256 cg = _mm256_sub_ps(_mm256_add_ps(sg, ug), _mm256_mul_ps(sg, ug));
      const __m256 cb = _mm256_sub_ps(_mm256_add_ps(sb, ub), _mm256_mul_ps(sb, ub));
      const __m256 ca = _mm256_sub_ps(_mm256_add_ps(sa, ua), _mm256_mul_ps(sa, ua));
      const __m256 keep = _mm256_sub_ps(one, ca);
      br = wideDissolved(cr, ur, keep, o), bg = wideDissolved(cg, ug, keep, o);
      bb = wideDissolved(cb, ub, keep, o), ba = wideDissolved(ca, ua, keep, o);
    } else {
      // blend::sourceOverRow()'s.
      sr = _mm256_mul_ps(sr, o), sg = _mm256_mul_ps(sg, o), sb = _mm256_mul_ps(sb, o), sa = _mm256_mul_ps(sa, o);
      const __m256 keep = _mm256_sub_ps(one, sa);
      br = _mm256_add_ps(sr, _mm256_mul_ps(ur, keep)), bg = _mm256_add_ps(sg, _mm256_mul_ps(ug, keep));
      bb = _mm256_add_ps(sb, _mm256_mul_ps(ub, keep)), ba = _mm256_add_ps(sa, _mm256_mul_ps(ua, keep));
    }
    r[row] = _mm256_blendv_ps(ur, br, drawn), g[row] = _mm256_blendv_ps(ug, bg, drawn);
    b[row] = _mm256_blendv_ps(ub, bb, drawn), a[row] = _mm256_blendv_ps(ua, ba, drawn);
    // Left as the picture under it was, bit for bit.
    same[row] =
        _mm256_castsi256_ps(_mm256_and_si256(_mm256_and_si256(wideSameBits(r[row], ur), wideSameBits(g[row], ug)),
                                             _mm256_and_si256(wideSameBits(b[row], ub), wideSameBits(a[row], ua))));
  }
  const bool opaque = (_mm256_movemask_ps(_mm256_cmp_ps(a[0], one, _CMP_EQ_OQ)) &
                       _mm256_movemask_ps(_mm256_cmp_ps(a[1], one, _CMP_EQ_OQ))) == 0xFF;
  const __m256 ys = _mm256_set1_ps(k.ys), yo = _mm256_set1_ps(k.yo);
  for (int row = 0; row < 2; ++row) {
    wideStraight(opaque, a[row], r[row], g[row], b[row]);
    // The pixels kept have their decoded samples instead.
    const __m128i made = wideLevelBytes(_mm256_add_ps(_mm256_mul_ps(wideLumaOf(r[row], g[row], b[row], k), ys), yo));
    const __m128i kept = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.decoded[row] + x));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(in.luma[row] + x),
                     _mm_blendv_epi8(made, kept, wideMaskBytes(same[row])));
  }
  const __m256 quarter = _mm256_set1_ps(0.25f), co = _mm256_set1_ps(k.co), top = _mm256_set1_ps(k.top);
  const __m256 mr = _mm256_mul_ps(widePairs(r[0], r[1]), quarter), mg = _mm256_mul_ps(widePairs(g[0], g[1]), quarter);
  const __m256 mb = _mm256_mul_ps(widePairs(b[0], b[1]), quarter);
  const __m256 ym = wideLumaOf(mr, mg, mb, k);
  const __m256 cb = _mm256_min_ps(
      _mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(_mm256_set1_ps(k.cbs), _mm256_sub_ps(mb, ym))), zero), top);
  const __m256 cr = _mm256_min_ps(
      _mm256_max_ps(_mm256_add_ps(co, _mm256_mul_ps(_mm256_set1_ps(k.crs), _mm256_sub_ps(mr, ym))), zero), top);
  // A block kept where its four pixels are: the two rows', then each
  // even lane with the odd one after it.
  const __m256 both = _mm256_and_ps(same[0], same[1]);
  const __m256 block = _mm256_and_ps(both, _mm256_permute_ps(both, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i keepBlock = wideMaskBytes(wideEvenLanes(block));
  const __m256 chroma[2] = {cb, cr};
  for (int c = 0; c < 2; ++c) {
    const __m128i made = wideLevelBytes(wideEvenLanes(chroma[c]));
    int32_t word;
    std::memcpy(&word, in.decodedChroma[c] + x / 2, sizeof word);
    const int32_t out = _mm_cvtsi128_si32(_mm_blendv_epi8(made, _mm_cvtsi32_si128(word), keepBlock));
    std::memcpy(in.chroma[c] + x / 2, &out, sizeof out);
  }
}

// storeLayerOver420() for n ≥ 8 (or n = 8 of padded rows): the rows taken
// by value, so that the bytes stored are not taken to change them.
TREMVALO_WIDE void wideLayerOver420Rows(const LayerOver420 in, int n, const RgbToYuv k) {
  // The last eight end at n, over some made already: each pixel's
  // samples depend on its own inputs only, so they come out the same.
  for (int x = 0; x < n; x = nextEight(x, n)) wideLayerOver420(in, x, k);
}
#endif

// 8-bit 4:2:0 from two rows, four pixels (two chroma samples) at a time,
// with the scalar path's arithmetic in the same order; returns the chroma
// samples written.
int storeYuv420Quads(const float* in0, const float* in1, uint8_t* luma0, uint8_t* luma1, uint8_t* u, uint8_t* v,
                     int width, const RgbToYuv& k) {
  int x = 0;
#if defined(__x86_64__)
  if (useWide()) x = wideStoreYuv420(in0, in1, luma0, luma1, u, v, width, k);
#endif
  const __m128 ys = _mm_set1_ps(k.ys), yo = _mm_set1_ps(k.yo), quarter = _mm_set1_ps(0.25f);
  const __m128 co = _mm_set1_ps(k.co), cbs = _mm_set1_ps(k.cbs), crs = _mm_set1_ps(k.crs);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(k.top);
  // Lane 0 plus lane 1 (and 2 plus 3), then the other row's two.
  auto pairs = [](__m128 a, __m128 b) {
    const __m128 s = _mm_add_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128 t = _mm_add_ps(s, b);
    return _mm_add_ps(t, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  for (; x + 4 <= width; x += 4) {
    __m128 r0, g0, b0, r1, g1, b1;
    straightChannels(in0 + 4 * x, r0, g0, b0);
    straightChannels(in1 + 4 * x, r1, g1, b1);
    storeLevels(luma0 + x, _mm_add_ps(_mm_mul_ps(lumaOf(r0, g0, b0, k), ys), yo));
    storeLevels(luma1 + x, _mm_add_ps(_mm_mul_ps(lumaOf(r1, g1, b1, k), ys), yo));
    const __m128 mr = _mm_mul_ps(pairs(r0, r1), quarter), mg = _mm_mul_ps(pairs(g0, g1), quarter);
    const __m128 mb = _mm_mul_ps(pairs(b0, b1), quarter);
    const __m128 ym = lumaOf(mr, mg, mb, k);
    const __m128 cb = _mm_min_ps(_mm_max_ps(_mm_add_ps(co, _mm_mul_ps(cbs, _mm_sub_ps(mb, ym))), zero), top);
    const __m128 cr = _mm_min_ps(_mm_max_ps(_mm_add_ps(co, _mm_mul_ps(crs, _mm_sub_ps(mr, ym))), zero), top);
    const __m128i qb = _mm_cvttps_epi32(cb), qr = _mm_cvttps_epi32(cr);
    u[x / 2] = static_cast<uint8_t>(_mm_cvtsi128_si32(qb));
    u[x / 2 + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(qb, 8)));
    v[x / 2] = static_cast<uint8_t>(_mm_cvtsi128_si32(qr));
    v[x / 2 + 1] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(qr, 8)));
  }
  return x / 2;
}
#endif

template <class T, int SX, int SY>
void storeYuvAs(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, const RgbToYuv& k, int x0,
                int x1) {
  // Everything below counts from column x0.
  const int width = x1 - x0;
  constexpr int kBlockW = 1 << SX, kBlockH = 1 << SY;
  rows += int64_t{4} * x0;
  auto plane = [&](int p, int y) {
    return reinterpret_cast<T*>(out.planes[p] + out.strides[p] * y) + (p == 0 ? x0 : x0 >> SX);
  };
  for (int y = y0; y < y1; y += kBlockH) {
    const int n = std::min(kBlockH, y1 - y);
    const float* in[kBlockH];
    T* luma[kBlockH];
    for (int r = 0; r < n; ++r) {
      in[r] = rows + stride * (y - y0 + r);
      luma[r] = plane(0, y + r);
    }
    T* u = plane(1, y >> SY);
    T* v = plane(2, y >> SY);
    // One chroma sample's block of m × lines pixels (the loops unrolled
    // for whole blocks).
    auto block = [&](int x, int c, int m, int lines) {
      Px sum = splat(0);
      for (int r = 0; r < lines; ++r)
        for (int i = x; i < x + m; ++i) {
          const Px s = clamp01(unpremultiplied(loadPx(in[r] + 4 * i)));
          luma[r][i] = static_cast<T>((k.kr * s[0] + k.kg * s[1] + k.kb * s[2]) * k.ys + k.yo);
          sum += s;
        }
      const Px mean = sum * (1.0f / static_cast<float>(lines * m));
      const float ym = k.kr * mean[0] + k.kg * mean[1] + k.kb * mean[2];
      u[c] = static_cast<T>(std::clamp(k.co + k.cbs * (mean[2] - ym), 0.0f, k.top));
      v[c] = static_cast<T>(std::clamp(k.co + k.crs * (mean[0] - ym), 0.0f, k.top));
    };
    int c = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t> && SX == 1 && SY == 1)
      if (n == 2) c = storeYuv420Quads(in[0], in[1], luma[0], luma[1], u, v, width, k);
#endif
    if (n == kBlockH)
      for (; (c + 1) * kBlockW <= width; ++c) block(c * kBlockW, c, kBlockW, kBlockH);
    for (; c * kBlockW < width; ++c) block(c * kBlockW, c, std::min(kBlockW, width - c * kBlockW), n);
  }
}

template <class T>
void storeYuvDepth(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, const RgbToYuv& k, int x0,
                   int x1) {
  const YuvLayout& l = out.layout;
  if (l.chromaShiftY)
    storeYuvAs<T, 1, 1>(rows, stride, y0, y1, out, k, x0, x1);
  else if (l.chromaShiftX)
    storeYuvAs<T, 1, 0>(rows, stride, y0, y1, out, k, x0, x1);
  else
    storeYuvAs<T, 0, 0>(rows, stride, y0, y1, out, k, x0, x1);
}

}  // namespace

void storeLayerOver420(const LayerOver420& rows, int n, const YuvLayout& layout) {
#if defined(__x86_64__)
  const RgbToYuv k = rgbToYuv(layout);
  if (n >= 8) {
    wideLayerOver420Rows(rows, n, k);
    return;
  }
  // Fewer: through eight of this thread's, the last pixel repeated (and
  // no sample over it), the first n written back.
  alignas(32) float under[2][32], samples[2][4][8];
  uint8_t decoded[2][8], decodedChroma[2][4], luma[2][8], chroma[2][4];
  LayerOver420 padded = rows;
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 8; ++x) {
      const int from = std::min(x, n - 1);
      std::memcpy(under[r] + 4 * x, rows.under[r] + 4 * from, 4 * sizeof(float));
      for (int c = 0; c < 4; ++c) samples[r][c][x] = x < n ? rows.samples[r][c][x] : 0.0f;
      decoded[r][x] = rows.decoded[r][from];
    }
    for (int x = 0; x < 4; ++x) decodedChroma[r][x] = rows.decodedChroma[r][std::min(x, n / 2 - 1)];
    padded.under[r] = under[r];
    for (int c = 0; c < 4; ++c) padded.samples[r][c] = samples[r][c];
    padded.decoded[r] = decoded[r];
    padded.decodedChroma[r] = decodedChroma[r];
    padded.luma[r] = luma[r];
    padded.chroma[r] = chroma[r];
  }
  wideLayerOver420Rows(padded, 8, k);
  for (int r = 0; r < 2; ++r) {
    std::memcpy(rows.luma[r], luma[r], size_t(n));
    std::memcpy(rows.chroma[r], chroma[r], size_t(n / 2));
  }
#else
  (void)rows, (void)n, (void)layout;
#endif
}

void storeYuvRows(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, int x0, int x1) {
  const RgbToYuv k = rgbToYuv(out.layout);
  x0 = std::clamp(x0, 0, out.width);
  x1 = x1 < 0 ? out.width : std::clamp(x1, x0, out.width);
  if (x0 == x1) return;
  if (out.layout.bitDepth > 8)
    storeYuvDepth<uint16_t>(rows, stride, y0, y1, out, k, x0, x1);
  else
    storeYuvDepth<uint8_t>(rows, stride, y0, y1, out, k, x0, x1);
}

}  // namespace tremvalo
