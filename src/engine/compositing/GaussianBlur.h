#pragma once
// A gaussian blur of float pixels, shared by the effects, the privacy blur
// and the text shadows.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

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

// gaussianBlur() of a four-channel picture that is neither kept nor
// copied whole: load(y, out) writes row y (width pixels) into out, once
// each; store(y, x, blurred, n) takes pixels x … x + n − 1 of the blurred
// row y, in runs that cover each row once, after every load. The same
// bits as gaussianBlur() on the loaded picture (a sigma below 0.5 hands
// the rows on as loaded), with one pass over the picture less each side.
// Both are called on the row pool, from several threads at once, each row
// by one thread at a time; a store may write the loaded picture, which no
// load reads again. Neither may blur: the calling thread's working planes
// are in use.
using RowLoad = std::function<void(int y, float* out)>;
using RowStore = std::function<void(int y, int x, const float* blurred, int n)>;
void gaussianBlurStreamed(int width, int height, double sigma, const RowLoad& load, const RowStore& store);

// One channel of samples for gaussianBlurPlanesStreamed(): width × height,
// blurred by `sigma`, loaded and stored as gaussianBlurStreamed()'s rows
// are (one float a sample).
struct StreamedPlane {
  int width = 0, height = 0;
  double sigma = 0;
  RowLoad load;
  RowStore store;
};
// gaussianBlurStreamed() for one-channel planes, all at once: one pass on
// the row pool over the rows of every plane, one over their columns, so
// the pool is waited on twice however many planes there are. Each plane
// gets the same bits as gaussianBlur(…, 1, sigma) on it as loaded; one
// whose sigma is below 0.5 is handed on as loaded.
void gaussianBlurPlanesStreamed(std::span<const StreamedPlane> planes);

// How far (pixels) gaussianBlur() reaches from a pixel: outside this band
// its input does not matter.
int gaussianReach(double sigma);

// The widths of the three box passes gaussianBlur() makes for `sigma`
// (odd; for a sigma of 0.5 or more).
std::array<int, 3> gaussianBoxWidths(double sigma);

}  // namespace tremvalo
