#include "compositing/PrivacyBlurRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace tremvalo {
namespace {

constexpr int kMaskLongSide = 512;
constexpr int kMaskShortSideMin = 16;
// The cache has no fixed size in spirit; this only bounds a pathological
// run of distinct shapes. Cleared entries are redrawn identically.
constexpr size_t kMaskCacheLimit = 512;
// Radii and feathers far beyond any picture are held to this many pixels.
constexpr double kLargestRadius = 100000;

std::mutex gMaskLock;
std::unordered_map<std::string, std::shared_ptr<const PrivacyBlurRenderer::MaskBitmap>> gMasks;
std::atomic<int64_t> gMasksDrawn{0};

// The region's area in buffer pixels, with the working window around it.
struct RegionPlacement {
  RectF area;          // C: the shape's rectangle in the buffer
  PixelRect window;    // pixels whose mask can be above zero, inside the image
  double sizeFactor;   // natural height / 1080, at least 0.05
};

// Overlap of the pixel span [p, p + 1) with [lo, hi).
inline float spanCoverage(int p, double lo, double hi) {
  return static_cast<float>(std::clamp(std::min(hi, p + 1.0) - std::max(lo, double(p)), 0.0, 1.0));
}

std::shared_ptr<PrivacyBlurRenderer::MaskBitmap> drawShape(const BlurRegion& region, int w, int h) {
  QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) return nullptr;
  canvas.fill(Qt::transparent);
  {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const std::vector<RegionPoint> none;
    const auto& points = region.points ? *region.points : none;
    if (region.shape == BlurRegion::Shape::ellipse) {
      p.drawEllipse(QRectF(0, 0, w, h));
    } else if (region.shape == BlurRegion::Shape::polygon && points.size() >= 3) {
      QPainterPath path;
      path.setFillRule(Qt::WindingFill);
      path.moveTo(points[0].x * w, points[0].y * h);
      for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].x * w, points[i].y * h);
      path.closeSubpath();
      p.drawPath(path);
    } else {
      p.fillRect(QRectF(0, 0, w, h), Qt::white);
    }
  }
  auto mask = std::make_shared<PrivacyBlurRenderer::MaskBitmap>();
  mask->width = w;
  mask->height = h;
  mask->coverage.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    for (int x = 0; x < w; ++x) mask->coverage[static_cast<size_t>(y) * w + x] = qAlpha(line[x]) / 255.0f;
  }
  return mask;
}

// Bilinear coverage of a bitmap stretched over `area`, at a pixel centre;
// zero outside the bitmap.
inline float bitmapCoverage(const PrivacyBlurRenderer::MaskBitmap& m, const RectF& area, int x, int y) {
  const double u = (x + 0.5 - area.x) / area.width * m.width - 0.5;
  const double v = (y + 0.5 - area.y) / area.height * m.height - 0.5;
  // Whole-pixel floor without a library call (u, v stay far inside int).
  const int x0 = static_cast<int>(u) - (u < static_cast<int>(u)), y0 = static_cast<int>(v) - (v < static_cast<int>(v));
  const float fx = static_cast<float>(u - x0), fy = static_cast<float>(v - y0);
  auto at = [&](int xi, int yi) -> float {
    if (xi < 0 || yi < 0 || xi >= m.width || yi >= m.height) return 0.0f;
    return m.coverage[static_cast<size_t>(yi) * m.width + xi];
  };
  const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
  const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
  return top + (bottom - top) * fy;
}

// The mask over the window: the shape's coverage, then the feather laid
// under it (the sharp mask over its blurred copy, so the soft edge lies
// only outside the shape).
void buildMask(const BlurRegion& region, const RegionPlacement& at, std::vector<float>& mask,
               std::vector<float>& soft) {
  const PixelRect& w = at.window;
  mask.resize(static_cast<size_t>(w.width) * w.height);
  std::shared_ptr<const PrivacyBlurRenderer::MaskBitmap> bitmap;
  if (region.shape != BlurRegion::Shape::rectangle) {
    int bw = 0, bh = 0;
    PrivacyBlurRenderer::maskSize(at.area.width, at.area.height, &bw, &bh);
    bitmap = PrivacyBlurRenderer::maskBitmap(region, bw, bh);
  }
  parallelRows(w.height, [&](int y0, int y1) {
    for (int j = y0; j < y1; ++j) {
      const int y = w.y + j;
      float* m = mask.data() + static_cast<size_t>(j) * w.width;
      const float cy = bitmap ? 1.0f : spanCoverage(y, at.area.minY(), at.area.maxY());
      for (int i = 0; i < w.width; ++i) {
        const int x = w.x + i;
        m[i] = bitmap ? bitmapCoverage(*bitmap, at.area, x, y)
                      : cy * spanCoverage(x, at.area.minX(), at.area.maxX());
      }
    }
  });
  const double feather = std::min(at.sizeFactor * region.feather, kLargestRadius);
  if (!(feather > 0.5)) return;
  soft = mask;
  gaussianBlur(soft.data(), w.width, w.height, w.width, 1, feather);
  parallelRows(w.height, [&](int j0, int j1) {
    for (size_t i = size_t(j0) * w.width; i < size_t(j1) * w.width; ++i) mask[i] += soft[i] * (1 - mask[i]);
  });
}

// The picture pixel at buffer coordinates clamped into the image (its edge
// pixels repeat without end).
inline const float* clampedPixel(const WorkingImage& image, int x, int y) {
  const int px = std::clamp(x - image.originX(), 0, image.width() - 1);
  const int py = std::clamp(y - image.originY(), 0, image.height() - 1);
  return image.pixel(px, py);
}

// Gaussian: the image, clamped to its extent, blurred over the window with
// a margin of the blur's reach, of which the window is kept. A wide blur
// runs on a copy reduced by a power of two (a box mean per cell), with the
// radius reduced alike, and is read back bilinearly: a privacy blur that
// wide shows no detail the reduction could lose, at a small part of the
// cost.
void gaussianEffect(const WorkingImage& image, const PixelRect& w, double sigma,
                    std::vector<float>& out, std::vector<float>& low) {
  const int reach = gaussianReach(sigma);
  int cell = 1;
  while (cell < 16 && sigma / (cell * 2) >= 4) cell *= 2;
  // The padded window, cell by cell.
  const int px = w.x - reach, py = w.y - reach;
  const int lw = (w.width + 2 * reach + cell - 1) / cell, lh = (w.height + 2 * reach + cell - 1) / cell;
  low.resize(static_cast<size_t>(lw) * lh * 4);
  const float norm = 1.0f / static_cast<float>(cell * cell);
  parallelRows(lh, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j)
      for (int i = 0; i < lw; ++i) {
        Px sum = splat(0);
        for (int dy = 0; dy < cell; ++dy)
          for (int dx = 0; dx < cell; ++dx)
            sum += loadPx(clampedPixel(image, px + i * cell + dx, py + j * cell + dy));
        storePx(low.data() + (static_cast<size_t>(j) * lw + i) * 4, sum * norm);
      }
  }, 2);
  gaussianBlur(low.data(), lw, lh, int64_t{lw} * 4, 4, sigma / cell);
  out.resize(static_cast<size_t>(w.width) * w.height * 4);
  auto at = [&](int i, int j) {
    return loadPx(low.data() + (static_cast<size_t>(std::clamp(j, 0, lh - 1)) * lw + std::clamp(i, 0, lw - 1)) * 4);
  };
  // Where each output column reads the reduced copy: the same for every row.
  thread_local std::vector<int> columnStore;
  thread_local std::vector<float> weightStore;
  std::vector<int>& columns = columnStore;
  std::vector<float>& weights = weightStore;
  columns.resize(static_cast<size_t>(w.width));
  weights.resize(static_cast<size_t>(w.width));
  for (int i = 0; i < w.width; ++i) {
    const double u = (i + reach + 0.5) / cell - 0.5;
    const int x0 = static_cast<int>(u) - (u < static_cast<int>(u));
    columns[size_t(i)] = x0;
    weights[size_t(i)] = static_cast<float>(u - x0);
  }
  parallelRows(w.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      float* dst = out.data() + static_cast<size_t>(j) * w.width * 4;
      const double v = (j + reach + 0.5) / cell - 0.5;
      const int y0 = static_cast<int>(v) - (v < static_cast<int>(v));
      const float fy = static_cast<float>(v - y0);
      for (int i = 0; i < w.width; ++i, dst += 4) {
        if (cell == 1) {
          storePx(dst, at(i + reach, j + reach));
          continue;
        }
        const int x0 = columns[size_t(i)];
        const float fx = weights[size_t(i)];
        const Px top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
        const Px bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
        storePx(dst, top + (bottom - top) * fy);
      }
    }
  });
}

// Pixelate: square blocks of `scale` pixels on a grid with a block centred
// on the region's centre; each block shows the mean of its pixels inside the
// image.
void pixelateEffect(const WorkingImage& image, const PixelRect& w, const RectF& area, double scale,
                    std::vector<float>& out) {
  const double gx = area.x + area.width / 2 - scale / 2;
  const double gy = area.y + area.height / 2 - scale / 2;
  auto blockOf = [scale](int p, double g) { return static_cast<int>(std::floor((p + 0.5 - g) / scale)); };
  auto firstPixel = [scale](int k, double g) { return static_cast<int>(std::ceil(g + k * scale - 0.5)); };
  const PixelRect e = image.extent();
  const int bx0 = blockOf(w.x, gx), bx1 = blockOf(w.maxX() - 1, gx);
  const int by0 = blockOf(w.y, gy), by1 = blockOf(w.maxY() - 1, gy);
  out.resize(static_cast<size_t>(w.width) * w.height * 4);
  parallelRows(by1 - by0 + 1, [&](int r0, int r1) {
    for (int by = by0 + r0; by < by0 + r1; ++by) {
      const int ys = std::max(firstPixel(by, gy), e.y), ye = std::min(firstPixel(by + 1, gy), e.maxY());
      for (int bx = bx0; bx <= bx1; ++bx) {
        const int xs = std::max(firstPixel(bx, gx), e.x), xe = std::min(firstPixel(bx + 1, gx), e.maxX());
        double sum[4] = {0, 0, 0, 0};
        for (int y = ys; y < ye; ++y)
          for (int x = xs; x < xe; ++x) {
            const float* p = image.pixel(x - e.x, y - e.y);
            for (int c = 0; c < 4; ++c) sum[c] += p[c];
          }
        const double n = std::max(1.0, double(ye - ys) * double(xe - xs));
        const float mean[4] = {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), float(sum[3] / n)};
        const int wy0 = std::max(firstPixel(by, gy), w.y), wy1 = std::min(firstPixel(by + 1, gy), w.maxY());
        const int wx0 = std::max(firstPixel(bx, gx), w.x), wx1 = std::min(firstPixel(bx + 1, gx), w.maxX());
        for (int y = wy0; y < wy1; ++y)
          for (int x = wx0; x < wx1; ++x)
            std::copy(mean, mean + 4, out.data() + (static_cast<size_t>(y - w.y) * w.width + (x - w.x)) * 4);
      }
    }
  }, 1);
}

// Block size and blur radius in pixels of the picture (NaN gives the least).
double scaledRadius(const BlurRegion& region, double sizeFactor, double least) {
  const double r = sizeFactor * region.radius;
  return r > least ? std::min(r, kLargestRadius) : least;
}
double pixelScale(const BlurRegion& region, double sizeFactor) { return scaledRadius(region, sizeFactor, 4); }
double blurSigma(const BlurRegion& region, double sizeFactor) { return scaledRadius(region, sizeFactor, 1); }

// The masks of the last few regions drawn on this thread: a region that
// stays where it was (most do, frame after frame) keeps its mask.
struct CachedMask {
  BlurRegion region;
  RegionPlacement at;
  std::vector<float> mask;
  bool matches(const BlurRegion& r, const RegionPlacement& p) const {
    return region == r && at.window == p.window && at.area == p.area && at.sizeFactor == p.sizeFactor;
  }
};

const std::vector<float>& maskFor(const BlurRegion& region, const RegionPlacement& at) {
  constexpr size_t kKept = 4;
  thread_local std::vector<CachedMask> cache;  // most recent first
  thread_local std::vector<float> softStore;
  auto found = std::find_if(cache.begin(), cache.end(), [&](const CachedMask& c) { return c.matches(region, at); });
  if (found == cache.end()) {
    if (cache.size() == kKept) cache.pop_back();
    cache.insert(cache.begin(), CachedMask{region, at, {}});
    buildMask(region, at, cache.front().mask, softStore);
  } else if (found != cache.begin()) {
    std::rotate(cache.begin(), found, found + 1);
  }
  return cache.front().mask;
}

void applyRegion(WorkingImage& image, const BlurRegion& region, const RegionPlacement& at) {
  // This thread's buffers, kept between frames. The row bands below run on
  // other threads, so they see them through these references only.
  thread_local std::vector<float> effectStore, paddedStore;
  const std::vector<float>& mask = maskFor(region, at);
  std::vector<float>& effect = effectStore;
  const PixelRect& w = at.window;
  if (region.style == BlurRegion::Style::pixelate)
    pixelateEffect(image, w, at.area, pixelScale(region, at.sizeFactor), effect);
  else
    gaussianEffect(image, w, blurSigma(region, at.sizeFactor), effect, paddedStore);
  // The effect shows through the mask; where the mask is 0 the picture keeps
  // its exact values.
  parallelRows(w.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      float* dst = image.pixel(w.x - image.originX(), w.y + j - image.originY());
      const float* fx = effect.data() + static_cast<size_t>(j) * w.width * 4;
      const float* m = mask.data() + static_cast<size_t>(j) * w.width;
      for (int i = 0; i < w.width; ++i, dst += 4, fx += 4) {
        const float k = m[i];
        if (k <= 0) continue;
        if (k >= 1) {
          std::copy(fx, fx + 4, dst);
          continue;
        }
        const Px d = loadPx(dst);
        storePx(dst, d + (loadPx(fx) - d) * k);
      }
    }
  });
}

std::optional<RegionPlacement> place(const BlurRegion& region, int64_t offset, SizeF natSize,
                                     const AffineTransform& toBuffer, const PixelRect& extent,
                                     double sizeFactor) {
  const RegionRect r = region.rectAt(offset).normalized();
  const RectF natural{r.x * natSize.width, r.y * natSize.height, r.w * natSize.width, r.h * natSize.height};
  const RectF area = toBuffer.apply(natural);
  if (!(area.width >= 1) || !(area.height >= 1)) return std::nullopt;
  const double feather = std::min(sizeFactor * region.feather, kLargestRadius);
  const int reach = feather > 0.5 ? gaussianReach(feather) : 0;
  const double x0 = std::floor(area.minX()) - reach, y0 = std::floor(area.minY()) - reach;
  const double x1 = std::ceil(area.maxX()) + reach, y1 = std::ceil(area.maxY()) + reach;
  // Clamp in doubles first: a far-off rectangle must not overflow int.
  auto clampX = [&](double v) { return pixelClamp(v, extent.x, extent.maxX()); };
  auto clampY = [&](double v) { return pixelClamp(v, extent.y, extent.maxY()); };
  const PixelRect window{clampX(x0), clampY(y0), clampX(x1) - clampX(x0), clampY(y1) - clampY(y0)};
  const bool touches = area.maxX() > extent.x && area.minX() < extent.maxX() && area.maxY() > extent.y &&
                       area.minY() < extent.maxY();
  if (!touches || window.isEmpty()) return std::nullopt;
  return RegionPlacement{area, window, sizeFactor};
}

}  // namespace

void PrivacyBlurRenderer::apply(WorkingImage& image, const std::vector<BlurRegion>& regions,
                                int64_t offset, SizeF natSize, const AffineTransform& preferredTransform) {
  if (image.isEmpty() || natSize.isEmpty() || regions.empty()) return;
  const double sizeFactor = std::max(natSize.height / 1080.0, 0.05);
  const AffineTransform toBuffer =
      preferredTransform.isInvertible() ? preferredTransform.inverted() : AffineTransform::identity();
  const PixelRect extent = image.extent();
  // In list order: a later region works on what the earlier ones left.
  for (const BlurRegion& region : regions) {
    if (!region.isActive(offset)) continue;
    if (auto at = place(region, offset, natSize, toBuffer, extent, sizeFactor)) applyRegion(image, region, *at);
  }
}

PixelRect PrivacyBlurRenderer::affectedArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                                            const AffineTransform& preferredTransform, const PixelRect& extent) {
  if (extent.isEmpty() || natSize.isEmpty()) return {};
  const double sizeFactor = std::max(natSize.height / 1080.0, 0.05);
  const AffineTransform toBuffer =
      preferredTransform.isInvertible() ? preferredTransform.inverted() : AffineTransform::identity();
  PixelRect all;
  for (const BlurRegion& region : regions) {
    if (!region.isActive(offset)) continue;
    const auto at = place(region, offset, natSize, toBuffer, extent, sizeFactor);
    if (!at) continue;
    // The effect reads this far around the window: the blur's reach, or
    // whole pixelation blocks.
    const int reach = region.style == BlurRegion::Style::pixelate
                          ? static_cast<int>(std::ceil(pixelScale(region, sizeFactor))) + 1
                          : gaussianReach(blurSigma(region, sizeFactor));
    const PixelRect w = at->window;
    const PixelRect grown{w.x - reach, w.y - reach, w.width + 2 * reach, w.height + 2 * reach};
    all = all.isEmpty() ? grown : PixelRect{std::min(all.x, grown.x), std::min(all.y, grown.y),
                                            std::max(all.maxX(), grown.maxX()) - std::min(all.x, grown.x),
                                            std::max(all.maxY(), grown.maxY()) - std::min(all.y, grown.y)};
  }
  return all.intersected(extent);
}

void PrivacyBlurRenderer::maskSize(double width, double height, int* bitmapWidth, int* bitmapHeight) {
  const double aspect = height >= 1 ? width / height : width;
  double w, h;
  if (aspect >= 1) {
    w = kMaskLongSide;
    h = std::max(kMaskLongSide / aspect, double(kMaskShortSideMin));
  } else {
    h = kMaskLongSide;
    w = std::max(kMaskLongSide * aspect, double(kMaskShortSideMin));
  }
  // Truncated towards zero; a NaN aspect falls back to the square.
  *bitmapWidth = std::isfinite(w) ? static_cast<int>(std::clamp(w, 1.0, double(kMaskLongSide))) : kMaskLongSide;
  *bitmapHeight = std::isfinite(h) ? static_cast<int>(std::clamp(h, 1.0, double(kMaskLongSide))) : kMaskLongSide;
}

std::string PrivacyBlurRenderer::maskKey(const BlurRegion& region, int bitmapWidth, int bitmapHeight) {
  std::string key(toString(region.shape));
  key += '|' + std::to_string(bitmapWidth) + 'x' + std::to_string(bitmapHeight) + '|';
  if (region.points) {
    char buf[80];
    for (size_t i = 0; i < region.points->size(); ++i) {
      const RegionPoint& p = (*region.points)[i];
      std::snprintf(buf, sizeof buf, "%s%.4f,%.4f", i ? ";" : "", p.x, p.y);
      key += buf;
    }
  }
  return key;
}

std::shared_ptr<const PrivacyBlurRenderer::MaskBitmap> PrivacyBlurRenderer::maskBitmap(
    const BlurRegion& region, int bitmapWidth, int bitmapHeight) {
  const std::string key = maskKey(region, bitmapWidth, bitmapHeight);
  {
    std::lock_guard<std::mutex> g(gMaskLock);
    if (auto it = gMasks.find(key); it != gMasks.end()) return it->second;
  }
  std::shared_ptr<const MaskBitmap> drawn = drawShape(region, bitmapWidth, bitmapHeight);
  ++gMasksDrawn;
  if (!drawn) return nullptr;  // the caller masks the whole rectangle
  std::lock_guard<std::mutex> g(gMaskLock);
  if (gMasks.size() >= kMaskCacheLimit) gMasks.clear();
  gMasks[key] = drawn;
  return drawn;
}

int64_t PrivacyBlurRenderer::masksDrawn() { return gMasksDrawn.load(); }

}  // namespace tremvalo
