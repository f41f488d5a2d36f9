#include "engine/compositing/SourceReduction.h"

#include <algorithm>
#include <cmath>

#include "engine/compositing/RowPool.h"

namespace tremvalo {
namespace {

constexpr int kLargestFactor = 8;
constexpr int64_t kRowAlign = 64;

int64_t alignedRow(int64_t bytes) { return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign; }

// Output rows j0 … j1 − 1 of one plane: the k rows under each summed down
// first (runs the compiler vectorises), then k sums across.
template <class T, class Sum, int K>
void reduceRows(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int outWidth, int j0,
                int j1) {
  constexpr int kShift = K == 2 ? 2 : K == 4 ? 4 : 6;
  constexpr Sum kHalf = Sum(1) << (kShift - 1);
  const int inWidth = outWidth * K;
  thread_local std::vector<Sum> downStore;
  downStore.resize(size_t(inWidth));
  Sum* down = downStore.data();
  for (int j = j0; j < j1; ++j) {
    const T* r0 = reinterpret_cast<const T*>(src + srcStride * (int64_t{j} * K));
    for (int x = 0; x < inWidth; ++x) down[x] = r0[x];
    for (int dy = 1; dy < K; ++dy) {
      const T* r = reinterpret_cast<const T*>(src + srcStride * (int64_t{j} * K + dy));
      for (int x = 0; x < inWidth; ++x) down[x] = Sum(down[x] + r[x]);
    }
    T* out = reinterpret_cast<T*>(dst + dstStride * j);
    for (int i = 0; i < outWidth; ++i) {
      Sum s = kHalf;
      for (int dx = 0; dx < K; ++dx) s = Sum(s + down[i * K + dx]);
      out[i] = T(s >> kShift);
    }
  }
}

template <class T, class Sum>
void reducePlane(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int outWidth, int outHeight,
                 int k) {
  parallelRows(outHeight, [&](int j0, int j1) {
    switch (k) {
      case 2: reduceRows<T, Sum, 2>(src, srcStride, dst, dstStride, outWidth, j0, j1); break;
      case 4: reduceRows<T, Sum, 4>(src, srcStride, dst, dstStride, outWidth, j0, j1); break;
      default: reduceRows<T, Sum, 8>(src, srcStride, dst, dstStride, outWidth, j0, j1); break;
    }
  }, 16);
}

}  // namespace

int reductionFactor(const YuvLayout& layout, int width, int height, double scaleX, double scaleY) {
  if (layout.hasAlpha || width <= 0 || height <= 0) return 1;
  const double scale = std::max(std::fabs(scaleX), std::fabs(scaleY));
  if (!(scale > 0) || !std::isfinite(scale)) return 1;
  // A hair of slack, so that exactly half (a 2160p picture fitted to a
  // 1080p canvas, reached through floating point) counts as half.
  const double room = 1 / scale + 1e-9;
  int k = 1;
  while (k < kLargestFactor && 2 * k <= room && width % ((2 * k) << layout.chromaShiftX) == 0 &&
         height % ((2 * k) << layout.chromaShiftY) == 0)
    k *= 2;
  return k;
}

bool ReducedPicture::holds(const VideoFrame& source, int k) const {
  // Owner equivalence: an expired owner never matches a new picture, even
  // one at the same address.
  return frame_.planes[0] && k == k_ && source.planeOwner && sourcePlane_ == source.planes[0] &&
         !sourceOwner_.expired() && !sourceOwner_.owner_before(source.planeOwner) &&
         !source.planeOwner.owner_before(sourceOwner_);
}

const VideoFrame& ReducedPicture::reduce(const VideoFrame& source, int k) {
  if (holds(source, k)) return frame_;
  const YuvLayout& layout = *source.yuv;
  const int bytes = layout.bitDepth > 8 ? 2 : 1;
  const int w = source.width / k, h = source.height / k;
  const int cw = w >> layout.chromaShiftX, ch = h >> layout.chromaShiftY;
  const int64_t strides[3] = {alignedRow(int64_t{w} * bytes), alignedRow(int64_t{cw} * bytes),
                              alignedRow(int64_t{cw} * bytes)};
  const int rows[3] = {h, ch, ch};
  const size_t needed = size_t(strides[0] * h + 2 * strides[1] * ch + kRowAlign);
  // The last planes are written over only when nothing else holds them.
  frame_ = VideoFrame();
  if (!store_ || store_.use_count() > 1) store_ = std::make_shared<std::vector<uint8_t>>();
  // Grown only: a smaller picture reuses the pages a larger one touched.
  if (store_->size() < needed) store_->resize(needed);
  uint8_t* base = store_->data();
  base += (kRowAlign - reinterpret_cast<uintptr_t>(base) % kRowAlign) % kRowAlign;
  VideoFrame f;
  f.time = source.time;
  f.duration = source.duration;
  f.width = w;
  f.height = h;
  f.format = source.format;
  f.color = source.color;
  f.keyFrame = source.keyFrame;
  f.alpha = source.alpha;
  f.yuv = layout;
  uint8_t* at = base;
  for (int p = 0; p < 3; ++p) {
    const int planeWidth = p == 0 ? w : cw;
    if (bytes == 1)
      reducePlane<uint8_t, uint16_t>(source.planes[p], source.planeStrides[p], at, strides[p], planeWidth, rows[p], k);
    else
      reducePlane<uint16_t, uint32_t>(source.planes[p], source.planeStrides[p], at, strides[p], planeWidth, rows[p],
                                      k);
    f.planes[p] = at;
    f.planeStrides[p] = strides[p];
    at += strides[p] * rows[p];
  }
  // A new owner for new contents (so copies kept of the last ones expire)
  // that keeps the planes alive.
  struct Holder {
    std::shared_ptr<std::vector<uint8_t>> store;
  };
  f.planeOwner = std::make_shared<Holder>(Holder{store_});
  frame_ = std::move(f);
  sourceOwner_ = source.planeOwner;
  sourcePlane_ = source.planes[0];
  k_ = k;
  return frame_;
}

}  // namespace tremvalo
