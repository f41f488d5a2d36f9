#pragma once
// Scaled planar frames: bilinear samples of an opaque YUV frame drawn
// smaller, interpolated from its planes as levels.
#include <cstddef>
#include <cstdint>

#include "core/platform/media/FrameReader.h"
#include "engine/compositing/FrameRows.h"

namespace tremvalo {

// Bilinear samples of an opaque planar frame (no alpha plane) drawn
// smaller, taken from its planes: luma and chroma are interpolated as
// levels and only the interpolated sample becomes RGB, so each output pixel
// is converted once rather than every source pixel under it. Chroma is
// upsampled with FrameRows' taps, folded into the interpolation. As the
// conversion is affine this is what converting the taps first gives, but
// for rounding and where a tap's colour lies outside the RGB cube (it is
// clamped after interpolating, not before).
//
// One per thread and tile: the columns are set once, then rows are asked
// for. A thread setting the columns it set last (the tiles down a layer)
// gets what was made of them then, without working it out again.
class PlaneSampler {
 public:
  // Two neighbouring luma columns of the frame and the weight of the second.
  struct Column {
    int xa, xb;
    float ax;
  };
  explicit PlaneSampler(const VideoFrame& frame);
  // The columns of the rows to come.
  void setColumns(const Column* columns, int n);
  // Samples between luma rows ya and yb of the frame (weight ay of yb) at
  // the columns set, as opaque working pixels (four floats each) into `out`.
  void row(int ya, int yb, float ay, float* out) const;

 private:
  template <class T>
  void rowOf(int ya, int yb, float ay, float* out) const;

  const VideoFrame& frame_;
  FrameRows convert_;
  int n_ = 0;
  size_t set_ = 0;  // which of this thread's kept column sets is in use
  // Columns pairsFrom_ … pairsTo_ − 1 are neighbouring pairs from an even
  // luma column on, with chroma subsampled across (a picture drawn at half
  // its width, but for the clamped columns at its edges): the wide kernels
  // then take them in one pass, in registers, and the few others one by
  // one. Empty where that does not hold.
  int pairsFrom_ = 0, pairsTo_ = 0;
  // Columns quadsFrom_ … quadsTo_ − 1 are neighbouring pairs four luma
  // columns apart, with chroma subsampled across (a picture drawn at a
  // quarter of its width), none of them near the picture's edges: the wide
  // kernels take them in one pass from the rows themselves, rather than
  // interpolating and upsampling every column read between them. Empty
  // where that does not hold, or where the half-size pairs do.
  int quadsFrom_ = 0, quadsTo_ = 0;
  int lumaFrom_ = 0, lumaTo_ = 0;      // luma columns read
  int chromaFrom_ = 0, chromaTo_ = 0;  // chroma columns read (beyond the plane: its edge)
};

}  // namespace tremvalo
