// Drawing a prepared layer into a tile of canvas rows: inverse-mapped
// bilinear sampling with edge coverage (or a plain copy for a shift by
// whole pixels), fused with the blend. Decoded frames become working pixels
// as they are read (premultiplied unless their colour already is), so a
// layer with no pixel work of its own never needs a working copy. A planar
// frame drawn through a transform is the exception: converting YUV per tap
// would redo each source pixel several times, so each tile first converts
// the source pixels its taps reach, once, into a picture of its thread's
// (of an opaque 8-bit frame only the chroma, sampled as levels).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/compositing/BlendModes.h"
#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/LevelSampler.h"
#include "engine/compositing/PlaneSampler.h"

namespace tremvalo {
namespace {

using Placement = FrameRenderer::Placement;

inline int floorToInt(double v) {
  const int i = static_cast<int>(v);
  return v < i ? i - 1 : i;
}

// A row of the layer's samples onto the canvas: blended, or copied where
// the layer replaces what is under it (only where it covers every pixel
// opaquely, so the copy is what the blend would give).
inline void putRow(const Placement& p, const float* samples, float* canvas, int count) {
  if (p.replaces)
    std::memcpy(canvas, samples, sizeof(float) * 4 * static_cast<size_t>(count));
  else
    blend::blendRow(p.mode, samples, canvas, count, p.opacity);
}

// A working picture (premultiplied already); coordinates from its corner.
struct ImagePixels {
  const WorkingImage& image;
  explicit ImagePixels(const Placement& p) : image(*p.image) {}
  PixelRect extent() const { return image.extent(); }
  Px tap(int x, int y) const { return loadPx(image.pixel(x, y)); }
  // tap(x, y) is at rowAt(y) + columnAt(x).
  const float* rowAt(int y) const { return image.row(y); }
  int columnAt(int x) const { return 4 * x; }
  // The taps rowAt() and columnAt() read as they are, without clamping.
  PixelRect unclamped() const { return {0, 0, image.width(), image.height()}; }
  const float* rowAsIs(int y) const { return image.row(y); }
  int columnAsIs(int x) const { return 4 * x; }
  const float* span(int x, int y, int, float*) const { return image.pixel(x, y); }
};

// The converted part of a frame: the layer's extent is the frame's `part`,
// and `image` holds the pixels of it that reach the canvas (all of them or
// fewer); coordinates from the part's corner, kept inside the image.
struct RegionPixels {
  const WorkingImage& image;
  PixelRect part;
  int x0, y0;  // the image's corner, from the part's
  explicit RegionPixels(const Placement& p)
      : image(*p.image), part(p.part), x0(p.image->originX() - p.part.x), y0(p.image->originY() - p.part.y) {}
  PixelRect extent() const { return part; }
  Px tap(int x, int y) const { return loadPx(rowAt(y) + columnAt(x)); }
  const float* rowAt(int y) const { return image.row(std::clamp(y - y0, 0, image.height() - 1)); }
  int columnAt(int x) const { return 4 * std::clamp(x - x0, 0, image.width() - 1); }
  PixelRect unclamped() const {
    return PixelRect{x0, y0, image.width(), image.height()}.intersected({0, 0, part.width, part.height});
  }
  const float* rowAsIs(int y) const { return image.row(y - y0); }
  int columnAsIs(int x) const { return 4 * (x - x0); }
  const float* span(int x, int y, int, float*) const { return image.pixel(x - x0, y - y0); }
};

// Part of a packed decoded frame, made working pixels as it is read;
// coordinates from the part's corner.
template <class T, AlphaMode A>
struct FramePixels {
  const VideoFrame& frame;
  PixelRect part;
  explicit FramePixels(const Placement& p) : frame(*p.frame), part(p.part) {}
  PixelRect extent() const { return part; }
  Px tap(int x, int y) const { return workingPixel(pixelOf(frame.pixel<T>(part.x + x, part.y + y)), A); }
  const float* span(int x, int y, int n, float* scratch) const {
    const T* s = frame.pixel<T>(part.x + x, part.y + y);
    for (int i = 0; i < n; ++i, s += 4) storePx(scratch + 4 * i, workingPixel(pixelOf(s), A));
    return scratch;
  }
};

// Part of a planar decoded frame, converted row by row as it is read (only
// shifts by whole pixels read it: taps would be costly).
struct PlanarPixels {
  FrameRows rows;
  PixelRect part;
  explicit PlanarPixels(const Placement& p) : rows(*p.frame, p.alpha), part(p.part) {}
  PixelRect extent() const { return part; }
  Px tap(int x, int y) const {
    float px[4];
    rows.read(part.x + x, part.y + y, 1, px);
    return loadPx(px);
  }
  const float* span(int x, int y, int n, float* scratch) const {
    rows.read(part.x + x, part.y + y, n, scratch);
    return scratch;
  }
};

// A decoded frame with a working patch (the blurred area) laid over it.
template <class Base>
struct PatchedFramePixels {
  Base base;
  const WorkingImage& patch;
  explicit PatchedFramePixels(const Placement& p) : base(p), patch(*p.image) {}
  PixelRect extent() const { return base.part; }
  Px tap(int x, int y) const {
    const int px = base.part.x + x - patch.originX(), py = base.part.y + y - patch.originY();
    if (px >= 0 && py >= 0 && px < patch.width() && py < patch.height()) return loadPx(patch.pixel(px, py));
    return base.tap(x, y);
  }
  const float* span(int x, int y, int n, float* scratch) const {
    const int py = base.part.y + y - patch.originY();
    const int x0 = base.part.x + x, x1 = x0 + n;
    const int from = std::max(x0, patch.originX()), to = std::min(x1, patch.originX() + patch.width());
    if (py < 0 || py >= patch.height() || from >= to) {
      base.span(x, y, n, scratch);
      return scratch;
    }
    // The frame's pixels only beside the patch: under it they would be
    // read only to be overwritten.
    auto frameSpan = [&](int a, int b) {
      if (a >= b) return;
      const float* got = base.span(x + (a - x0), y, b - a, scratch + 4 * (a - x0));
      if (got != scratch + 4 * (a - x0)) std::memcpy(scratch + 4 * (a - x0), got, 4 * sizeof(float) * size_t(b - a));
    };
    frameSpan(x0, from);
    std::memcpy(scratch + 4 * (from - x0), patch.pixel(from - patch.originX(), py),
                4 * sizeof(float) * static_cast<size_t>(to - from));
    frameSpan(to, x1);
    return scratch;
  }
};

// A text picture: premultiplied 8-bit B, G, R, A bytes at its canvas place.
struct TextPixels {
  const uchar* bits;
  qsizetype stride;
  PixelRect part;
  explicit TextPixels(const Placement& p) : bits(p.text->constBits()), stride(p.text->bytesPerLine()), part(p.part) {}
  PixelRect extent() const { return part; }
  Px tap(int x, int y) const { return __builtin_shuffle(pixelOf(bits + stride * y + 4 * x), PxInt{2, 1, 0, 3}); }
  const float* span(int x, int y, int n, float* scratch) const {
    for (int i = 0; i < n; ++i) storePx(scratch + 4 * i, tap(x + i, y));
    return scratch;
  }
};

// Pixels held as float rows (a working picture): taps are read through a
// row pointer and a column offset.
template <class Src>
concept FloatRows = requires(const Src& s) {
  s.rowAt(0);
  s.columnAt(0);
};

#if defined(__x86_64__)
// Two pixels as the two halves of a register.
__attribute__((target("avx2"))) inline __m256 pixelPair(const float* lo, const float* hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}
__attribute__((target("avx2"))) inline __m256 splatPair(float lo, float hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(lo)), _mm_set1_ps(hi), 1);
}

// drawRowWith()'s samples four at a time (AVX2) where all four taps lie in
// float rows as they are and the edge coverage is full: u and v step as
// drawRowWith() steps them, edges, taps and weights come from the same
// operations, and the samples from the same float arithmetic, so the same
// bits. Marks the pixels it made in `done`; drawRowWith() makes the rest,
// at the points left in `us` and `vs` (the same steps' values, so it need
// not step through the pixels made here; room for count + 3).
template <class Src>
__attribute__((target("avx2"))) void sampleInnerWide(const Src& src, const PixelRect& in, double u, double v,
                                                     double du, double dv, int w, int h, double sx, double sy,
                                                     int count, float* out, uint8_t* done, double* us, double* vs) {
  alignas(16) int txs[4], tys[4], inside[4];
  alignas(16) float axs[4], ays[4];
  const __m256d half = _mm256_set1_pd(0.5), wd = _mm256_set1_pd(w), hd = _mm256_set1_pd(h);
  const __m256d sxd = _mm256_set1_pd(sx), syd = _mm256_set1_pd(sy);
  const __m128i x0 = _mm_set1_epi32(in.x - 1), x1 = _mm_set1_epi32(in.maxX() - 1);
  const __m128i y0 = _mm_set1_epi32(in.y - 1), y1 = _mm_set1_epi32(in.maxY() - 1);
  if (in.width < 2 || in.height < 2) {
    for (int i = 0; i < count; ++i, u += du, v += dv) us[i] = u, vs[i] = v;
    return;
  }
  // The rows as they are lie a stride apart from the corner of `in` on.
  const float* corner = src.rowAsIs(in.y) + src.columnAsIs(in.x);
  const int64_t stride = src.rowAsIs(in.y + 1) - src.rowAsIs(in.y);
  for (int i = 0; i < count; i += 4) {
    const int n = std::min(4, count - i);
    // The four points gathered in registers: four narrow stores read back
    // as one wide load would stall on every group.
    const double u0 = u, v0 = v;
    u += du, v += dv;
    const double u1 = u, v1 = v;
    if (n > 1) u += du, v += dv;
    const double u2 = u, v2 = v;
    if (n > 2) u += du, v += dv;
    const double u3 = u, v3 = v;
    if (n > 3) u += du, v += dv;
    const __m256d U = _mm256_setr_pd(u0, u1, u2, u3), V = _mm256_setr_pd(v0, v1, v2, v3);
    _mm256_storeu_pd(us + i, U);
    _mm256_storeu_pd(vs + i, V);
    const __m256d edge = _mm256_min_pd(_mm256_mul_pd(_mm256_min_pd(U, _mm256_sub_pd(wd, U)), sxd),
                                       _mm256_mul_pd(_mm256_min_pd(V, _mm256_sub_pd(hd, V)), syd));
    // Full coverage, and neither coordinate NaN (the vector minimum would
    // hide it).
    const __m256d full = _mm256_and_pd(_mm256_cmp_pd(edge, half, _CMP_GE_OQ),
                                       _mm256_cmp_pd(_mm256_mul_pd(U, V), _mm256_mul_pd(U, V), _CMP_ORD_Q));
    const __m256d fu = _mm256_sub_pd(U, half), fv = _mm256_sub_pd(V, half);
    const __m256d flu = _mm256_floor_pd(fu), flv = _mm256_floor_pd(fv);
    // Whole values beyond int's range become INT_MIN, never inside.
    const __m128i tx = _mm256_cvttpd_epi32(flu), ty = _mm256_cvttpd_epi32(flv);
    const __m128i ok = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(tx, x0), _mm_cmpgt_epi32(x1, tx)),
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(ty, y0), _mm_cmpgt_epi32(y1, ty)),
                      _mm256_cvtpd_epi32(_mm256_and_pd(full, _mm256_set1_pd(-1.0)))));
    _mm_store_si128(reinterpret_cast<__m128i*>(inside), ok);
    _mm_store_si128(reinterpret_cast<__m128i*>(txs), tx);
    _mm_store_si128(reinterpret_cast<__m128i*>(tys), ty);
    _mm_store_ps(axs, _mm256_cvtpd_ps(_mm256_sub_pd(fu, flu)));
    _mm_store_ps(ays, _mm256_cvtpd_ps(_mm256_sub_pd(fv, flv)));
    auto tap = [&](int k) { return corner + stride * (tys[k] - in.y) + 4 * (txs[k] - in.x); };
    for (int k = 0; k < n; ++k) {
      if (!inside[k]) continue;
      const float* ra = tap(k);
      const float* rb = ra + stride;
      if (k + 1 < n && inside[k + 1]) {
        // Two pixels to a register.
        const float* sa = tap(k + 1);
        const float* sb = sa + stride;
        const __m256 p00 = pixelPair(ra, sa), p10 = pixelPair(ra + 4, sa + 4);
        const __m256 p01 = pixelPair(rb, sb), p11 = pixelPair(rb + 4, sb + 4);
        const __m256 ax = splatPair(axs[k], axs[k + 1]), ay = splatPair(ays[k], ays[k + 1]);
        const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), ax));
        const __m256 bottom = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), ax));
        _mm256_storeu_ps(out + 4 * (i + k), _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), ay)));
        done[i + k] = done[i + k + 1] = 1;
        ++k;
        continue;
      }
      const Px p00 = loadPx(ra), p10 = loadPx(ra + 4), p01 = loadPx(rb), p11 = loadPx(rb + 4);
      const Px top = p00 + (p10 - p00) * axs[k];
      const Px bottom = p01 + (p11 - p01) * axs[k];
      storePx(out + 4 * (i + k), top + (bottom - top) * ays[k]);
      done[i + k] = 1;
    }
  }
}
#endif

template <class Src>
void drawRowWith(const Placement& p, int y, int x0, int x1, float* canvasRow, float* scratch) {
  const PixelRect& area = p.area;
  const int from = std::max(x0, area.x), count = std::min(x1, area.maxX()) - from;
  if (count <= 0) return;
  const Src src(p);
  const PixelRect ext = src.extent();
  if (p.wholePixelShift) {
    float* to = canvasRow + int64_t{4} * from;
    if (p.replaces) {
      // Read straight into the canvas.
      const float* row = src.span(from - p.dx - ext.x, y - p.dy - ext.y, count, to);
      if (row != to) std::memcpy(to, row, sizeof(float) * 4 * static_cast<size_t>(count));
      return;
    }
    const float* row = src.span(from - p.dx - ext.x, y - p.dy - ext.y, count, scratch);
    blend::blendRow(p.mode, row, to, count, p.opacity);
    return;
  }
  const AffineTransform& inv = p.inverse;
  const int w = ext.width, h = ext.height;
  // Layer coordinates (from the extent's corner) of the first pixel
  // centre, then a step per pixel.
  const PointF start = inv.apply(PointF{from + 0.5, y + 0.5});
  double u = start.x - ext.x, v = start.y - ext.y;
  float* out = scratch;
  // Taps whose four neighbours all lie in float rows as they are: read
  // through two row pointers, the clamps below being no-ops there.
  PixelRect inner;
  const uint8_t* done = nullptr;
  const double *us = nullptr, *vs = nullptr;
  if constexpr (FloatRows<Src>) {
    inner = src.unclamped();
#if defined(__x86_64__)
    if (wideKernelsEnabled()) {
      thread_local std::vector<uint8_t> doneStore;
      thread_local std::vector<double> pointStore;
      doneStore.assign(size_t(count), 0);
      if (pointStore.size() < 2 * size_t(count) + 8) pointStore.resize(2 * size_t(count) + 8);
      sampleInnerWide(src, inner, u, v, inv.a, inv.b, w, h, p.sx, p.sy, count, scratch, doneStore.data(),
                      pointStore.data(), pointStore.data() + count + 4);
      done = doneStore.data();
      us = pointStore.data();
      vs = pointStore.data() + count + 4;
    }
#endif
  }
  auto sample = [&](double u, double v, float* out) {
    const double edge = std::min(std::min(u, w - u) * p.sx, std::min(v, h - v) * p.sy);
    if (!(edge > -0.5)) {
      storePx(out, splat(0));
      return;
    }
    const float cover = edge >= 0.5 ? 1.0f : static_cast<float>(edge + 0.5);
    // Bilinear between the four nearest pixel centres, clamped inside the
    // picture so its own edge pixels are not darkened.
    const double fu = u - 0.5, fv = v - 0.5;
    const int tx = floorToInt(fu), ty = floorToInt(fv);
    const float ax = static_cast<float>(fu - tx), ay = static_cast<float>(fv - ty);
    bool asIs = false;
    if constexpr (FloatRows<Src>)
      asIs = tx >= inner.x && tx + 1 < inner.maxX() && ty >= inner.y && ty + 1 < inner.maxY();
    Px p00, p10, p01, p11;
    if constexpr (FloatRows<Src>) {
      if (asIs) {
        const float* ra = src.rowAsIs(ty) + src.columnAsIs(tx);
        const float* rb = src.rowAsIs(ty + 1) + src.columnAsIs(tx);
        p00 = loadPx(ra), p10 = loadPx(ra + 4), p01 = loadPx(rb), p11 = loadPx(rb + 4);
      }
    }
    if (!asIs) {
      const int xa = std::clamp(tx, 0, w - 1), xb = std::clamp(tx + 1, 0, w - 1);
      const int ya = std::clamp(ty, 0, h - 1), yb = std::clamp(ty + 1, 0, h - 1);
      p00 = src.tap(xa, ya), p10 = src.tap(xb, ya), p01 = src.tap(xa, yb), p11 = src.tap(xb, yb);
    }
    const Px top = p00 + (p10 - p00) * ax;
    const Px bottom = p01 + (p11 - p01) * ax;
    storePx(out, (top + (bottom - top) * ay) * cover);
  };
  // Stepping u and v pixel by pixel chains every pixel on the one before;
  // past the wide kernel each pixel's point is at hand.
  if (done)
    for (int i = 0; i < count; ++i) {
      if (!done[i]) sample(us[i], vs[i], out + 4 * i);
    }
  else
    for (int i = 0; i < count; ++i, u += inv.a, v += inv.b) sample(u, v, out + 4 * i);
  putRow(p, scratch, canvasRow + int64_t{4} * from, count);
}

// The canvas pixels the transformed extent can touch.
PixelRect touchedPixels(const RectF& r, int canvasWidth, int canvasHeight) {
  auto clampTo = [](double v, int hi) { return pixelClamp(v, 0, hi); };
  const int x0 = clampTo(std::floor(r.minX()) - 1, canvasWidth);
  const int y0 = clampTo(std::floor(r.minY()) - 1, canvasHeight);
  const int x1 = clampTo(std::ceil(r.maxX()) + 1, canvasWidth);
  const int y1 = clampTo(std::ceil(r.maxY()) + 1, canvasHeight);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The pixels of `extent` (layer coordinates) that bilinear taps for the
// canvas pixels of `canvas` read, through `inverse` (canvas → layer).
PixelRect pixelsRead(const AffineTransform& inverse, const PixelRect& canvas, const PixelRect& extent) {
  const RectF read =
      inverse.apply(RectF{double(canvas.x), double(canvas.y), double(canvas.width), double(canvas.height)});
  // Whole pixels, one more each side for the neighbours.
  auto px = [](double v) { return pixelClamp(v, -1000000000, 1000000000); };
  const int x0 = px(std::floor(read.minX())) - 1, y0 = px(std::floor(read.minY())) - 1;
  const int x1 = px(std::ceil(read.maxX())) + 1, y1 = px(std::ceil(read.maxY())) + 1;
  return PixelRect{x0, y0, x1 - x0, y1 - y0}.intersected(extent);
}

}  // namespace

PixelRect FrameRenderer::seenPixels(const PixelRect& extent, const AffineTransform& toCanvas, int canvasWidth,
                                    int canvasHeight) {
  if (!toCanvas.isInvertible()) return {};
  return pixelsRead(toCanvas.inverted(), {0, 0, canvasWidth, canvasHeight}, extent);
}

PixelRect FrameRenderer::opaquePixels(const Placement& p, const PixelRect& extent, const AffineTransform& toCanvas) {
  // Decoded YUV without alpha, drawn as it was decoded (a held copy is its
  // conversion; a blurred patch or effects are not), unturned: every tap
  // has alpha 1, and so has every sample clear of the edges.
  const VideoFrame* f = p.frame;
  if (!f || !f->isPlanar() || f->yuv->hasAlpha || p.mode != BlendMode::normal || !(p.opacity >= 1) ||
      toCanvas.b != 0 || toCanvas.c != 0)
    return {};
  const bool asDecoded = p.draw == drawForScaledPlanes() || p.draw == drawForTiledPlanes() ||
                         p.draw == drawForRegion() || p.draw == drawForFrame(*f, false, p.alpha);
  if (!asDecoded) return {};
  if (p.wholePixelShift) return p.area;
  // Pixels wholly inside the drawn rectangle have full edge coverage; one
  // more pixel each side keeps clear of rounding in the edge arithmetic.
  const RectF r =
      toCanvas.apply(RectF{double(extent.x), double(extent.y), double(extent.width), double(extent.height)});
  auto px = [](double v) { return pixelClamp(v, -1000000000, 1000000000); };
  const int x0 = px(std::ceil(r.minX())) + 1, y0 = px(std::ceil(r.minY())) + 1;
  const int x1 = px(std::floor(r.maxX())) - 1, y1 = px(std::floor(r.maxY())) - 1;
  if (x1 <= x0 || y1 <= y0) return {};
  return PixelRect{x0, y0, x1 - x0, y1 - y0}.intersected(p.area);
}

bool FrameRenderer::placeGeometry(Placement& p, const PixelRect& extent, const AffineTransform& toCanvas,
                                  int canvasWidth, int canvasHeight) {
  if (extent.isEmpty() || !(p.opacity > 0) || !toCanvas.isInvertible()) return false;
  const PixelRect canvas{0, 0, canvasWidth, canvasHeight};
  p.wholePixelShift = isWholePixelShift(toCanvas);
  if (p.wholePixelShift) {
    p.dx = static_cast<int>(std::round(toCanvas.tx));
    p.dy = static_cast<int>(std::round(toCanvas.ty));
    p.area = PixelRect{extent.x + p.dx, extent.y + p.dy, extent.width, extent.height}.intersected(canvas);
  } else {
    p.area = touchedPixels(
        toCanvas.apply(RectF{double(extent.x), double(extent.y), double(extent.width), double(extent.height)}),
        canvasWidth, canvasHeight);
    p.inverse = toCanvas.inverted();
    const double x0 = extent.x, y0 = extent.y, x1 = extent.maxX(), y1 = extent.maxY();
    p.corners[0] = toCanvas.apply(PointF{x0, y0});
    p.corners[1] = toCanvas.apply(PointF{x1, y0});
    p.corners[2] = toCanvas.apply(PointF{x1, y1});
    p.corners[3] = toCanvas.apply(PointF{x0, y1});
    p.sx = std::hypot(toCanvas.a, toCanvas.b);
    p.sy = std::hypot(toCanvas.c, toCanvas.d);
  }
  return !p.area.isEmpty();
}

namespace {

// A sample column inside the layer's edges, as the row loop reads it.
struct InnerColumn {
  int a, b;  // the two taps' offsets in a row
  float ax, cover;
};

// One row of bilinear samples between rows `ra` and `rb` at weight `ay`,
// for columns inside the edges: top = p00 + (p10 − p00)·ax, bottom the
// same, then (top + (bottom − top)·ay)·cover, as drawRowWith().
void sampleInnerRow(const float* ra, const float* rb, float ay, const InnerColumn* c, int n, float* out) {
  for (int i = 0; i < n; ++i, out += 4) {
    const Px p00 = loadPx(ra + c[i].a), p10 = loadPx(ra + c[i].b), p01 = loadPx(rb + c[i].a), p11 = loadPx(rb + c[i].b);
    const Px top = p00 + (p10 - p00) * c[i].ax;
    const Px bottom = p01 + (p11 - p01) * c[i].ax;
    storePx(out, (top + (bottom - top) * ay) * c[i].cover);
  }
}

#if defined(__x86_64__)

// The same two pixels at a time (AVX2); the same operations in the same
// order, so the same bits.
__attribute__((target("avx2"))) void sampleInnerRowWide(const float* ra, const float* rb, float ay,
                                                        const InnerColumn* c, int n, float* out) {
  const __m256 y = _mm256_set1_ps(ay);
  int i = 0;
  for (; i + 2 <= n; i += 2, out += 8) {
    const InnerColumn &c0 = c[i], &c1 = c[i + 1];
    const __m256 p00 = pixelPair(ra + c0.a, ra + c1.a), p10 = pixelPair(ra + c0.b, ra + c1.b);
    const __m256 p01 = pixelPair(rb + c0.a, rb + c1.a), p11 = pixelPair(rb + c0.b, rb + c1.b);
    const __m256 ax = splatPair(c0.ax, c1.ax), cover = splatPair(c0.cover, c1.cover);
    const __m256 top = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), ax));
    const __m256 bottom = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), ax));
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), y)), cover));
  }
  sampleInnerRow(ra, rb, ay, c + i, n - i, out);
}
#endif

// A layer only scaled and moved (no turn) through its tile: the sample
// columns are the same for every row, so their taps, weights and edge
// coverage are worked out once for the tile; the arithmetic is the same as
// drawRowWith's, so are the pixels. Rows clear of the top and bottom edges
// read pixels held as float rows through offsets worked out once too.
template <class Src>
void drawAxisAlignedTile(const Placement& p, const Placement::Tile& t, int y0, int y1, float* scratch) {
  const PixelRect& area = p.area;
  const int from = std::max(t.x0, area.x), count = std::min(t.x1, area.maxX()) - from;
  if (count <= 0 || y0 >= y1) return;
  const Src src(p);
  const PixelRect ext = src.extent();
  const AffineTransform& inv = p.inverse;
  const int w = ext.width, h = ext.height;
  struct Column {
    double edge;
    int xa, xb;
    float ax;
  };
  thread_local std::vector<Column> columnStore;
  if (columnStore.size() < size_t(count)) columnStore.resize(size_t(count));
  Column* columns = columnStore.data();
  double u = inv.apply(PointF{from + 0.5, y0 + 0.5}).x - ext.x;
  for (int i = 0; i < count; ++i, u += inv.a) {
    const double fu = u - 0.5;
    const int tx = floorToInt(fu);
    columns[i] = {std::min(u, w - u) * p.sx, std::clamp(tx, 0, w - 1), std::clamp(tx + 1, 0, w - 1),
                  static_cast<float>(fu - tx)};
  }
  // Where a row is clear of the top and bottom edges, a column's coverage
  // is its own: 1 inside, partial near the sides, nothing beyond them (only
  // at either end: the coverage rises, then falls).
  int inner0 = 0, inner1 = 0;
  thread_local std::vector<InnerColumn> innerStore;
  if constexpr (FloatRows<Src>) {
    while (inner0 < count && !(columns[inner0].edge > -0.5)) ++inner0;
    inner1 = count;
    while (inner1 > inner0 && !(columns[inner1 - 1].edge > -0.5)) --inner1;
    if (innerStore.size() < size_t(count)) innerStore.resize(size_t(count));
    for (int i = inner0; i < inner1; ++i) {
      const Column& c = columns[i];
      if (!(c.edge > -0.5)) {  // not one run after all: every row the long way
        inner1 = inner0;
        break;
      }
      innerStore[i] = {src.columnAt(c.xa), src.columnAt(c.xb), c.ax,
                       c.edge >= 0.5 ? 1.0f : static_cast<float>(c.edge + 0.5)};
    }
  }
  const bool wide = wideKernelsEnabled();
  for (int y = y0; y < y1; ++y) {
    const double v = inv.apply(PointF{from + 0.5, y + 0.5}).y - ext.y;
    const double edgeY = std::min(v, h - v) * p.sy;
    const double fv = v - 0.5;
    const int ty = floorToInt(fv);
    const float ay = static_cast<float>(fv - ty);
    const int ya = std::clamp(ty, 0, h - 1), yb = std::clamp(ty + 1, 0, h - 1);
    float* out = scratch;
    if constexpr (FloatRows<Src>) {
      if (edgeY >= 0.5 && inner0 < inner1) {
        for (int i = 0; i < inner0; ++i) storePx(scratch + 4 * i, splat(0));
        for (int i = inner1; i < count; ++i) storePx(scratch + 4 * i, splat(0));
        const float *ra = src.rowAt(ya), *rb = src.rowAt(yb);
#if defined(__x86_64__)
        if (wide)
          sampleInnerRowWide(ra, rb, ay, innerStore.data() + inner0, inner1 - inner0, scratch + 4 * inner0);
        else
#endif
          sampleInnerRow(ra, rb, ay, innerStore.data() + inner0, inner1 - inner0, scratch + 4 * inner0);
        putRow(p, scratch, t.rows + t.rowStride * (y - t.y0) + int64_t{4} * from, count);
        continue;
      }
    }
    for (int i = 0; i < count; ++i, out += 4) {
      const Column& c = columns[i];
      const double edge = std::min(c.edge, edgeY);
      if (!(edge > -0.5)) {
        storePx(out, splat(0));
        continue;
      }
      const float cover = edge >= 0.5 ? 1.0f : static_cast<float>(edge + 0.5);
      const Px p00 = src.tap(c.xa, ya), p10 = src.tap(c.xb, ya), p01 = src.tap(c.xa, yb), p11 = src.tap(c.xb, yb);
      const Px top = p00 + (p10 - p00) * c.ax;
      const Px bottom = p01 + (p11 - p01) * c.ax;
      storePx(out, (top + (bottom - top) * ay) * cover);
    }
    putRow(p, scratch, t.rows + t.rowStride * (y - t.y0) + int64_t{4} * from, count);
  }
}

// The tile's rows, each drawn on its own.
template <class Src>
void drawTileWith(const Placement& p, const Placement::Tile& t, float* scratch) {
  const int from = std::max(t.y0, p.area.y), to = std::min(t.y1, p.area.maxY());
  if (!p.wholePixelShift && p.inverse.b == 0 && p.inverse.c == 0) {
    drawAxisAlignedTile<Src>(p, t, from, to, scratch);
    return;
  }
  for (int y = from; y < to; ++y) drawRowWith<Src>(p, y, t.x0, t.x1, t.rows + t.rowStride * (y - t.y0), scratch);
}

// The least and greatest x of the parts of a convex quadrilateral lying in
// the strip ya ≤ y ≤ yb; false when none does.
bool quadSpan(const PointF (&q)[4], double ya, double yb, double& lo, double& hi) {
  lo = HUGE_VAL;
  hi = -HUGE_VAL;
  auto take = [&](double x) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  };
  for (int k = 0; k < 4; ++k) {
    const PointF a = q[k], b = q[(k + 1) % 4];
    if (a.y >= ya && a.y <= yb) take(a.x);
    // Where the edge crosses the strip's two lines.
    for (const double line : {ya, yb})
      if ((a.y < line) != (b.y < line)) take(a.x + (b.x - a.x) * (line - a.y) / (b.y - a.y));
  }
  return lo <= hi;
}

}  // namespace

PixelRect FrameRenderer::Placement::reachedIn(int y0, int y1) const {
  const int r0 = std::max(y0, area.y), r1 = std::min(y1, area.maxY());
  if (r0 >= r1) return {};
  if (wholePixelShift) return {area.x, r0, area.width, r1 - r0};
  // A pixel is drawn where its centre lies within half a pixel of the
  // layer's edges along its axes: within 0.71 of the quadrilateral. So the
  // quadrilateral a row more each way, and two columns more each side.
  double lo, hi;
  if (!quadSpan(corners, r0 - 1.0, r1 + 1.0, lo, hi)) return {};
  const int x0 = std::max(area.x, pixelClamp(std::floor(lo) - 2, area.x, area.maxX()));
  const int x1 = std::min(area.maxX(), pixelClamp(std::ceil(hi) + 2, area.x, area.maxX()));
  return x0 < x1 ? PixelRect{x0, r0, x1 - x0, r1 - r0} : PixelRect{};
}

namespace {

// What a tile of a planar frame drawn through a transform reads: the
// tile's canvas pixels the layer's area holds, the frame's pixels their
// taps reach, and the tile's corners in the layer's pixels.
struct TileReads {
  int x0, x1, y0, y1;
  PixelRect footprint;
  PointF corners[4];

  TileReads(const Placement& p, const Placement::Tile& t)
      : x0(std::max(t.x0, p.area.x)),
        x1(std::min(t.x1, p.area.maxX())),
        y0(std::max(t.y0, p.area.y)),
        y1(std::min(t.y1, p.area.maxY())) {
    if (x0 >= x1 || y0 >= y1) return;
    footprint = pixelsRead(p.inverse, {x0, y0, x1 - x0, y1 - y0}, p.part);
    corners[0] = p.inverse.apply(PointF{double(x0), double(y0)});
    corners[1] = p.inverse.apply(PointF{double(x1), double(y0)});
    corners[2] = p.inverse.apply(PointF{double(x1), double(y1)});
    corners[3] = p.inverse.apply(PointF{double(x0), double(y1)});
  }
  bool empty() const { return x0 >= x1 || y0 >= y1 || footprint.isEmpty(); }

  // Pixels from … from + n − 1 of each row j the taps can read, to `read`.
  template <class Read>
  void eachSpan(const Placement& p, Read&& read) const {
    for (int j = footprint.y; j < footprint.maxY(); ++j) {
      // Taps read row j for sample points within [j − ½, j + 1½), a
      // quarter of a pixel more each way covering rounding; the part's
      // first and last rows also for every point beyond them, whose taps
      // are clamped onto them.
      const double ya = j == p.part.y ? -HUGE_VAL : j - 0.75;
      const double yb = j == p.part.maxY() - 1 ? HUGE_VAL : j + 1.75;
      double lo, hi;
      if (!quadSpan(corners, ya, yb, lo, hi)) continue;
      const int from = std::max(footprint.x, pixelClamp(std::floor(lo), -1000000000, 1000000000) - 2);
      const int to = std::min(footprint.maxX(), pixelClamp(std::ceil(hi), -1000000000, 1000000000) + 2);
      if (from < to) read(from, j, to - from);
    }
  }
};

// The rows of a tile of an opaque 8-bit frame sampled as levels: the
// chroma its taps read upsampled, then row by row the columns the layer
// reaches, as row(sampler, y, from, count, u, v) with the first sample's
// point (u, v) in the part; each next one is (inverse.a, inverse.b) on.
template <class Row>
void levelRows(const Placement& p, const TileReads& g, Row&& row) {
  LevelSampler sampler(*p.frame, p.part, p.sx, p.sy);
  sampler.reset(g.footprint);
  g.eachSpan(p, [&](int from, int j, int n) { sampler.fill(from, j, n); });
  constexpr int kRowsReached = 4;
  for (int r = g.y0; r < g.y1; r += kRowsReached) {
    // Only the columns the layer reaches in these rows: beside them its
    // samples would be nothing, blended to no change.
    const int r1 = std::min(g.y1, r + kRowsReached);
    const PixelRect reached = p.reachedIn(r, r1);
    const int from = std::max(g.x0, reached.x), count = std::min(g.x1, reached.maxX()) - from;
    if (reached.isEmpty() || count <= 0) continue;
    for (int y = r; y < r1; ++y) {
      const PointF start = p.inverse.apply(PointF{from + 0.5, y + 0.5});
      row(sampler, y, from, count, start.x - p.part.x, start.y - p.part.y);
    }
  }
}

// A planar frame through a transform: the source pixels the tile reads,
// converted into a picture of this thread's, then sampled like any
// converted region. Row by row only the span the tile's taps can reach is
// converted (a turned tile reads a slanted band of its source). An opaque
// 8-bit frame has only its chroma upsampled so, and is sampled as levels
// (LevelSampler): each output pixel converted once rather than every
// source pixel under it.
void drawTiledPlanes(const Placement& p, const Placement::Tile& t, float* scratch) {
  const TileReads g(p, t);
  if (g.empty()) return;
  if (FrameRenderer::planeSamplingEnabled() && LevelSampler::takes(*p.frame)) {
    levelRows(p, g, [&](const LevelSampler& sampler, int y, int from, int count, double u, double v) {
      sampler.row(u, v, p.inverse.a, p.inverse.b, count, scratch);
      putRow(p, scratch, t.rows + t.rowStride * (y - t.y0) + int64_t{4} * from, count);
    });
    return;
  }
  thread_local WorkingImage converted;
  converted.reset(g.footprint.width, g.footprint.height);
  converted.setOrigin(g.footprint.x, g.footprint.y);
  const FrameRows rows(*p.frame, p.alpha);
  g.eachSpan(p, [&](int from, int j, int n) {
    rows.read(from, j, n, converted.pixel(from - g.footprint.x, j - g.footprint.y));
  });
  Placement region = p;
  region.image = &converted;
  drawTileWith<RegionPixels>(region, t, scratch);
}

// drawTiledPlanes()'s samples of a frame LevelSampler takes, written
// rather than blended, channel by channel: a tile row's pixel x has its
// red at rows[x], its green, blue and alpha rowStride / 4 floats on each.
// The columns the layer does not reach are left as they are.
void stageTiledPlanes(const Placement& p, const Placement::Tile& t, float*) {
  const TileReads g(p, t);
  if (g.empty()) return;
  const int64_t plane = t.rowStride / 4;
  levelRows(p, g, [&](const LevelSampler& sampler, int y, int from, int count, double u, double v) {
    float* const row = t.rows + t.rowStride * (y - t.y0) + from;
    float* const channels[4] = {row, row + plane, row + 2 * plane, row + 3 * plane};
    sampler.rowChannels(u, v, p.inverse.a, p.inverse.b, count, channels);
  });
}

// An opaque planar frame drawn smaller without a turn: each output pixel
// sampled from the planes (PlaneSampler), with drawAxisAlignedTile's taps,
// weights and edge coverage; where its blur regions change it, from their
// patch.
void drawScaledPlanes(const Placement& p, const Placement::Tile& t, float* scratch) {
  const PixelRect& area = p.area;
  const int from = std::max(t.x0, area.x), count = std::min(t.x1, area.maxX()) - from;
  const int y0 = std::max(t.y0, area.y), y1 = std::min(t.y1, area.maxY());
  if (count <= 0 || y0 >= y1) return;
  const PixelRect ext = p.part;
  const AffineTransform& inv = p.inverse;
  const int w = ext.width, h = ext.height;
  // What a set of columns is worked out from: the tiles down the layer
  // (drawn by this thread one after the other) have the same.
  struct ColumnsOf {
    double u, step, sx;
    int x, width, count;
    bool operator==(const ColumnsOf&) const = default;
  };
  struct ColumnSet {
    ColumnsOf key{0, 0, 0, 0, 0, -1};
    std::vector<double> edges;
    std::vector<PlaneSampler::Column> columns;
    // The columns short of full coverage (the few at the picture's sides):
    // on rows clear of its top and bottom only they need any.
    std::vector<int> edgeColumns;
    int edgeCount = 0;
  };
  // A few kept: a thread draws the frame's layers in turn, band by band.
  constexpr size_t kKept = 4;
  thread_local std::array<ColumnSet, kKept> sets;
  thread_local size_t nextSet = 0;
  const ColumnsOf key{inv.apply(PointF{from + 0.5, y0 + 0.5}).x - ext.x, inv.a, p.sx, ext.x, w, count};
  ColumnSet* set = nullptr;
  for (ColumnSet& s : sets)
    if (s.key == key) set = &s;
  if (!set) {
    set = &sets[nextSet++ % kKept];
    set->edges.resize(size_t(count)), set->edgeColumns.resize(size_t(count)), set->columns.resize(size_t(count));
    set->edgeCount = 0;
    double u = key.u;
    for (int i = 0; i < count; ++i, u += inv.a) {
      const double fu = u - 0.5;
      const int tx = floorToInt(fu);
      set->edges[size_t(i)] = std::min(u, w - u) * p.sx;
      if (!(set->edges[size_t(i)] >= 0.5)) set->edgeColumns[size_t(set->edgeCount++)] = i;
      set->columns[size_t(i)] = {ext.x + std::clamp(tx, 0, w - 1), ext.x + std::clamp(tx + 1, 0, w - 1),
                                 static_cast<float>(fu - tx)};
    }
    set->key = key;
  }
  const double* edges = set->edges.data();
  const PlaneSampler::Column* columns = set->columns.data();
  const int* edgeColumns = set->edgeColumns.data();
  const int edgeCount = set->edgeCount;
  PlaneSampler sampler(*p.frame);
  sampler.setColumns(columns, count);
  // Under a blurred patch: the columns whose taps reach what the blur
  // changes (the taps of one column are neighbours, so both lie in the
  // patch, which reaches a pixel further).
  const PixelRect& changed = p.blurChanged;
  thread_local std::vector<int> patchedStore;
  int patchedCount = 0;
  auto tapRow = [&](int y) {
    const int ty = floorToInt(inv.apply(PointF{from + 0.5, y + 0.5}).y - ext.y - 0.5);
    return std::pair(ext.y + std::clamp(ty, 0, h - 1), ext.y + std::clamp(ty + 1, 0, h - 1));
  };
  // The tap rows run one way down the tile (up for a flipped layer).
  const auto [firstA, firstB] = tapRow(y0);
  const auto [lastA, lastB] = tapRow(y1 - 1);
  const bool rowsReach = std::max({firstA, firstB, lastA, lastB}) >= changed.y &&
                         std::min({firstA, firstB, lastA, lastB}) < changed.maxY();
  if (p.image && !changed.isEmpty() && rowsReach) {
    if (patchedStore.size() < size_t(count)) patchedStore.resize(size_t(count));
    auto inside = [&](int x) { return x >= changed.x && x < changed.maxX(); };
    for (int i = 0; i < count; ++i)
      if (inside(columns[i].xa) || inside(columns[i].xb)) patchedStore[size_t(patchedCount++)] = i;
  }
  for (int y = y0; y < y1; ++y) {
    const double v = inv.apply(PointF{from + 0.5, y + 0.5}).y - ext.y;
    const double edgeY = std::min(v, h - v) * p.sy;
    const double fv = v - 0.5;
    const int ty = floorToInt(fv);
    float* canvas = t.rows + t.rowStride * (y - t.y0) + int64_t{4} * from;
    // Where it replaces the canvas, sampled straight into it.
    float* out = p.replaces ? canvas : scratch;
    const int ya = ext.y + std::clamp(ty, 0, h - 1), yb = ext.y + std::clamp(ty + 1, 0, h - 1);
    const float ay = static_cast<float>(fv - ty);
    sampler.row(ya, yb, ay, out);
    if (patchedCount > 0 && ((ya >= changed.y && ya < changed.maxY()) || (yb >= changed.y && yb < changed.maxY()))) {
      // Bilinear in the patch, as a converted region is sampled.
      const WorkingImage& patch = *p.image;
      const float* ra = patch.row(ya - patch.originY());
      const float* rb = patch.row(yb - patch.originY());
      for (int k = 0; k < patchedCount; ++k) {
        const int i = patchedStore[size_t(k)];
        const PlaneSampler::Column& c = columns[i];
        const int a = 4 * (c.xa - patch.originX()), b = 4 * (c.xb - patch.originX());
        const Px p00 = loadPx(ra + a), p10 = loadPx(ra + b), p01 = loadPx(rb + a), p11 = loadPx(rb + b);
        const Px top = p00 + (p10 - p00) * c.ax;
        const Px bottom = p01 + (p11 - p01) * c.ax;
        storePx(out + 4 * i, top + (bottom - top) * ay);
      }
    }
    auto cover = [&](int i) {
      const double edge = std::min(edges[i], edgeY);
      if (edge >= 0.5) return;
      float* px = out + 4 * i;
      storePx(px, edge > -0.5 ? loadPx(px) * static_cast<float>(edge + 0.5) : splat(0));
    };
    if (edgeY >= 0.5)
      for (int k = 0; k < edgeCount; ++k) cover(edgeColumns[k]);
    else
      for (int i = 0; i < count; ++i) cover(i);
    if (out == scratch) putRow(p, scratch, canvas, count);
  }
}

template <class Base>
Placement::DrawFn drawFor(bool patched) {
  return patched ? drawTileWith<PatchedFramePixels<Base>> : drawTileWith<Base>;
}

template <AlphaMode A>
Placement::DrawFn drawForPacked(PixelFormat format, bool patched) {
  switch (format) {
    case PixelFormat::rgba8: return drawFor<FramePixels<uint8_t, A>>(patched);
    case PixelFormat::rgba16: return drawFor<FramePixels<uint16_t, A>>(patched);
    case PixelFormat::rgbaFloat: return drawFor<FramePixels<float, A>>(patched);
  }
  return drawFor<FramePixels<uint16_t, A>>(patched);
}

}  // namespace

FrameRenderer::Placement::DrawFn FrameRenderer::drawForImage() { return drawTileWith<ImagePixels>; }

FrameRenderer::Placement::DrawFn FrameRenderer::drawForText() { return drawTileWith<TextPixels>; }

FrameRenderer::Placement::DrawFn FrameRenderer::drawForRegion() { return drawTileWith<RegionPixels>; }

FrameRenderer::Placement::DrawFn FrameRenderer::drawForTiledPlanes() { return drawTiledPlanes; }

FrameRenderer::Placement::DrawFn FrameRenderer::stageForTiledPlanes() { return stageTiledPlanes; }

FrameRenderer::Placement::DrawFn FrameRenderer::drawForScaledPlanes() { return drawScaledPlanes; }

FrameRenderer::Placement::DrawFn FrameRenderer::drawForFrame(const VideoFrame& frame, bool patched, AlphaMode alpha) {
  if (frame.isPlanar()) return drawFor<PlanarPixels>(patched);
  return alpha == AlphaMode::straight ? drawForPacked<AlphaMode::straight>(frame.format, patched)
                                      : drawForPacked<AlphaMode::premultiplied>(frame.format, patched);
}

bool FrameRenderer::isWholePixelShift(const AffineTransform& t) {
  // A placement worked out in doubles from fractions of the canvas lands
  // a hair off whole pixels (a 512-pixel logo at y = 60 of 1080 comes out
  // at 59.999999999999964): within a millionth of a pixel, over any canvas,
  // it is the shift it was meant to be, and bilinear taps would give its
  // pixels back anyway.
  constexpr double kScale = 1e-12, kShift = 1e-6;
  return t.b == 0 && t.c == 0 && std::fabs(t.a - 1) <= kScale && std::fabs(t.d - 1) <= kScale &&
         std::fabs(t.tx) < 1e9 && std::fabs(t.ty) < 1e9 && std::fabs(t.tx - std::round(t.tx)) <= kShift &&
         std::fabs(t.ty - std::round(t.ty)) <= kShift;
}

}  // namespace tremvalo
