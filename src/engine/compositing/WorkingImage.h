#pragma once
// The compositor's working picture: RGBA as four 32-bit floats per pixel,
// alpha premultiplied, nominal range 0…1 (effects may leave values outside
// it; they are clamped only when a frame is written out). Floats keep the
// 10- and 12-bit steps of the 16-bit source frames exact, so nothing passes
// through an 8-bit intermediate.
//
// Coordinates: pixels, origin top-left, y down. A picture has an extent in
// the space of the layer it belongs to: pixel (0, 0) of the storage lies at
// origin(). A crop keeps the pixels where they were by keeping the origin.
//
// Straight alpha becomes premultiplied in exactly one place (premultiplied()
// below, which every reader of decoded frames uses) and premultiplied becomes
// straight in exactly one place (unpremultiplied(), which frame writing, the
// blend modes and the colour kernels use). Whether a decoded frame needs
// the multiplication is the caller's to say (an AlphaMode argument): the
// frame renderer passes each source frame's own VideoFrame::alpha, so movies
// the composition build stored premultiplied are not multiplied twice.
//
// Threading: a WorkingImage is owned by one thread at a time. fill() and
// copyFrom() split their rows across the process-wide row pool (RowPool.h)
// and return when every row is done.
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform/media/FrameReader.h"

namespace tremvalo {
// A rectangle of whole pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool isEmpty() const { return width <= 0 || height <= 0; }
  int maxX() const { return x + width; }
  int maxY() const { return y + height; }
  PixelRect intersected(const PixelRect& o) const;
  bool operator==(const PixelRect&) const = default;
};

// A coordinate as a whole pixel (truncated) limited to lo…hi; NaN gives lo.
// Geometry from stored transforms can be anything, so every double that
// becomes a pixel index goes through here.
inline int pixelClamp(double v, int lo, int hi) {
  return v > lo ? (v < hi ? static_cast<int>(v) : hi) : lo;
}

class WorkingImage {
 public:
  static constexpr int kChannels = 4;

  WorkingImage() = default;
  // Transparent black.
  WorkingImage(int width, int height);

  WorkingImage(WorkingImage&&) noexcept = default;
  WorkingImage& operator=(WorkingImage&&) noexcept = default;
  WorkingImage(const WorkingImage&) = delete;
  WorkingImage& operator=(const WorkingImage&) = delete;

  // Makes the picture width × height at origin (0, 0), keeping the
  // allocation when it is large enough (per-frame pictures reuse their
  // memory). Contents are left as they were: fill or overwrite them.
  void reset(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  bool isEmpty() const { return width_ <= 0 || height_ <= 0; }
  // Floats from one row to the next (a multiple of 16: rows are 64-byte
  // aligned).
  int64_t rowStride() const { return stride_; }

  float* row(int y) { return data_.get() + stride_ * y; }
  const float* row(int y) const { return data_.get() + stride_ * y; }
  float* pixel(int x, int y) { return row(y) + int64_t{kChannels} * x; }
  const float* pixel(int x, int y) const { return row(y) + int64_t{kChannels} * x; }

  int originX() const { return originX_; }
  int originY() const { return originY_; }
  void setOrigin(int x, int y) {
    originX_ = x;
    originY_ = y;
  }
  // (originX, originY, width, height).
  PixelRect extent() const { return {originX_, originY_, width_, height_}; }

  // Every pixel set to the premultiplied colour (row-parallel).
  void fill(float r, float g, float b, float a);
  void clear() { fill(0, 0, 0, 0); }
  // Same size, origin and pixels as `other`, reusing this allocation.
  void copyFrom(const WorkingImage& other);

  // Rows y0 … y1 − 1 of `whole` as a picture of their own that shares its
  // pixels, its origin moved with the rows: for work done a band of rows at
  // a time while the rows are in cache. It must not outlive `whole`; a
  // reset() to a larger size gives it storage of its own.
  static WorkingImage rowsOf(WorkingImage& whole, int y0, int y1);

 private:
  struct Free {
    Free() noexcept : owned(true) {}
    explicit Free(bool o) noexcept : owned(o) {}
    bool owned;
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> data_;
  int64_t capacity_ = 0;  // floats
  int width_ = 0;
  int height_ = 0;
  int64_t stride_ = 0;
  int originX_ = 0;
  int originY_ = 0;
};

// --- Conversions ---------------------------------------------------------------

// One RGBA pixel as a vector of four floats (a GCC vector: one SSE register
// on x86-64), for the per-pixel loops.
using Px = float __attribute__((vector_size(16)));
using PxInt = int32_t __attribute__((vector_size(16)));

inline Px loadPx(const float* p) {
  Px v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storePx(float* p, Px v) { std::memcpy(p, &v, sizeof v); }
inline Px splat(float v) { return Px{v, v, v, v}; }
inline Px clamp01(Px v) {
  v = v < 0.0f ? splat(0) : v;
  return v > 1.0f ? splat(1) : v;
}

// Four samples (uint8 or uint16) as four floats of the same values. SSE2
// unpacks them in registers: a generic vector conversion goes one lane at
// a time through memory, which stalls.
using Samples8 = uint8_t __attribute__((vector_size(4)));
using Samples16 = uint16_t __attribute__((vector_size(8)));
inline Px samplesOf(const uint8_t* s) {
#if defined(__SSE2__)
  int32_t word;
  std::memcpy(&word, s, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
  return reinterpret_cast<Px>(_mm_cvtepi32_ps(wide));
#else
  Samples8 v;
  std::memcpy(&v, s, sizeof v);
  return __builtin_convertvector(v, Px);
#endif
}
inline Px samplesOf(const uint16_t* s) {
#if defined(__SSE2__)
  const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  return reinterpret_cast<Px>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())));
#else
  Samples16 v;
  std::memcpy(&v, s, sizeof v);
  return __builtin_convertvector(v, Px);
#endif
}

// Four levels already held as floats (interpolated samples).
inline Px samplesOf(const float* s) { return loadPx(s); }

// Four samples of a decoded frame (uint8, uint16 or float) as a pixel in
// 0…1.
inline Px pixelOf(const uint8_t* s) { return samplesOf(s) * (1.0f / 255); }
inline Px pixelOf(const uint16_t* s) { return samplesOf(s) * (1.0f / 65535); }
inline Px pixelOf(const float* s) { return loadPx(s); }

// Straight colour and alpha in 0…1 to premultiplied. The single place where
// alpha is multiplied in (here for one pixel, in premultiplyLanes() for four
// held channel by channel).
inline Px premultiplied(Px straight) {
  const float a = straight[3];
  return straight * Px{a, a, a, 1};
}
inline void premultiplyLanes(Px& r, Px& g, Px& b, Px a) {
  r *= a;
  g *= a;
  b *= a;
}
inline void premultiplyInto(float* dst, float r, float g, float b, float a) {
  storePx(dst, premultiplied(Px{r, g, b, a}));
}

// The premultiplied pixel's straight colour (0 where alpha is 0). The single
// place where alpha is divided out; opaque pixels pass unchanged.
inline Px unpremultiplied(Px p) {
  const float a = p[3];
  if (a == 1) return p;
  const float k = a > 0 ? 1.0f / a : 0.0f;
  return p * Px{k, k, k, 1};
}
inline void unpremultiplyInto(float* dst, const float* src) { storePx(dst, unpremultiplied(loadPx(src))); }

// A premultiplied pixel whose colour exceeds its alpha (compression noise
// on a premultiplied source) brought back within it; for one pixel, and for
// four held channel by channel.
inline Px limitedToAlpha(Px p) {
  const Px a = splat(p[3]);
  return p > a ? a : p;
}
inline void limitLanesToAlpha(Px& r, Px& g, Px& b, Px a) {
  r = r > a ? a : r;
  g = g > a ? a : g;
  b = b > a ? a : b;
}
// A decoded pixel in 0…1 as a working pixel.
inline Px workingPixel(Px decoded, AlphaMode alpha) {
  return alpha == AlphaMode::straight ? premultiplied(decoded) : limitedToAlpha(decoded);
}

}  // namespace tremvalo
