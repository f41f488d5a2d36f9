#include "engine/compositing/kernels/HalfSizeBlur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "engine/compositing/RowPool.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {
namespace {

// Below this a half-size blur would lose shape the eye sees (from 4 on,
// glow and clarity stay above 51 dB of their whole-size blur; its worst
// pixels lie on the picture's border, where a one-pixel line there is
// repeated outwards as part of a block).
constexpr double kHalfSizeFrom = 4;

// The spread (pixels²) the 2 × 2 mean (¼) and the bilinear upsampling over
// samples 2 pixels apart (⅔) add to the blur along each axis.
constexpr double kResamplingVariance = 0.25 + 2.0 / 3.0;

constexpr int kLeastSide = 16;

std::atomic<bool> gHalfSize{true};

}  // namespace

void setHalfSizeBlursEnabled(bool on) { gHalfSize = on; }

bool blursAtHalfSize(double sigma) {
  return gHalfSize.load(std::memory_order_relaxed) && std::isfinite(sigma) && sigma >= kHalfSizeFrom;
}

void blurSmoothlyStreamed(int width, int height, double sigma, const RowLoad& load, const RowStore& store) {
  // A picture a few blocks across keeps its whole-size blur: its edges
  // would be most of it.
  if (!blursAtHalfSize(sigma) || width < kLeastSide || height < kLeastSide)
    return gaussianBlurStreamed(width, height, sigma, load, store);
  const int hw = (width + 1) / 2, hh = (height + 1) / 2;
  const int64_t halfStride = int64_t{4} * hw;
  // Kept by the calling thread; the pool's threads reach it through this
  // pointer, never through their own.
  thread_local std::vector<float> kept;
  kept.resize(size_t(halfStride) * size_t(hh));
  float* const half = kept.data();
  // Each block's mean (a column or row past an odd edge repeats the last).
  parallelRows(hh, [&](int j0, int j1) {
    thread_local std::vector<float> rows;
    rows.resize(size_t(width) * 8);
    float* const r0 = rows.data();
    float* const r1 = r0 + int64_t{4} * width;
    for (int j = j0; j < j1; ++j) {
      load(2 * j, r0);
      const bool pair = 2 * j + 1 < height;
      if (pair) load(2 * j + 1, r1);
      const float* b = pair ? r1 : r0;
      float* out = half + halfStride * j;
      for (int i = 0; i < hw; ++i) {
        const int a = 8 * i, c = 2 * i + 1 < width ? a + 4 : a;
        storePx(out + 4 * i, ((loadPx(r0 + a) + loadPx(r0 + c)) + (loadPx(b + a) + loadPx(b + c))) * 0.25f);
      }
    }
  });
  gaussianBlur(half, hw, hh, halfStride, 4, std::sqrt(sigma * sigma - kResamplingVariance) / 2);
  // Each row from the blurred rows whose centres lie either side of it,
  // ¾ of the nearer and ¼ of the other, and the same along the row.
  parallelRows(height, [&](int y0, int y1) {
    thread_local std::vector<float> lines;
    lines.resize(size_t(halfStride) + size_t(width) * 4);
    float* const v = lines.data();
    float* const out = v + halfStride;
    for (int y = y0; y < y1; ++y) {
      const int j = y / 2, other = y % 2 ? std::min(j + 1, hh - 1) : std::max(j - 1, 0);
      const float* near = half + halfStride * j;
      const float* far = half + halfStride * other;
      for (int i = 0; i < hw; ++i) storePx(v + 4 * i, 0.75f * loadPx(near + 4 * i) + 0.25f * loadPx(far + 4 * i));
      // The first and last blocks' outer pixels repeat the edge.
      storePx(out, loadPx(v));
      for (int i = 0; i + 1 < hw; ++i) {
        const Px l = loadPx(v + 4 * i), r = loadPx(v + 4 * i + 4);
        storePx(out + 8 * i + 4, 0.75f * l + 0.25f * r);
        storePx(out + 8 * i + 8, 0.25f * l + 0.75f * r);
      }
      if (width % 2 == 0) storePx(out + 4 * (width - 1), loadPx(v + 4 * (hw - 1)));
      store(y, 0, out, width);
    }
  });
}

}  // namespace tremvalo
