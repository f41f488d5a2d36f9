#pragma once
// Working pixels written out as a frame's packed rows (rgba8, rgba16 or
// float), straight alpha, each channel clamped to 0…1.
#include <cstdint>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

// Writes the picture into `out` (rgba8, rgba16 or float), straight alpha,
// each channel clamped to 0…1. Pixels of `out` outside the picture's size
// are left alone.
void storeFrame(const WorkingImage& image, PixelBuffer& out);
// One row of `width` premultiplied pixels the same way into `dst`.
void storeRow(const float* src, uint8_t* dst, int width, PixelFormat format);

}  // namespace tremvalo
