#pragma once
// Clarity and glow straight over an opaque picture's Y, Cb and Cr planes
// (the filters PlaneFilters runs for them), not through working pixels.
//
// An opaque layer's working RGB is an affine function of its levels, so:
//  - clarity's c − a (the colour less its local average) is the same
//    difference of the levels, per plane, scaled by 1 − (2y − 1)² of the
//    pixel's luma (a chroma sample by the mean of its pixels');
//  - glow's bright pass is the colour times a factor of luma, its warm
//    tint a fixed 3 × 3 map of (Y, Cb, Cr) that commutes with the blur,
//    and the halo is added to the levels.
// Both blur at half size as the working pixels' road does from a radius
// of 4 on: each 2 × 2 block's luma mean and its chroma sample (4:2:0; a
// block's mean at 4:4:4) blurred together, luma drawn back bilinearly,
// 4:2:0 chroma taken at the blocks themselves. A colour the effect pushes
// past the RGB cube is clamped into it as the working pixels' store
// clamps it (a block's chroma from the mean of its clamped colours).
//
// BT.709 pictures only (the effects' luma is the working luma), 8 to 10
// bits, 4:2:0 or 4:4:4. Threading: the passes run on the row pool from the
// calling thread's kept grid.
#include <array>
#include <cstdint>

#include "core/platform/media/FrameReader.h"

namespace tremvalo::PlaneDetail {

// One plane's samples of the extent, read from `in` and written to `out`
// (the same samples or another picture's), strides in samples.
template <class T>
struct Plane {
  const T* in;
  int64_t inStride;
  T* out;
  int64_t outStride;
  int width, height;
};

// Where the extent lies: its luma size and whether it starts at an odd
// column or row (the blocks follow the chroma samples, which start at
// even ones).
struct Shape {
  YuvLayout layout;
  int width = 0, height = 0;
  bool oddX = false, oddY = false;
};

struct Clarity {
  double amount = 0;  // −1 … 1
  double sigma = 0;   // the local average's blur, luma pixels
};
struct Glow {
  double intensity = 0, sigma = 0, threshold = 0, warmth = 0;
};

// Whether the planes can hold the effect over `layout`.
bool takes(const YuvLayout& layout);

template <class T>
void clarity(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Clarity& c);
template <class T>
void glow(const std::array<Plane<T>, 3>& planes, const Shape& shape, const Glow& g);

}  // namespace tremvalo::PlaneDetail
