// The working picture's own code: its storage, filled and copied a band of
// rows at a time, and the rectangles it is measured in.
#include "engine/compositing/WorkingImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/compositing/RowPool.h"

namespace tremvalo {

PixelRect PixelRect::intersected(const PixelRect& o) const {
  const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
  const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  // Rectangles that merely touch count as empty: x 0 to 10 against x 10 to 15 gives x0 = x1 = 10
  // and a zero size, never a negative one.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- storage ---------------------------------------------------------------------

void WorkingImage::Free::operator()(float* p) const {
  if (owned) std::free(p);
}

WorkingImage::WorkingImage(int width, int height) {
  reset(width, height);
  // reset() leaves the samples unset, so a new picture is cleared here.
  clear();
}

void WorkingImage::reset(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // 16 floats = 64 bytes: rows start on cache lines.
  const int64_t stride = (int64_t{width} * kChannels + 15) / 16 * 16;
  // The stride is a multiple of 64 bytes, so the size is too, as aligned_alloc() expects. Five
  // pixels of four channels take 20 floats, rounded up to 32.
  const int64_t needed = stride * height;
  // Memory only grows: a smaller picture reuses the block, old samples included.
  if (needed > capacity_) {
    void* p = std::aligned_alloc(64, static_cast<size_t>(needed) * sizeof(float));
    if (!p) throw std::bad_alloc();
    data_.reset(static_cast<float*>(p));
    // Set after data_.reset(), which runs the deleter on the old pointer: set earlier, a band
    // would free rows it only borrows.
    data_.get_deleter().owned = true;
    capacity_ = needed;
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
  originX_ = 0;
  originY_ = 0;
}

WorkingImage WorkingImage::rowsOf(WorkingImage& whole, int y0, int y1) {
  WorkingImage band;
  y0 = std::clamp(y0, 0, whole.height_);
  // Held at y0 or above, so a reversed range gives an empty band.
  y1 = std::clamp(y1, y0, whole.height_);
  // Borrowed rows: the band is valid only while `whole` keeps this block.
  band.data_ = std::unique_ptr<float[], Free>(whole.data_.get() + whole.stride_ * y0, Free{false});
  band.capacity_ = whole.stride_ * (y1 - y0);
  band.width_ = whole.width_;
  band.height_ = y1 - y0;
  band.stride_ = whole.stride_;
  band.originX_ = whole.originX_;
  // Moved down by y0, so the band's rows keep their place in the whole.
  band.originY_ = whole.originY_ + y0;
  return band;
}

void WorkingImage::fill(float r, float g, float b, float a) {
  if (isEmpty()) return;
  parallelRows(height_, [&](int y0, int y1) {
    const Px v{r, g, b, a};
    for (int y = y0; y < y1; ++y) {
      float* p = row(y);
      for (int x = 0; x < width_; ++x, p += kChannels) storePx(p, v);
    }
  }, 64);
}

void WorkingImage::copyFrom(const WorkingImage& other) {
  if (&other == this) return;
  reset(other.width_, other.height_);
  // Must follow reset(), which zeroes the origin.
  setOrigin(other.originX_, other.originY_);
  if (isEmpty()) return;
  const size_t bytes = static_cast<size_t>(width_) * kChannels * sizeof(float);
  parallelRows(height_, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) std::memcpy(row(y), other.row(y), bytes);
  }, 64);
}

}  // namespace tremvalo
