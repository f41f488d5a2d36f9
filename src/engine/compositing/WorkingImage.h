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
// Threading: a WorkingImage is owned by one thread at a time. The row
// helpers split work across the process-wide row pool; the callable runs
// on several threads at once, each on its own band of rows, and the call
// returns when every band is done. Calls from inside a band run inline.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform/media/Compositor.h"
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

 private:
  struct Free {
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

// --- Row parallelism ----------------------------------------------------------

namespace rows_detail {
using BandFn = void (*)(void* context, int begin, int end);
void run(int rows, int minRowsPerBand, BandFn fn, void* context);
bool& drawsHere();
}  // namespace rows_detail

// While one is alive (and `here`), parallelRows() on this thread draws every
// band itself, as it does inside a band. For work made of many small passes
// (a privacy blur's patch): on cores the decoders keep busy, handing out
// each pass's bands and waiting for the last of them costs more than
// drawing them.
class RowsOnThisThread {
 public:
  explicit RowsOnThisThread(bool here) : outer_(rows_detail::drawsHere()) {
    rows_detail::drawsHere() = outer_ || here;
  }
  ~RowsOnThisThread() { rows_detail::drawsHere() = outer_; }
  RowsOnThisThread(const RowsOnThisThread&) = delete;
  RowsOnThisThread& operator=(const RowsOnThisThread&) = delete;

 private:
  bool outer_;
};

// Calls fn(begin, end) for bands of rows covering [0, rows), spread across
// the cores; returns when all are done. Bands are at least minRowsPerBand
// rows (small pictures stay on the calling thread). No allocation.
template <class F>
void parallelRows(int rows, F&& fn, int minRowsPerBand = 8) {
  using Fn = std::remove_reference_t<F>;
  rows_detail::run(
      rows, minRowsPerBand,
      [](void* c, int begin, int end) { (*static_cast<Fn*>(c))(begin, end); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

// --- Kernel choice -------------------------------------------------------------

// The per-pixel conversions come in two builds: the plain one (SSE2, which
// every x86-64 has) and a wide one (AVX2, eight lanes) taken when the CPU
// has it, chosen once at start-up. The wide kernels do the same arithmetic
// in the same order, so both give the same pixels to the bit; the plain
// one stays the reference the wide one is checked against.
bool wideKernelsAvailable();
// Whether the wide kernels are in use (on by default where available);
// turning them on where the CPU lacks them does nothing.
bool wideKernelsEnabled();
void setWideKernelsEnabled(bool enabled);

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

// Rows of a decoded frame as working pixels: packed frames (rgba8, rgba16,
// float) are RGB already; planar ones are turned from YUV into RGB here
// with their own matrix and range, 10- and 12-bit levels kept exact, chroma
// upsampled as swscale does by default (bicubic, B = 0, C = 0.6, centre
// sited, edges repeated). Colour straight (`alpha` = straight) is multiplied
// by alpha; colour already premultiplied is taken as it is.
//
// Cheap to make (a handful of coefficients); read() may run on several
// threads at once, each with its own scratch rows.
class FrameRows {
 public:
  FrameRows(const VideoFrame& frame, AlphaMode alpha);
  // Pixels x … x + n − 1 of row y (all inside the frame) into `out`, four
  // floats each.
  void read(int x, int y, int n, float* out) const;
  // The same pixels as storeRow() writes them into a row of `format`
  // (`out` is pixel x), the same bits; opaque YUV becomes 16-bit levels in
  // one step, without the working pixels in between.
  void store(int x, int y, int n, uint8_t* out, PixelFormat format) const;
  // Opaque YUV given as levels at luma resolution (floats: interpolated
  // samples) to working pixels, as read() converts decoded ones in floats
  // (8-bit movies with chroma halved across it takes through integer
  // levels, a few of 65535 away).
  void convert(const float* luma, const float* u, const float* v, int n, float* out) const;
  // The chroma upsampling's taps for luma position i (FrameRows reads
  // chroma i / 2 − 2 … i / 2 + 1 for even i, i / 2 − 1 … i / 2 + 2 for odd
  // i, edges repeated).
  static const float* chromaTaps(int i);

  // The integer conversion's coefficients (WorkingImage.cpp says how they
  // are scaled).
  struct IntCoefficients {
    int16_t ky, krv, kgu, kgv, kbu, yb;
  };

 private:
  friend class PlaneSampler;
  // Chroma of pixels x … x + n − 1 of row y at luma resolution, in rows of
  // this thread's.
  struct Chroma {
    const float* u;
    const float* v;
  };
  template <class T>
  Chroma chromaAt(int x, int y, int n) const;
  // store() for opaque YUV into rgba16 with the wide kernels.
  template <class T>
  void storeOpaqueRgba16(int x, int y, int n, uint16_t* out) const;
  // Opaque 8-bit YUV with chroma halved across as rgba16 levels, worked
  // out in 16-bit integers; store() writes them (`stream`: past the cache),
  // read() takes them as working pixels, so that a pixel converted straight
  // and one composed are the same.
  void intLevels(int x, int y, int n, uint16_t* out, bool stream) const;
  void readIntLevels(int x, int y, int n, float* out) const;
  // The upsampled chroma intLevels() converts, for output pixels x … x + n − 1
  // (this thread's scratch: valid until the next call).
  std::pair<const int16_t*, const int16_t*> intChroma(int x, int y, int n) const;
  template <class T>
  void readPacked(int x, int y, int n, float* out) const;
  template <class T>
  void readPlanar(int x, int y, int n, float* out) const;

  const VideoFrame& frame_;
  AlphaMode alpha_;
  // YUV → RGB: y' = (Y + yb)·ys, c' = (C + cb)·cs, then R = y' + rv·v',
  // G = y' + gu·u' + gv·v', B = y' + bu·u'; alpha = A·as.
  float ys_ = 1, yb_ = 0, cs_ = 1, cb_ = 0, rv_ = 0, gu_ = 0, gv_ = 0, bu_ = 0, as_ = 1;
  // The same scaled for storeOpaqueRgba16Int(), where it applies.
  std::optional<IntCoefficients> intYuv_;
};

// Bilinear samples of an opaque planar frame (no alpha plane) drawn
// smaller, taken from its planes: luma and chroma are interpolated as
// levels and only the interpolated sample becomes RGB, so each output pixel
// is converted once rather than every source pixel under it. Chroma is
// upsampled with FrameRows' taps, folded into the interpolation. As the
// conversion is affine this is what converting the taps first gives, but
// for rounding and where a tap's colour lies outside the RGB cube (it is
// clamped after interpolating, not before).
//
// One per thread and tile: the columns are set once, then rows are asked
// for. A thread setting the columns it set last (the tiles down a layer)
// gets what was made of them then, without working it out again.
class PlaneSampler {
 public:
  // Two neighbouring luma columns of the frame and the weight of the second.
  struct Column {
    int xa, xb;
    float ax;
  };
  explicit PlaneSampler(const VideoFrame& frame);
  // The columns of the rows to come.
  void setColumns(const Column* columns, int n);
  // Samples between luma rows ya and yb of the frame (weight ay of yb) at
  // the columns set, as opaque working pixels (four floats each) into `out`.
  void row(int ya, int yb, float ay, float* out) const;

 private:
  template <class T>
  void rowOf(int ya, int yb, float ay, float* out) const;

  const VideoFrame& frame_;
  FrameRows convert_;
  int n_ = 0;
  // Columns pairsFrom_ … pairsTo_ − 1 are neighbouring pairs from an even
  // luma column on, with chroma subsampled across (a picture drawn at half
  // its width, but for the clamped columns at its edges): the wide kernels
  // then take them in one pass, in registers, and the few others one by
  // one. Empty where that does not hold.
  int pairsFrom_ = 0, pairsTo_ = 0;
  int lumaFrom_ = 0, lumaTo_ = 0;      // luma columns read
  int chromaFrom_ = 0, chromaTo_ = 0;  // chroma columns read (beyond the plane: its edge)
};

// The `region` of a source frame into `out` as working pixels (FrameRows
// above), with out's origin at the region's corner. The region is limited
// to the frame; an empty result leaves `out` empty. Row-parallel.
void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out, AlphaMode alpha);
// The whole frame.
void loadFrame(const VideoFrame& frame, WorkingImage& out, AlphaMode alpha);

// 8-bit rows already premultiplied, in the memory order B, G, R, A (a
// QImage in Format_ARGB32_Premultiplied on a little-endian machine), into
// `out` at origin (x, y).
void loadPremultipliedBgra8(const uint8_t* data, int64_t stride, int width, int height, int x,
                            int y, WorkingImage& out);

// Writes the picture into `out` (rgba8, rgba16 or float), straight alpha,
// each channel clamped to 0…1. Pixels of `out` outside the picture's size
// are left alone.
void storeFrame(const WorkingImage& image, PixelBuffer& out);
// One row of `width` premultiplied pixels the same way into `dst`.
void storeRow(const float* src, uint8_t* dst, int width, PixelFormat format);
// Rows y0 … y1 − 1 of premultiplied pixels (row y at rows + stride·(y − y0),
// stride in floats) into an encoder picture: straight colour clamped to
// 0…1 through the picture's matrix and range, rounded to the nearest level.
// Chroma is that of the mean colour of the pixels it covers (2 × 2 for
// 4:2:0, 2 × 1 for 4:2:2), centre-sited as frames are read back; y0 is even
// when chroma is subsampled down the picture. Only columns x0 … x1 − 1 are
// written (x1 < 0: to the right edge; row pointers still point at pixel
// 0); x0 is even when chroma is subsampled across.
void storeYuvRows(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, int x0 = 0, int x1 = -1);

// --- Blending in the encoder's YUV -------------------------------------------------

// Layers blended straight into an 8-bit 4:2:0 encoder picture, level by
// level, where the picture under them is a decoded one in the encoder's own
// layout: as YUV is an affine function of RGB, a source-over blend of the
// colours is the same blend of their levels (but for the clamping of colours
// outside the RGB cube, which YUV does not see). A chroma sample blends with
// the mean alpha of the pixels it covers.
//
// Fixed point, so nothing is rounded to whole levels but the output: a row
// in progress holds levels × 256 (uint16), weights are out of 16384
// (yuvWeight()). Integer arithmetic, so the plain and wide kernels give the
// same bits.

// A picture with alpha made ready to be blended into 8-bit 4:2:0 YUV, once
// for as long as it stays the same: at each pixel its premultiplied luma
// level × 128 and the share of what is under it that it keeps (of 16384);
// at each chroma sample the same for Cb and Cr, from the mean of the
// premultiplied levels and of the alphas of the 2 × 2 pixels it covers.
struct YuvOverlay {
  PixelRect rect;  // canvas pixels, chroma-aligned (x, y, width and height even)
  std::vector<uint16_t> luma, lumaKeep;      // rect.width a row
  std::vector<uint16_t> cb, cr, chromaKeep;  // rect.width / 2 a row
};
// `image` (premultiplied working pixels, its origin ignored) with its pixel
// (0, 0) at canvas (x, y), blended at `opacity`, for an encoder picture of
// `layout` (8 bits, 4:2:0): `rect` is the place of the image's pixels with
// any alpha widened to whole chroma samples (empty: none), transparent
// where the image does not reach. Colour is clamped to 0…1 first, as an
// encoder picture stores it.
void makeYuvOverlay(const WorkingImage& image, int x, int y, float opacity, const YuvLayout& layout, YuvOverlay& out);

// An opacity in 0…1 as a weight of 16384.
int yuvWeight(double opacity);
// Rows of n levels blended from `under` into `out` (they may be the same
// row), both 8-bit levels (L = uint8_t) or both levels × 256 (uint16_t):
//   an overlay row:  out = fg + keep·under;
//   a picture row `src` at `opacity` (yuvWeight()): out = o·src + (1 − o)·under;
//   the same at half size: src pixel i the mean of s0[2i], s0[2i + 1],
//   s1[2i] and s1[2i + 1].
template <class L>
void blendYuvOverlayRow(const L* under, L* out, const uint16_t* fg, const uint16_t* keep, int n);
template <class L>
void blendYuvRow(const L* under, L* out, const uint8_t* src, int opacity, int n);
template <class L>
void blendYuvHalfRow(const L* under, L* out, const uint8_t* s0, const uint8_t* s1, int opacity, int n);
// 8-bit levels to levels × 256, and back to the nearest level.
void widenYuvRow(const uint8_t* in, uint16_t* out, int n);
void narrowYuvRow(const uint16_t* in, uint8_t* out, int n);

// --- Shared filters --------------------------------------------------------------

// Gaussian blur of standard deviation `sigma` pixels, in place, over
// `channels` (1 or 4) interleaved floats per pixel with rows `stride` floats
// apart. Three running-sum box passes per axis stand in for the kernel
// (within a few percent of it, and as cheap for a radius of 100 as of 1);
// pixels beyond the edges repeat the edge pixel. Row-parallel; the working
// rows are kept per thread between calls. A sigma below 0.5 changes nothing.
void gaussianBlur(float* data, int width, int height, int64_t stride, int channels, double sigma);

// How far (pixels) gaussianBlur() reaches from a pixel: outside this band
// its input does not matter.
int gaussianReach(double sigma);

}  // namespace tremvalo
