#pragma once
// A gaussian blur of float pixels, shared by the effects, the privacy blur
// and the text shadows.
#include <cstdint>

#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

// Gaussian blur of standard deviation `sigma` pixels, in place, over
// `channels` (1 or 4) interleaved floats per pixel with rows `stride` floats
// apart. Three running-sum box passes per axis stand in for the kernel
// (within a few percent of it, and as cheap for a radius of 100 as of 1);
// pixels beyond the edges repeat the edge pixel. Row-parallel; the working
// rows are kept per thread between calls. A sigma below 0.5 changes nothing.
void gaussianBlur(float* data, int width, int height, int64_t stride, int channels, double sigma);

// gaussianBlur() where only the pixels of `needed` are read afterwards:
// those are the ones gaussianBlur() gives, to the bit; the others are left
// undefined. Costs less the nearer `needed` lies to the picture's top-left
// corner, and the narrower it is.
void gaussianBlurPart(float* data, int width, int height, int64_t stride, int channels, double sigma,
                      const PixelRect& needed);

// How far (pixels) gaussianBlur() reaches from a pixel: outside this band
// its input does not matter.
int gaussianReach(double sigma);

}  // namespace tremvalo
