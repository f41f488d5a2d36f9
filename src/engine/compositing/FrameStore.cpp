// Working pixels into packed frames (FrameStore.h): the plain loops and
// their wide kernels, which give the same bits.
#include "engine/compositing/FrameStore.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"

namespace tremvalo {

#if defined(__x86_64__)
namespace {

// Two premultiplied pixels as output levels: unpremultiplied() (colour
// times 1/alpha, 0 where alpha is not above 0, alpha times 1), clamp01(),
// times `scale`, plus ½.
TREMVALO_WIDE inline __m256 wideOutputLevels(const float* in, __m256 scale) {
  const __m256 p = _mm256_loadu_ps(in);
  const __m256 a = _mm256_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
  const __m256 one = _mm256_set1_ps(1);
  // Both pixels opaque (most of a frame): the colour is already straight,
  // and the division, the slowest step here, is skipped. unpremultiplied()
  // passes opaque pixels unchanged too, so the bits are the same.
  if (_mm256_movemask_ps(_mm256_cmp_ps(a, one, _CMP_EQ_OQ)) == 0xFF)
    return _mm256_add_ps(_mm256_mul_ps(wideClamp01(p), scale), _mm256_set1_ps(0.5f));
  const __m256 k = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_div_ps(one, a));
  const __m256 s = _mm256_mul_ps(p, _mm256_blend_ps(k, one, 0x88));
  return _mm256_add_ps(_mm256_mul_ps(wideClamp01(s), scale), _mm256_set1_ps(0.5f));
}

// rgba16 output, four pixels to a 32-byte store; `stream` as storeRowAs()
// decides it. Returns the pixels done.
TREMVALO_WIDE int wideStoreRgba16(const float* in, uint16_t* o, int width, bool stream) {
  const __m256 scale = _mm256_set1_ps(65535.0f);
  const __m256i shift = _mm256_set1_epi32(32768);
  const __m256i back = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  int x = 0;
  for (; x + 4 <= width; x += 4, in += 16, o += 16) {
    const __m256i a = _mm256_sub_epi32(_mm256_cvttps_epi32(wideOutputLevels(in, scale)), shift);
    const __m256i b = _mm256_sub_epi32(_mm256_cvttps_epi32(wideOutputLevels(in + 8, scale)), shift);
    // The pack interleaves by lane (pixels 0 2 1 3); the permute puts the
    // pixels back in order.
    const __m256i levels = _mm256_xor_si256(_mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8), back);
    if (stream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(levels));
      _mm_stream_si128(reinterpret_cast<__m128i*>(o + 8), _mm256_extracti128_si256(levels, 1));
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), levels);
    }
  }
  return x;
}

}  // namespace
#endif

namespace {

template <class T>
constexpr float fullScale() {
  if constexpr (std::is_same_v<T, uint8_t>) return 255.0f;
  else if constexpr (std::is_same_v<T, uint16_t>) return 65535.0f;
  else return 1.0f;
}

// A premultiplied pixel's straight colour in 0…1, scaled to `scale` and
// lifted by ½ for rounding.
inline Px outputLevels(const float* in, Px scale) { return clamp01(unpremultiplied(loadPx(in))) * scale + 0.5f; }

template <class T>
void storeRowAs(const float* in, T* o, int width) {
  const Px scale = splat(fullScale<T>());
  int x = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint16_t>) {
    // Two pixels to a 16-byte store. The output is not read again soon, so
    // where the row allows it the stores bypass the cache (no read of the
    // lines they replace). Levels 0…65535 go through the signed pack
    // shifted by 32768.
    const bool stream = (reinterpret_cast<uintptr_t>(o) & 15) == 0;
#if defined(__x86_64__)
    if (useWide()) {
      const int done = wideStoreRgba16(in, o, width, stream);
      x += done;
      in += 4 * done;
      o += 4 * done;
    }
#endif
    const __m128i shift = _mm_set1_epi32(32768);
    const __m128i back = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; x + 2 <= width; x += 2, in += 8, o += 8) {
      const __m128i a = _mm_sub_epi32(_mm_cvttps_epi32(reinterpret_cast<__m128>(outputLevels(in, scale))), shift);
      const __m128i b = _mm_sub_epi32(_mm_cvttps_epi32(reinterpret_cast<__m128>(outputLevels(in + 4, scale))), shift);
      const __m128i levels = _mm_xor_si128(_mm_packs_epi32(a, b), back);
      if (stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(o), levels);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), levels);
    }
    if (stream) _mm_sfence();
  }
#endif
  for (; x < width; ++x, in += 4, o += 4) {
    const Px s = clamp01(unpremultiplied(loadPx(in)));
    if constexpr (std::is_same_v<T, float>) {
      storePx(o, s);
    } else {
      // Rounded to the nearest level.
      const PxInt q = __builtin_convertvector(s * scale + 0.5f, PxInt);
      using Out = std::conditional_t<std::is_same_v<T, uint8_t>, Samples8, Samples16>;
      const Out samples = __builtin_convertvector(q, Out);
      std::memcpy(o, &samples, sizeof samples);
    }
  }
}

}  // namespace

void storeRow(const float* src, uint8_t* dst, int width, PixelFormat format) {
  switch (format) {
    case PixelFormat::rgba8: storeRowAs(src, dst, width); break;
    case PixelFormat::rgba16: storeRowAs(src, reinterpret_cast<uint16_t*>(dst), width); break;
    case PixelFormat::rgbaFloat: storeRowAs(src, reinterpret_cast<float*>(dst), width); break;
  }
}

void storeFrame(const WorkingImage& image, PixelBuffer& out) {
  const int w = std::min(image.width(), out.width());
  const int h = std::min(image.height(), out.height());
  parallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) storeRow(image.row(y), out.row(y), w, out.format());
  }, 16);
}

}  // namespace tremvalo
