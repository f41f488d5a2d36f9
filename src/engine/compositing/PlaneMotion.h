#pragma once
// The motion blur over one plane of levels, for PlaneFilters: the same
// blur as BlurFilters::motion() of working pixels, as a fixed set of taps.
// A pixel's value is the mean of the picture along its line, sampled at
// whole positions of the major axis, each sample spread across the line by
// the line's footprint (the integral the working pixels' running sums
// approximate with sub-lines a quarter of a pixel apart); below a radius
// of one pixel, the mean of three bilinear samples. The taps' weights and
// offsets are the same for every pixel of the plane, so rows are filtered
// many pixels at once, in integers (AVX2, and a plain loop with the same
// bits); edges repeat outwards. Its cost grows with the blur's length.
//
// Threading: any thread; the bands of rows run on the row pool, each
// thread with its own kept rows.
#include <cstdint>
#include <span>
#include <vector>

namespace tremvalo {

struct MotionTap {
  int dx = 0, dy = 0;  // from the pixel, in the plane's samples
  float weight = 0;
};

// The taps of a motion blur of `radius` luma pixels at `angle` radians
// (counter-clockwise, y up) over a plane whose samples are `scale` luma
// pixels wide (2 for 4:2:0 chroma), `width` × `height` samples: taps that
// fall past the plane either side the same way for every pixel are one.
// Sorted by row, then column; their weights add up to 1. A single tap of
// weight 1 at (0, 0) where the blur is none (a radius not above 0, an
// angle not finite); a radius past the working pixels' limit is held to it.
std::vector<MotionTap> motionTaps(double radius, double angle, int scale, int width, int height);

// One plane part under the taps: `width` × `height` samples from `in`
// (rows `inStride` samples apart) into `out` (`outStride`), which may be
// `in`.
template <class T>
struct MotionPlane {
  std::vector<MotionTap> taps;
  const T* in = nullptr;
  int64_t inStride = 0;
  T* out = nullptr;
  int64_t outStride = 0;
  int width = 0, height = 0;
};

// The planes' taps (levels of at most 10 bits), each sample rounded: all
// planes in one pass over bands of rows (after one that copies the planes
// filtered in place).
template <class T>
void motionBlurPlanes(std::span<const MotionPlane<T>> planes);

}  // namespace tremvalo
