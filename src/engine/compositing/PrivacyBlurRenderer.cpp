#include "engine/compositing/PrivacyBlurRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/platform/base/CNumbers.h"
#include "engine/compositing/GaussianBlur.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/RowPool.h"
#include "engine/compositing/WideKernels.h"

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

// ---- gaussian effect kernels -------------------------------------------------------
//
// The reduction to cell means, the bilinear read-back and the blend under
// the mask, in a plain build (SSE2: a pixel a vector) and a wide one (AVX2:
// two pixels a vector) taken when the wide kernels are in use. The wide
// ones do each pixel's arithmetic in the plain ones' order, without
// multiply-add contraction, so both give the same bits. Each wide kernel
// does the bulk of its pixels and returns how many; the plain loop finishes
// the rest.

#if defined(__x86_64__)
#ifndef TREMVALO_WIDE
#define TREMVALO_WIDE __attribute__((target("avx2")))
#endif

// Pixels p and q in the low and high halves.
TREMVALO_WIDE inline __m256 widePair(const float* p, const float* q) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(q), 1);
}

// Cell means of `count` cells side by side: rows[dy] + 4·cell·k is the
// first pixel of cell k in its row dy.
TREMVALO_WIDE int wideCellMeans(const float* const* rows, int cell, int count, float norm, float* out) {
  const __m256 scale = _mm256_set1_ps(norm);
  const int step = 4 * cell;
  int k = 0;
  for (; k + 2 <= count; k += 2) {
    __m256 sum = _mm256_setzero_ps();
    for (int dy = 0; dy < cell; ++dy) {
      const float* p = rows[dy] + int64_t{step} * k;
      for (int dx = 0; dx < cell; ++dx) sum = _mm256_add_ps(sum, widePair(p + 4 * dx, p + step + 4 * dx));
    }
    _mm256_storeu_ps(out + 4 * k, _mm256_mul_ps(sum, scale));
  }
  return k;
}

// a + (b − a)·f over n floats, f given per float.
TREMVALO_WIDE int wideLerpAcross(const float* row, const int* xa, const int* xb, const float* f4, int n,
                                  float* out) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 a = widePair(row + 4 * xa[i], row + 4 * xa[i + 1]);
    const __m256 b = widePair(row + 4 * xb[i], row + 4 * xb[i + 1]);
    _mm256_storeu_ps(out + 4 * i, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(f4 + 4 * i))));
  }
  return i;
}

// top + (bottom − top)·fy over n pixels.
TREMVALO_WIDE int wideLerpDown(const float* top, const float* bottom, float fy, int n, float* out) {
  const __m256 f = _mm256_set1_ps(fy);
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 t = _mm256_loadu_ps(top + 4 * i);
    _mm256_storeu_ps(out + 4 * i, _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(bottom + 4 * i), t), f)));
  }
  return i;
}

// dst + (fx − dst)·k over n pixels, k per pixel.
TREMVALO_WIDE int wideBlend(float* dst, const float* fx, const float* k, int n) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256 d = _mm256_loadu_ps(dst + 4 * i);
    const __m256 w = _mm256_set_m128(_mm_set1_ps(k[i + 1]), _mm_set1_ps(k[i]));
    _mm256_storeu_ps(dst + 4 * i, _mm256_add_ps(d, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(fx + 4 * i), d), w)));
  }
  return i;
}
#else
inline int wideCellMeans(const float* const*, int, int, float, float*) { return 0; }
inline int wideLerpAcross(const float*, const int*, const int*, const float*, int, float*) { return 0; }
inline int wideLerpDown(const float*, const float*, float, int, float*) { return 0; }
inline int wideBlend(float*, const float*, const float*, int) { return 0; }
#endif

// Reduced row j of the padded window whose corner is (px, py): the mean of
// each cell × cell block of the picture, its edge pixels repeating without
// end. Only cells that reach past the picture's left or right edge clamp
// their columns; the rest read their rows straight.
void cellMeansRow(const WorkingImage& image, int px, int py, int cell, int lw, int j, bool wide, float* out) {
  const int iw = image.width(), ih = image.height();
  const float* rows[16];
  for (int dy = 0; dy < cell; ++dy) rows[dy] = image.row(std::clamp(py - image.originY() + j * cell + dy, 0, ih - 1));
  const float norm = 1.0f / static_cast<float>(cell * cell);
  // Cell i starts at picture column c0 + i·cell; cells first … end − 1 lie
  // inside the picture.
  const int c0 = px - image.originX();
  const int first = std::min(lw, c0 >= 0 ? 0 : (cell - 1 - c0) / cell);
  const int end = std::max(first, std::min(lw, iw - cell - c0 >= 0 ? (iw - cell - c0) / cell + 1 : 0));
  auto clampedCell = [&](int i) {
    Px sum = splat(0);
    for (int dy = 0; dy < cell; ++dy)
      for (int dx = 0; dx < cell; ++dx) sum += loadPx(rows[dy] + 4 * std::clamp(c0 + i * cell + dx, 0, iw - 1));
    storePx(out + 4 * i, sum * norm);
  };
  for (int i = 0; i < first; ++i) clampedCell(i);
  int i = first;
  if (wide && end > first) {
    const float* inside[16];
    for (int dy = 0; dy < cell; ++dy) inside[dy] = rows[dy] + 4 * (c0 + first * cell);
    i += wideCellMeans(inside, cell, end - first, norm, out + 4 * first);
  }
  for (; i < end; ++i) {
    Px sum = splat(0);
    for (int dy = 0; dy < cell; ++dy) {
      const float* p = rows[dy] + 4 * (c0 + i * cell);
      for (int dx = 0; dx < cell; ++dx) sum += loadPx(p + 4 * dx);
    }
    storePx(out + 4 * i, sum * norm);
  }
  for (i = end; i < lw; ++i) clampedCell(i);
}

void lerpAcross(const float* row, const int* xa, const int* xb, const float* f4, int n, bool wide, float* out) {
  int i = wide ? wideLerpAcross(row, xa, xb, f4, n, out) : 0;
  for (; i < n; ++i) {
    const Px a = loadPx(row + 4 * xa[i]);
    storePx(out + 4 * i, a + (loadPx(row + 4 * xb[i]) - a) * loadPx(f4 + 4 * i));
  }
}

void lerpDown(const float* top, const float* bottom, float fy, int n, bool wide, float* out) {
  int i = wide ? wideLerpDown(top, bottom, fy, n, out) : 0;
  for (; i < n; ++i) {
    const Px t = loadPx(top + 4 * i);
    storePx(out + 4 * i, t + (loadPx(bottom + 4 * i) - t) * fy);
  }
}

void blendUnder(float* dst, const float* fx, const float* k, int n, bool wide) {
  int i = wide ? wideBlend(dst, fx, k, n) : 0;
  for (; i < n; ++i) {
    const Px d = loadPx(dst + 4 * i);
    storePx(dst + 4 * i, d + (loadPx(fx + 4 * i) - d) * k[i]);
  }
}

// The mask of one region with its rows cut into spans: pixels outside every
// span have coverage 0 (the picture keeps them), a full span has 1 (the
// effect replaces them), a partial one lies between (the two are mixed).
struct MaskSpan {
  int begin, end;
  bool full;
};
struct RegionMask {
  std::vector<float> coverage;
  std::vector<MaskSpan> spans;
  std::vector<int> rowSpans;  // row j's spans: rowSpans[j] … rowSpans[j + 1] − 1
};

void findSpans(RegionMask& m, int width, int height) {
  m.spans.clear();
  m.rowSpans.assign(static_cast<size_t>(height) + 1, 0);
  for (int j = 0; j < height; ++j) {
    const float* k = m.coverage.data() + static_cast<size_t>(j) * width;
    m.rowSpans[size_t(j)] = static_cast<int>(m.spans.size());
    for (int i = 0; i < width;) {
      if (k[i] <= 0) {
        ++i;
        continue;
      }
      const bool full = k[i] >= 1;
      const int begin = i;
      while (i < width && !(k[i] <= 0) && (k[i] >= 1) == full) ++i;
      m.spans.push_back({begin, i, full});
    }
  }
  m.rowSpans[size_t(height)] = static_cast<int>(m.spans.size());
}

// The two rows of a reduced copy (`lh` rows of cells of `cell` rows, the
// first `reach` rows above the window) that window row j reads back
// between, and the weight of the second.
struct ReducedRows {
  int a, b;
  float weight;
};
ReducedRows reducedRowsOf(int j, int reach, int cell, int lh) {
  const double v = (j + reach + 0.5) / cell - 0.5;
  const int y0 = static_cast<int>(v) - (v < static_cast<int>(v));
  return {std::clamp(y0, 0, lh - 1), std::clamp(y0 + 1, 0, lh - 1), static_cast<float>(v - y0)};
}

// Gaussian: the image, clamped to its extent, blurred over the window with
// a margin of the blur's reach, of which the window is kept, shown through
// the mask. A wide blur runs on a copy reduced by a power of two (a box
// mean per cell), with the radius reduced alike, and is read back
// bilinearly: a privacy blur that wide shows no detail the reduction could
// lose, at a small part of the cost. The read-back is done a row at a time
// and only where the mask shows it: across between two reduced rows, then
// down between the two.
void gaussianEffect(WorkingImage& image, const PixelRect& w, double sigma, const RegionMask& mask,
                    std::vector<float>& low) {
  const bool wide = wideKernelsEnabled();
  const int reach = gaussianReach(sigma);
  int cell = 1;
  while (cell < 16 && sigma / (cell * 2) >= 4) cell *= 2;
  // The padded window, cell by cell.
  const int px = w.x - reach, py = w.y - reach;
  const int lw = (w.width + 2 * reach + cell - 1) / cell, lh = (w.height + 2 * reach + cell - 1) / cell;
  low.resize(static_cast<size_t>(lw) * lh * 4);
  parallelRows(lh, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) cellMeansRow(image, px, py, cell, lw, j, wide, low.data() + size_t(4) * lw * j);
  }, 2);
  gaussianBlur(low.data(), lw, lh, int64_t{lw} * 4, 4, sigma / cell);
  auto lowRow = [&](int j) { return low.data() + static_cast<size_t>(std::clamp(j, 0, lh - 1)) * lw * 4; };
  // Where each output column reads the reduced copy (the same for every
  // row): two reduced columns, limited to the copy, and the weight of the
  // second, once per channel.
  thread_local std::vector<int> columnStore;
  thread_local std::vector<float> weightStore;
  std::vector<int>& columns = columnStore;
  std::vector<float>& weights = weightStore;
  const int n = w.width;
  columns.resize(static_cast<size_t>(n) * 2);
  weights.resize(static_cast<size_t>(n) * 4);
  for (int i = 0; i < n; ++i) {
    const double u = (i + reach + 0.5) / cell - 0.5;
    const int x0 = static_cast<int>(u) - (u < static_cast<int>(u));
    columns[size_t(i)] = std::clamp(x0, 0, lw - 1);
    columns[size_t(n + i)] = std::clamp(x0 + 1, 0, lw - 1);
    std::fill_n(weights.begin() + 4 * i, 4, static_cast<float>(u - x0));
  }
  parallelRows(w.height, [&](int j0, int j1) {
    // Reduced rows read across, the last two kept (tagged by their row);
    // a new one takes the place of the one not named `keep`.
    thread_local std::vector<float> acrossStore[2], effectStore;
    int tag[2] = {-1, -1};
    auto across = [&](int y, int keep) -> const float* {
      for (int s = 0; s < 2; ++s)
        if (tag[s] == y) return acrossStore[s].data();
      const int s = tag[0] == keep ? 1 : 0;
      acrossStore[s].resize(size_t(4) * n);
      lerpAcross(lowRow(y), columns.data(), columns.data() + n, weights.data(), n, wide, acrossStore[s].data());
      tag[s] = y;
      return acrossStore[s].data();
    };
    effectStore.resize(size_t(4) * n);
    float* effect = effectStore.data();
    for (int j = j0; j < j1; ++j) {
      const int s0 = mask.rowSpans[size_t(j)], s1 = mask.rowSpans[size_t(j) + 1];
      if (s0 == s1) continue;
      float* dst = image.pixel(w.x - image.originX(), w.y + j - image.originY());
      const float* k = mask.coverage.data() + static_cast<size_t>(j) * n;
      if (cell == 1) {
        const float* src = low.data() + (static_cast<size_t>(j + reach) * lw + reach) * 4;
        for (int s = s0; s < s1; ++s) {
          const MaskSpan& span = mask.spans[size_t(s)];
          if (span.full)
            std::memcpy(dst + 4 * span.begin, src + 4 * span.begin, sizeof(float) * 4 * size_t(span.end - span.begin));
          else
            blendUnder(dst + 4 * span.begin, src + 4 * span.begin, k + span.begin, span.end - span.begin, wide);
        }
        continue;
      }
      const auto [ya, yb, fy] = reducedRowsOf(j, reach, cell, lh);
      const float* top = across(ya, -1);
      const float* bottom = across(yb, ya);
      for (int s = s0; s < s1; ++s) {
        const MaskSpan& span = mask.spans[size_t(s)];
        const int b = span.begin, m = span.end - span.begin;
        if (span.full) {
          lerpDown(top + 4 * b, bottom + 4 * b, fy, m, wide, dst + 4 * b);
        } else {
          lerpDown(top + 4 * b, bottom + 4 * b, fy, m, wide, effect);
          blendUnder(dst + 4 * b, effect, k + b, m, wide);
        }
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
  RegionMask mask;
  // The mask at chroma resolution over chromaWindow (made when first asked
  // for): each sample the mean of the four luma pixels it covers.
  bool chromaMade = false;
  PixelRect chromaWindow;
  RegionMask chroma;
  bool matches(const BlurRegion& r, const RegionPlacement& p) const {
    return region == r && at.window == p.window && at.area == p.area && at.sizeFactor == p.sizeFactor;
  }
};

CachedMask& cachedMaskFor(const BlurRegion& region, const RegionPlacement& at) {
  constexpr size_t kKept = 4;
  thread_local std::vector<CachedMask> cache;  // most recent first
  thread_local std::vector<float> softStore;
  auto found = std::find_if(cache.begin(), cache.end(), [&](const CachedMask& c) { return c.matches(region, at); });
  if (found == cache.end()) {
    if (cache.size() == kKept) cache.pop_back();
    cache.insert(cache.begin(), CachedMask{region, at, {}, false, {}, {}});
    RegionMask& m = cache.front().mask;
    buildMask(region, at, m.coverage, softStore);
    findSpans(m, at.window.width, at.window.height);
  } else if (found != cache.begin()) {
    std::rotate(cache.begin(), found, found + 1);
  }
  return cache.front();
}

const RegionMask& maskFor(const BlurRegion& region, const RegionPlacement& at) {
  return cachedMaskFor(region, at).mask;
}

// ---- the gaussian effect on one plane of levels ------------------------------------

// A plane of levels over `extent` (its own samples), row-major with rows
// `stride` samples apart from data (the sample at extent's corner): the
// decoded 8-bit levels, or floats. Reads beyond the extent repeat its edge
// samples.
template <class S>
struct LevelPlaneOf {
  S* data;
  int64_t stride;
  PixelRect extent;
  const S* row(int y) const {
    return data + stride * std::clamp(y - extent.y, 0, extent.height - 1);
  }
};
using LevelPlane = LevelPlaneOf<float>;
using SourcePlane = LevelPlaneOf<const uint8_t>;

// The chroma window of a luma window: the samples it touches.
PixelRect chromaWindowOf(const PixelRect& w) {
  const int x0 = w.x >> 1, y0 = w.y >> 1;
  return {x0, y0, ((w.maxX() + 1) >> 1) - x0, ((w.maxY() + 1) >> 1) - y0};
}

const RegionMask& chromaMaskFor(CachedMask& m) {
  if (m.chromaMade) return m.chroma;
  const PixelRect& w = m.at.window;
  const PixelRect c = chromaWindowOf(w);
  m.chromaWindow = c;
  m.chroma.coverage.assign(static_cast<size_t>(c.width) * c.height, 0.0f);
  auto at = [&](int x, int y) -> float {
    if (x < w.x || y < w.y || x >= w.maxX() || y >= w.maxY()) return 0.0f;
    return m.mask.coverage[static_cast<size_t>(y - w.y) * w.width + (x - w.x)];
  };
  for (int j = 0; j < c.height; ++j)
    for (int i = 0; i < c.width; ++i) {
      const int x = 2 * (c.x + i), y = 2 * (c.y + j);
      const float sum = (at(x, y) + at(x + 1, y)) + (at(x, y + 1) + at(x + 1, y + 1));
      // Four full pixels make a full sample exactly.
      m.chroma.coverage[static_cast<size_t>(j) * c.width + i] = sum >= 4 ? 1.0f : sum * 0.25f;
    }
  findSpans(m.chroma, c.width, c.height);
  m.chromaMade = true;
  return m.chroma;
}

// The one-plane kernels of the read-back and the reduction, four samples a
// vector where a plain loop would take one at a time (the build's default
// stops short of it for loops this short). Each sample's arithmetic is the
// plain expression's, in its order, so the bits are the same.
inline void lerpPlane(const float* __restrict t, const float* __restrict b, float fy, float* __restrict out, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 f = _mm_set1_ps(fy);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(t + i);
    _mm_storeu_ps(out + i, _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + i), v), f)));
  }
#endif
  for (; i < n; ++i) out[i] = t[i] + (b[i] - t[i]) * fy;
}

// dst + (src − dst)·k, src given or made between two rows as lerpPlane().
inline void blendPlane(float* __restrict dst, const float* __restrict src, const float* __restrict k, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128 d = _mm_loadu_ps(dst + i);
    _mm_storeu_ps(dst + i, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(src + i), d), _mm_loadu_ps(k + i))));
  }
#endif
  for (; i < n; ++i) dst[i] = dst[i] + (src[i] - dst[i]) * k[i];
}
inline void lerpBlendPlane(const float* __restrict t, const float* __restrict b, float fy, const float* __restrict k,
                           float* __restrict dst, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 f = _mm_set1_ps(fy);
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(t + i);
    const __m128 e = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b + i), v), f));
    const __m128 d = _mm_loadu_ps(dst + i);
    _mm_storeu_ps(dst + i, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(e, d), _mm_loadu_ps(k + i))));
  }
#endif
  for (; i < n; ++i) {
    const float e = t[i] + (b[i] - t[i]) * fy;
    dst[i] = dst[i] + (e - dst[i]) * k[i];
  }
}

// A reduced row read across: r[xa] + (r[xb] − r[xa])·f per sample.
inline void acrossPlane(const float* r, const int* __restrict xa, const int* __restrict xb, const float* __restrict f,
                        float* __restrict out, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const __m128 a = _mm_setr_ps(r[xa[i]], r[xa[i + 1]], r[xa[i + 2]], r[xa[i + 3]]);
    const __m128 b = _mm_setr_ps(r[xb[i]], r[xb[i + 1]], r[xb[i + 2]], r[xb[i + 3]]);
    _mm_storeu_ps(out + i, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_loadu_ps(f + i))));
  }
#endif
  for (; i < n; ++i) out[i] = r[xa[i]] + (r[xb[i]] - r[xa[i]]) * f[i];
}

// Cells of 2 × 2 levels (rows r0 and r1, cell i at 2i) to their means,
// cells [first, end): the four summed in integers (exact, as their float
// sum is), then scaled.
inline void quarterLevels(const uint8_t* __restrict r0, const uint8_t* __restrict r1, int first, int end,
                          float* __restrict out) {
  int i = first;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  const __m128 quarter = _mm_set1_ps(0.25f);
  for (; i + 8 <= end; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * i));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(lo, ones)), quarter));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(hi, ones)), quarter));
  }
#endif
  for (; i < end; ++i) out[i] = static_cast<float>(int{r0[2 * i]} + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1]) * 0.25f;
}

// Cells of cell × cell levels (cell 4, 8 or 16; rows[dy] + cell·i is the
// first level of cell i in its row dy) to their means, cells [first,
// end): the levels summed in integers (exact, as their float sum is), then
// scaled.
inline void cellLevels(const uint8_t* const* rows, int cell, int first, int end, float norm, float* __restrict out) {
  int i = first;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128 scale = _mm_set1_ps(norm);
  if (cell == 4) {
    // Four cells a step: the four rows added as words, neighbouring
    // columns paired, then the pairs of each cell.
    const __m128i ones = _mm_set1_epi16(1);
    for (; i + 4 <= end; i += 4) {
      __m128i lo = zero, hi = zero;
      for (int dy = 0; dy < 4; ++dy) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[dy] + 4 * i));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
      }
      lo = _mm_madd_epi16(lo, ones);
      hi = _mm_madd_epi16(hi, ones);
      lo = _mm_add_epi32(lo, _mm_srli_si128(lo, 4));
      hi = _mm_add_epi32(hi, _mm_srli_si128(hi, 4));
      const __m128 sums = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
      _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(sums)), scale));
    }
  } else {
    // A cell's row is one or two sums of eight absolute differences from 0.
    for (; i < end; ++i) {
      __m128i sum = zero;
      for (int dy = 0; dy < cell; ++dy)
        for (int dx = 0; dx < cell; dx += 8)
          sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[dy] + cell * i + dx)), zero));
      out[i] = static_cast<float>(_mm_cvtsi128_si32(sum)) * norm;
    }
  }
#endif
  for (; i < end; ++i) {
    int sum = 0;
    for (int dy = 0; dy < cell; ++dy)
      for (int dx = 0; dx < cell; ++dx) sum += rows[dy][cell * i + dx];
    out[i] = static_cast<float>(sum) * norm;
  }
}

// gaussianEffect() on planes of one size (the two chroma planes, or the
// luma one alone): the same reduction to cell means, blur of the reduced
// copy and bilinear read-back where the mask shows it, each sample's
// arithmetic in the same order as one channel of a working pixel there.
// The planes go through each pass together. The reduction reads
// `sources`, the read-back blends into `planes` (over the window at
// least, holding what the sources hold there): the same planes of floats,
// or the decoded levels and floats of the window alone. Sums of whole
// levels are exact in floats, so both give the same bits for levels that
// are still whole. `lows`: a reduced copy per plane.
template <class S>
void gaussianPlanes(const LevelPlaneOf<S>* sources, const LevelPlane* planes, int count, const PixelRect& w,
                    double sigma, const RegionMask& mask, std::vector<float>* lows) {
  const int reach = gaussianReach(sigma);
  int cell = 1;
  while (cell < 16 && sigma / (cell * 2) >= 4) cell *= 2;
  const int px = w.x - reach, py = w.y - reach;
  const int lw = (w.width + 2 * reach + cell - 1) / cell, lh = (w.height + 2 * reach + cell - 1) / cell;
  for (int k = 0; k < count; ++k) lows[k].resize(static_cast<size_t>(lw) * lh);
  const PixelRect& e = sources[0].extent;
  parallelRows(lh, [&](int j0, int j1) {
    thread_local std::vector<int> columnStore;
    std::vector<int>& cols = columnStore;
    cols.resize(static_cast<size_t>(lw) * cell);
    for (int i = 0; i < lw * cell; ++i) cols[size_t(i)] = std::clamp(px + i - e.x, 0, e.width - 1);
    const float norm = 1.0f / static_cast<float>(cell * cell);
    // Cells first … end − 1 read their columns straight; the others
    // repeat the plane's edge samples.
    const int c0 = px - e.x;
    const int first = std::min(lw, c0 >= 0 ? 0 : (cell - 1 - c0) / cell);
    const int end = std::max(first, std::min(lw, e.width - cell - c0 >= 0 ? (e.width - cell - c0) / cell + 1 : 0));
    for (int k = 0; k < count; ++k)
      for (int j = j0; j < j1; ++j) {
        const S* rows[16];
        for (int dy = 0; dy < cell; ++dy) rows[dy] = sources[k].row(py + j * cell + dy);
        float* out = lows[k].data() + static_cast<size_t>(lw) * j;
        if (cell == 1) {
          if constexpr (std::is_same_v<S, const uint8_t>) {
            // Times 1: the levels themselves.
            for (int i = 0; i < first; ++i) out[i] = rows[0][cols[size_t(i)]] * norm;
            levelsToFloats(rows[0] + c0 + first, out + first, end - first);
            for (int i = end; i < lw; ++i) out[i] = rows[0][cols[size_t(i)]] * norm;
          } else {
            for (int i = 0; i < lw; ++i) out[i] = rows[0][cols[size_t(i)]] * norm;
          }
          continue;
        }
        auto clamped = [&](int i) {
          float sum = 0;
          const int* c = cols.data() + size_t(i) * cell;
          for (int dy = 0; dy < cell; ++dy)
            for (int dx = 0; dx < cell; ++dx) sum += rows[dy][c[dx]];
          out[i] = sum * norm;
        };
        for (int i = 0; i < first; ++i) clamped(i);
        if (cell == 2) {
          const S* __restrict r0 = rows[0] + c0;
          const S* __restrict r1 = rows[1] + c0;
          if constexpr (std::is_same_v<S, const uint8_t>) {
            // Whole levels: the sum in integers is the float one.
            quarterLevels(r0, r1, first, end, out);
          } else {
            for (int i = first; i < end; ++i)
              out[i] = (((0.0f + r0[2 * i]) + r0[2 * i + 1]) + r1[2 * i] + r1[2 * i + 1]) * norm;
          }
        } else if constexpr (std::is_same_v<S, const uint8_t>) {
          const uint8_t* inside[16];
          for (int dy = 0; dy < cell; ++dy) inside[dy] = rows[dy] + c0;
          cellLevels(inside, cell, first, end, norm, out);
        } else {
          for (int i = first; i < end; ++i) {
            float sum = 0;
            for (int dy = 0; dy < cell; ++dy) {
              const S* r = rows[dy] + c0 + i * cell;
              for (int dx = 0; dx < cell; ++dx) sum += r[dx];
            }
            out[i] = sum * norm;
          }
        }
        for (int i = end; i < lw; ++i) clamped(i);
      }
  }, 2);
  const int n = w.width;
  thread_local std::vector<int> columnStore;
  thread_local std::vector<float> weightStore;
  std::vector<int>& columns = columnStore;
  std::vector<float>& weights = weightStore;
  columns.resize(static_cast<size_t>(n) * 2);
  weights.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double u = (i + reach + 0.5) / cell - 0.5;
    const int x0 = static_cast<int>(u) - (u < static_cast<int>(u));
    columns[size_t(i)] = std::clamp(x0, 0, lw - 1);
    columns[size_t(n + i)] = std::clamp(x0 + 1, 0, lw - 1);
    weights[size_t(i)] = static_cast<float>(u - x0);
  }
  // The reduced samples the read-back below reads: the blur need not make
  // the rest (the margin the window was padded with, beyond its reach).
  PixelRect read;
  if (cell == 1) {
    read = {reach, reach, n, w.height};
  } else {
    const int top = reducedRowsOf(0, reach, cell, lh).a, bottom = reducedRowsOf(w.height - 1, reach, cell, lh).b;
    read = {columns[0], top, columns[size_t(2 * n - 1)] + 1 - columns[0], bottom + 1 - top};
  }
  for (int k = 0; k < count; ++k) gaussianBlurPart(lows[k].data(), lw, lh, lw, 1, sigma / cell, read);
  parallelRows(w.height, [&](int j0, int j1) {
    thread_local std::vector<float> acrossStore[2];
    for (int k = 0; k < count; ++k) {
      const LevelPlane& plane = planes[k];
      const float* low = lows[k].data();
      auto lowRow = [&](int j) { return low + static_cast<size_t>(std::clamp(j, 0, lh - 1)) * lw; };
      int tag[2] = {-1, -1};
      auto across = [&](int y, int keep) -> const float* {
        for (int s = 0; s < 2; ++s)
          if (tag[s] == y) return acrossStore[s].data();
        const int s = tag[0] == keep ? 1 : 0;
        acrossStore[s].resize(size_t(n));
        const float* r = lowRow(y);
        float* out = acrossStore[s].data();
        const int* xa = columns.data();
        const int* xb = columns.data() + n;
        const float* f = weights.data();
        acrossPlane(r, xa, xb, f, out, n);
        tag[s] = y;
        return out;
      };
      for (int j = j0; j < j1; ++j) {
        const int s0 = mask.rowSpans[size_t(j)], s1 = mask.rowSpans[size_t(j) + 1];
        if (s0 == s1) continue;
        float* dst = plane.data + plane.stride * (w.y + j - plane.extent.y) + (w.x - plane.extent.x);
        const float* k8 = mask.coverage.data() + static_cast<size_t>(j) * n;
        if (cell == 1) {
          const float* src = low + static_cast<size_t>(j + reach) * lw + reach;
          for (int s = s0; s < s1; ++s) {
            const MaskSpan& span = mask.spans[size_t(s)];
            const int b = span.begin, m = span.end - span.begin;
            if (span.full)
              std::memcpy(dst + b, src + b, sizeof(float) * size_t(m));
            else
              blendPlane(dst + b, src + b, k8 + b, m);
          }
          continue;
        }
        // The effect made between the two reduced rows where the mask
        // shows it, and stored or blended as it is made.
        const auto [ya, yb, fy] = reducedRowsOf(j, reach, cell, lh);
        const float* top = across(ya, -1);
        const float* bottom = across(yb, ya);
        for (int s = s0; s < s1; ++s) {
          const MaskSpan& span = mask.spans[size_t(s)];
          const int b = span.begin, m = span.end - span.begin;
          if (span.full)
            lerpPlane(top + b, bottom + b, fy, dst + b, m);
          else
            lerpBlendPlane(top + b, bottom + b, fy, k8 + b, dst + b, m);
        }
      }
    }
  });
}

void applyRegion(WorkingImage& image, const BlurRegion& region, const RegionPlacement& at) {
  // This thread's buffers, kept between frames. The row bands below run on
  // other threads, so they see them through these references only.
  thread_local std::vector<float> effectStore, reducedStore;
  const RegionMask& mask = maskFor(region, at);
  const PixelRect& w = at.window;
  // The effect shows through the mask; where the mask is 0 the picture keeps
  // its exact values.
  if (region.style != BlurRegion::Style::pixelate) {
    gaussianEffect(image, w, blurSigma(region, at.sizeFactor), mask, reducedStore);
    return;
  }
  std::vector<float>& effect = effectStore;
  pixelateEffect(image, w, at.area, pixelScale(region, at.sizeFactor), effect);
  const bool wide = wideKernelsEnabled();
  parallelRows(w.height, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      float* dst = image.pixel(w.x - image.originX(), w.y + j - image.originY());
      const float* fx = effect.data() + static_cast<size_t>(j) * w.width * 4;
      const float* k = mask.coverage.data() + static_cast<size_t>(j) * w.width;
      for (int s = mask.rowSpans[size_t(j)]; s < mask.rowSpans[size_t(j) + 1]; ++s) {
        const MaskSpan& span = mask.spans[size_t(s)];
        const int b = span.begin, m = span.end - span.begin;
        if (span.full)
          std::memcpy(dst + 4 * b, fx + 4 * b, sizeof(float) * 4 * size_t(m));
        else
          blendUnder(dst + 4 * b, fx + 4 * b, k + b, m, wide);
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

bool PrivacyBlurRenderer::blursPlanes(const std::vector<BlurRegion>& regions, int64_t offset,
                                      const AffineTransform& preferredTransform) {
  if (!(preferredTransform == AffineTransform::identity())) return false;
  for (const BlurRegion& region : regions)
    if (region.isActive(offset) && region.style == BlurRegion::Style::pixelate) return false;
  return true;
}

namespace {

// The active regions placed on `area`, in list order.
std::vector<std::pair<const BlurRegion*, RegionPlacement>> placedRegions(const std::vector<BlurRegion>& regions,
                                                                         int64_t offset, SizeF natSize,
                                                                         const AffineTransform& preferredTransform,
                                                                         const PixelRect& area) {
  std::vector<std::pair<const BlurRegion*, RegionPlacement>> placed;
  if (area.isEmpty() || natSize.isEmpty()) return placed;
  const double sizeFactor = std::max(natSize.height / 1080.0, 0.05);
  const AffineTransform toBuffer =
      preferredTransform.isInvertible() ? preferredTransform.inverted() : AffineTransform::identity();
  for (const BlurRegion& region : regions) {
    if (!region.isActive(offset)) continue;
    if (const auto at = place(region, offset, natSize, toBuffer, area, sizeFactor)) placed.emplace_back(&region, *at);
  }
  return placed;
}

}  // namespace

PixelRect PrivacyBlurRenderer::planesHeldArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                                              const AffineTransform& preferredTransform, const PixelRect& area) {
  const auto placed = placedRegions(regions, offset, natSize, preferredTransform, area);
  if (placed.empty()) return {};
  // A later region reads what the earlier ones left anywhere in the area.
  if (placed.size() > 1) return area;
  const PixelRect& w = placed.front().second.window;
  const int x0 = w.x & ~1, y0 = w.y & ~1;
  return PixelRect{x0, y0, ((w.maxX() + 1) & ~1) - x0, ((w.maxY() + 1) & ~1) - y0}.intersected(area);
}

void PrivacyBlurRenderer::applyPlanes(const uint8_t* const sources[3], const int64_t sourceStrides[3],
                                      const PixelRect& area, float* const planes[3], const int64_t strides[3],
                                      const PixelRect& held, const std::vector<BlurRegion>& regions, int64_t offset,
                                      SizeF natSize, const AffineTransform& preferredTransform) {
  const auto placed = placedRegions(regions, offset, natSize, preferredTransform, area);
  if (placed.empty() || held.isEmpty()) return;
  const double sizeFactor = std::max(natSize.height / 1080.0, 0.05);
  auto half = [](const PixelRect& r) { return PixelRect{r.x / 2, r.y / 2, r.width / 2, r.height / 2}; };
  const LevelPlane outs[3] = {{planes[0], strides[0], held},
                              {planes[1], strides[1], half(held)},
                              {planes[2], strides[2], half(held)}};
  const SourcePlane levels[3] = {{sources[0], sourceStrides[0], area},
                                 {sources[1], sourceStrides[1], half(area)},
                                 {sources[2], sourceStrides[2], half(area)}};
  // One region reads the decoded levels; several read the floats, each
  // what the ones before it left.
  const bool fromLevels = placed.size() == 1;
  thread_local std::vector<float> reducedStore[2];
  std::vector<float>* reduced = reducedStore;
  for (const auto& [region, at] : placed) {
    CachedMask& cached = cachedMaskFor(*region, at);
    const double sigma = blurSigma(*region, sizeFactor);
    const RegionMask& chroma = chromaMaskFor(cached);
    if (fromLevels) {
      gaussianPlanes(levels, outs, 1, at.window, sigma, cached.mask, reduced);
      gaussianPlanes(levels + 1, outs + 1, 2, cached.chromaWindow, sigma / 2, chroma, reduced);
    } else {
      gaussianPlanes(outs, outs, 1, at.window, sigma, cached.mask, reduced);
      gaussianPlanes(outs + 1, outs + 1, 2, cached.chromaWindow, sigma / 2, chroma, reduced);
    }
  }
}

namespace {

// The bounds of the active regions' windows on the frame, each grown by
// what the effect reads around it when `withReach`.
PixelRect windowsArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                      const AffineTransform& preferredTransform, const PixelRect& extent, bool withReach) {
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
    const int reach = !withReach ? 0
                      : region.style == BlurRegion::Style::pixelate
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

}  // namespace

PixelRect PrivacyBlurRenderer::affectedArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                                            const AffineTransform& preferredTransform, const PixelRect& extent) {
  return windowsArea(regions, offset, natSize, preferredTransform, extent, true);
}

PixelRect PrivacyBlurRenderer::changedArea(const std::vector<BlurRegion>& regions, int64_t offset, SizeF natSize,
                                           const AffineTransform& preferredTransform, const PixelRect& extent) {
  return windowsArea(regions, offset, natSize, preferredTransform, extent, false);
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
      cSnprintf(buf, sizeof buf, "%s%.4f,%.4f", i ? ";" : "", p.x, p.y);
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
