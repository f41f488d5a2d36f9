#pragma once
// Working pixels written into an encoder's planar YUV picture.
#include <cstdint>

#include "core/platform/media/Compositor.h"

namespace tremvalo {

// Rows y0 … y1 − 1 of premultiplied pixels (row y at rows + stride·(y − y0),
// stride in floats) into an encoder picture: straight colour clamped to
// 0…1 through the picture's matrix and range, rounded to the nearest level.
// Chroma is that of the mean colour of the pixels it covers (2 × 2 for
// 4:2:0, 2 × 1 for 4:2:2), centre-sited as frames are read back; y0 is even
// when chroma is subsampled down the picture. Only columns x0 … x1 − 1 are
// written (x1 < 0: to the right edge; row pointers still point at pixel
// 0); x0 is even when chroma is subsampled across.
void storeYuvRows(const float* rows, int64_t stride, int y0, int y1, EncoderPicture& out, int x0 = 0, int x1 = -1);

}  // namespace tremvalo
