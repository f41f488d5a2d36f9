// Drawing a prepared layer into one canvas row: inverse-mapped bilinear
// sampling with edge coverage (or a plain copy for a shift by whole
// pixels), fused with the blend. Decoded frames are premultiplied as they
// are read, so a layer with no pixel work of its own never needs a working
// copy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "compositing/BlendModes.h"
#include "compositing/FrameRenderer.h"

namespace tremvalo {
namespace {

using Placement = FrameRenderer::Placement;

inline int floorToInt(double v) {
  const int i = static_cast<int>(v);
  return v < i ? i - 1 : i;
}

// A working picture (premultiplied already); coordinates from its corner.
struct ImagePixels {
  const WorkingImage& image;
  explicit ImagePixels(const Placement& p) : image(*p.image) {}
  PixelRect extent() const { return image.extent(); }
  Px tap(int x, int y) const { return loadPx(image.pixel(x, y)); }
  const float* span(int x, int y, int, float*) const { return image.pixel(x, y); }
};

// Part of a decoded frame (straight alpha), premultiplied as it is read;
// coordinates from the part's corner.
template <class T>
struct FramePixels {
  const VideoFrame& frame;
  PixelRect part;
  explicit FramePixels(const Placement& p) : frame(*p.frame), part(p.part) {}
  PixelRect extent() const { return part; }
  Px tap(int x, int y) const { return premultiplied(pixelOf(frame.pixel<T>(part.x + x, part.y + y))); }
  const float* span(int x, int y, int n, float* scratch) const {
    const T* s = frame.pixel<T>(part.x + x, part.y + y);
    for (int i = 0; i < n; ++i, s += 4) storePx(scratch + 4 * i, premultiplied(pixelOf(s)));
    return scratch;
  }
};

// A decoded frame with a working patch (the blurred area) laid over it.
template <class T>
struct PatchedFramePixels {
  FramePixels<T> base;
  const WorkingImage& patch;
  explicit PatchedFramePixels(const Placement& p) : base(p), patch(*p.image) {}
  PixelRect extent() const { return base.part; }
  Px tap(int x, int y) const {
    const int px = base.part.x + x - patch.originX(), py = base.part.y + y - patch.originY();
    if (px >= 0 && py >= 0 && px < patch.width() && py < patch.height()) return loadPx(patch.pixel(px, py));
    return base.tap(x, y);
  }
  const float* span(int x, int y, int n, float* scratch) const {
    base.span(x, y, n, scratch);
    const int py = base.part.y + y - patch.originY();
    if (py < 0 || py >= patch.height()) return scratch;
    const int x0 = base.part.x + x, x1 = x0 + n;
    const int from = std::max(x0, patch.originX()), to = std::min(x1, patch.originX() + patch.width());
    if (from < to)
      std::memcpy(scratch + 4 * (from - x0), patch.pixel(from - patch.originX(), py),
                  4 * sizeof(float) * static_cast<size_t>(to - from));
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

template <class Src>
void drawRowWith(const Placement& p, int y, float* canvasRow, float* scratch) {
  const Src src(p);
  const PixelRect ext = src.extent();
  const PixelRect& area = p.area;
  if (p.wholePixelShift) {
    const float* row = src.span(area.x - p.dx - ext.x, y - p.dy - ext.y, area.width, scratch);
    blend::blendRow(p.mode, row, canvasRow + int64_t{4} * area.x, area.width, p.opacity);
    return;
  }
  const AffineTransform& inv = p.inverse;
  const int w = ext.width, h = ext.height;
  // Layer coordinates (from the extent's corner) of the row's first pixel
  // centre, then a step per pixel.
  const PointF start = inv.apply(PointF{area.x + 0.5, y + 0.5});
  double u = start.x - ext.x, v = start.y - ext.y;
  float* out = scratch;
  for (int i = 0; i < area.width; ++i, u += inv.a, v += inv.b, out += 4) {
    const double edge = std::min(std::min(u, w - u) * p.sx, std::min(v, h - v) * p.sy);
    if (!(edge > -0.5)) {
      storePx(out, splat(0));
      continue;
    }
    const float cover = edge >= 0.5 ? 1.0f : static_cast<float>(edge + 0.5);
    // Bilinear between the four nearest pixel centres, clamped inside the
    // picture so its own edge pixels are not darkened.
    const double fu = u - 0.5, fv = v - 0.5;
    const int x0 = floorToInt(fu), y0 = floorToInt(fv);
    const float ax = static_cast<float>(fu - x0), ay = static_cast<float>(fv - y0);
    const int xa = std::clamp(x0, 0, w - 1), xb = std::clamp(x0 + 1, 0, w - 1);
    const int ya = std::clamp(y0, 0, h - 1), yb = std::clamp(y0 + 1, 0, h - 1);
    const Px p00 = src.tap(xa, ya), p10 = src.tap(xb, ya), p01 = src.tap(xa, yb), p11 = src.tap(xb, yb);
    const Px top = p00 + (p10 - p00) * ax;
    const Px bottom = p01 + (p11 - p01) * ax;
    storePx(out, (top + (bottom - top) * ay) * cover);
  }
  blend::blendRow(p.mode, scratch, canvasRow + int64_t{4} * area.x, area.width, p.opacity);
}

bool isWholePixelShift(const AffineTransform& t) {
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && std::trunc(t.tx) == t.tx &&
         std::trunc(t.ty) == t.ty && std::fabs(t.tx) < 1e9 && std::fabs(t.ty) < 1e9;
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

}  // namespace

bool FrameRenderer::placeGeometry(Placement& p, const PixelRect& extent, const AffineTransform& toCanvas,
                                  int canvasWidth, int canvasHeight) {
  if (extent.isEmpty() || !(p.opacity > 0) || !toCanvas.isInvertible()) return false;
  const PixelRect canvas{0, 0, canvasWidth, canvasHeight};
  p.wholePixelShift = isWholePixelShift(toCanvas);
  if (p.wholePixelShift) {
    p.dx = static_cast<int>(toCanvas.tx);
    p.dy = static_cast<int>(toCanvas.ty);
    p.area = PixelRect{extent.x + p.dx, extent.y + p.dy, extent.width, extent.height}.intersected(canvas);
  } else {
    p.area = touchedPixels(
        toCanvas.apply(RectF{double(extent.x), double(extent.y), double(extent.width), double(extent.height)}),
        canvasWidth, canvasHeight);
    p.inverse = toCanvas.inverted();
    p.sx = std::hypot(toCanvas.a, toCanvas.b);
    p.sy = std::hypot(toCanvas.c, toCanvas.d);
  }
  return !p.area.isEmpty();
}

FrameRenderer::Placement::RowFn FrameRenderer::rowForImage() { return drawRowWith<ImagePixels>; }

FrameRenderer::Placement::RowFn FrameRenderer::rowForText() { return drawRowWith<TextPixels>; }

FrameRenderer::Placement::RowFn FrameRenderer::rowForFrame(PixelFormat format, bool patched) {
  switch (format) {
    case PixelFormat::rgba8: return patched ? drawRowWith<PatchedFramePixels<uint8_t>> : drawRowWith<FramePixels<uint8_t>>;
    case PixelFormat::rgba16:
      return patched ? drawRowWith<PatchedFramePixels<uint16_t>> : drawRowWith<FramePixels<uint16_t>>;
    case PixelFormat::rgbaFloat: return patched ? drawRowWith<PatchedFramePixels<float>> : drawRowWith<FramePixels<float>>;
  }
  return drawRowWith<FramePixels<uint16_t>>;
}

}  // namespace tremvalo
