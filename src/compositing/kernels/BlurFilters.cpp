#include "compositing/kernels/BlurFilters.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "compositing/kernels/KernelSupport.h"

namespace tremvalo::BlurFilters {
namespace {

using kernels::Plane;

// The part of the picture the effect covers, as a pointer into its rows.
struct Window {
  float* origin = nullptr;
  PixelRect rect;  // storage pixels
};

Window windowOf(WorkingImage& img, const PixelRect& extent) {
  const PixelRect r = kernels::storageRect(img, extent);
  if (r.isEmpty()) return {};
  return {img.pixel(r.x, r.y), r};
}

// The radius of the luma blur the sharpening subtracts.
constexpr double kSharpenSigma = 1.69;

void sharpenWindow(WorkingImage& img, const PixelRect& r, double sharpness) {
  Plane lum(r.width, r.height, 1);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* p = img.pixel(r.x, r.y + y);
      float* q = lum.row(y);
      for (int x = 0; x < r.width; ++x, p += 4) q[x] = kernels::luma(p[0], p[1], p[2]);
    }
  });
  Plane blurred = lum;
  gaussianBlur(blurred.data.data(), r.width, r.height, blurred.stride(), 1, kSharpenSigma);
  const float k = static_cast<float>(sharpness);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* p = img.pixel(r.x, r.y + y);
      const float* l = lum.row(y);
      const float* b = blurred.row(y);
      for (int x = 0; x < r.width; ++x, p += 4) {
        const float d = k * (l[x] - b[x]);
        p[0] += d;
        p[1] += d;
        p[2] += d;
      }
    }
  });
}

}  // namespace

// Gaussian blur, in place on the extent; its edges repeat outwards.
void gaussian(WorkingImage& img, const PixelRect& extent, double radius) {
  if (!(radius > 0)) return;
  const Window w = windowOf(img, extent);
  if (!w.origin) return;
  gaussianBlur(w.origin, w.rect.width, w.rect.height, img.rowStride(), 4, radius);
}

// Luma unsharp mask: c + sharpness · (y − G₁.₆₉ ∗ y), added alike to the
// three premultiplied channels so hue and saturation stay.
void sharpenLuminance(WorkingImage& img, const PixelRect& extent, double sharpness) {
  if (sharpness == 0) return;
  const Window w = windowOf(img, extent);
  if (!w.origin) return;
  sharpenWindow(img, w.rect, sharpness);
}

// Noise reduction: a 5 × 5 bilateral filter (spatial σ 1.5, colour σ the
// noise level) averages pixels only with neighbours of like colour, so
// edges survive; the luma is then sharpened by `sharpness`.
void noiseReduction(WorkingImage& img, double noiseLevel, double sharpness) {
  if (!(noiseLevel > 0) || img.isEmpty()) return;
  const int w = img.width(), h = img.height();
  cv::Mat rgba(h, w, CV_32FC4, img.row(0), static_cast<size_t>(img.rowStride()) * sizeof(float));
  cv::Mat rgb, smooth;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  cv::bilateralFilter(rgb, smooth, 5, noiseLevel, 1.5, cv::BORDER_REPLICATE);
  parallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* p = img.row(y);
      const float* s = smooth.ptr<float>(y);
      for (int x = 0; x < w; ++x, p += 4, s += 3) {
        p[0] = s[0];
        p[1] = s[1];
        p[2] = s[2];
      }
    }
  });
  if (sharpness != 0) sharpenWindow(img, {0, 0, w, h}, sharpness);
}

// Motion blur: the mean of 2⌈radius⌉ + 1 bilinear samples spread evenly
// over ±radius along the direction (cos angle, −sin angle) in storage
// pixels (y down), sample positions clamped to the extent.
void motion(WorkingImage& img, const PixelRect& extent, double radius, double angle) {
  if (!(radius > 0)) return;
  radius = std::min(radius, 1000.0);
  const Window win = windowOf(img, extent);
  if (!win.origin) return;
  const PixelRect r = win.rect;
  Plane src(r.width, r.height, 4);
  for (int y = 0; y < r.height; ++y)
    std::copy_n(img.pixel(r.x, r.y + y), size_t(r.width) * 4, src.row(y));
  const int taps = 2 * static_cast<int>(std::ceil(radius)) + 1;
  const float dx = static_cast<float>(std::cos(angle) * radius);
  const float dy = static_cast<float>(-std::sin(angle) * radius);
  const float maxX = static_cast<float>(r.width - 1), maxY = static_cast<float>(r.height - 1);
  const float inv = 1.0f / static_cast<float>(taps);
  parallelRows(r.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* out = img.pixel(r.x, r.y + y);
      for (int x = 0; x < r.width; ++x, out += 4) {
        float acc[4] = {0, 0, 0, 0};
        for (int i = 0; i < taps; ++i) {
          const float t = taps == 1 ? 0 : 2.0f * static_cast<float>(i) / static_cast<float>(taps - 1) - 1;
          const float sx = std::clamp(static_cast<float>(x) + dx * t, 0.0f, maxX);
          const float sy = std::clamp(static_cast<float>(y) + dy * t, 0.0f, maxY);
          const int x0 = static_cast<int>(sx), y0i = static_cast<int>(sy);
          const int x1 = std::min(x0 + 1, r.width - 1), y1i = std::min(y0i + 1, r.height - 1);
          const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0i);
          const float* a = src.row(y0i) + int64_t{4} * x0;
          const float* b = src.row(y0i) + int64_t{4} * x1;
          const float* c = src.row(y1i) + int64_t{4} * x0;
          const float* d = src.row(y1i) + int64_t{4} * x1;
          for (int ch = 0; ch < 4; ++ch)
            acc[ch] += kernels::mixf(kernels::mixf(a[ch], b[ch], fx), kernels::mixf(c[ch], d[ch], fx), fy);
        }
        for (int ch = 0; ch < 4; ++ch) out[ch] = acc[ch] * inv;
      }
    }
  });
}

}  // namespace tremvalo::BlurFilters
