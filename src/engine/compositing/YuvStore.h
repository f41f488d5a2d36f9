#pragma once
// Working pixels written into an encoder's planar YUV picture.
#include <cstdint>

#include "core/models/BlendMode.h"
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

// Two rows of n pixels (n even, the first at an even column) of an 8-bit
// 4:2:0 picture where one layer lies over an opaque decoded picture: the
// layer's samples blended over the picture's working pixels, as
// blend::blendRow() blends them (normal or screen, opacity 0…1), stored as
// storeYuvRows() stores them, and where the blend leaves a pixel as it was,
// bit for bit, its decoded luma sample kept (and the chroma sample of
// every 2 × 2 block so left), as the compose keeps untouched samples.
struct LayerOver420 {
  const float* under[2];            // the picture's working pixels, RGBA
  const float* samples[2][4];       // the layer's, red … alpha rows; alpha ≤ 0: none there
  const uint8_t* decoded[2];        // the picture's luma rows
  const uint8_t* decodedChroma[2];  // its U and V rows (n / 2 samples)
  uint8_t* luma[2];
  uint8_t* chroma[2];  // U and V
  BlendMode mode;
  float opacity;
};
// Eight pixels at a time: only with the wide kernels on (useWide()).
void storeLayerOver420(const LayerOver420& rows, int n, const YuvLayout& layout);

}  // namespace tremvalo
