#pragma once
// Turned 8-bit frames: bilinear samples of an opaque YUV frame drawn
// through a turn, interpolated as levels and converted once per output
// pixel.
#include <cstdint>

#include "core/platform/media/FrameReader.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

// Bilinear samples of an opaque 8-bit YUV frame with chroma halved across
// (the layouts FrameRows converts through 16-bit integer levels) or at
// luma's resolution (4:4:4), at any points: luma read from its plane,
// chroma upsampled as FrameRows upsamples it into rows of this thread's
// (or read from its planes as luma is), both interpolated as levels and
// only the sample turned into RGB, with the integer conversion's
// coefficients and without its rounding. As the conversion is linear in
// the levels this is what converting the taps first gives, to a level of
// 65535 or so, but where a tap's colour lies outside the RGB cube (it is
// clamped after interpolating, not before).
//
// One per tile: reset() to the source pixels the tile reads, fill() their
// rows (nothing to do for 4:4:4), then ask for rows of samples.
class LevelSampler {
 public:
  // Whether the frame is taken so.
  static bool takes(const VideoFrame& frame);
  // The layer's extent `part` of the frame; sx, sy: canvas pixels per
  // layer pixel along its axes (for edge coverage).
  LevelSampler(const VideoFrame& frame, const PixelRect& part, double sx, double sy);
  // The pixels (frame coordinates) the rows to come may read; their chroma
  // is what fill() makes of them.
  void reset(const PixelRect& area);
  // Pixels x … x + n − 1 of frame row y, inside the area.
  void fill(int x, int y, int n);
  // n samples at points (u + i·du, v + i·dv) of the part (from its corner)
  // into `out` as premultiplied working pixels, four floats each: bilinear
  // between the four nearest pixel centres, clamped inside the part (and
  // the area), with a drawn layer's edge coverage (FrameRenderer). Every
  // tap must lie in what fill() made.
  void row(double u, double v, double du, double dv, int n, float* out) const;
  // The same samples channel by channel: sample i's red at channels[0][i],
  // green, blue and alpha in the three rows after.
  void rowChannels(double u, double v, double du, double dv, int n, float* const channels[4]) const;

  // The conversion from interpolated levels: luma in 8-bit levels, chroma
  // centred on 0 and ·128.
  struct Coefficients {
    float yb, ky, krv, kgu, kgv, kbu;
  };

 private:
  // Sample i of a row, one at a time (the wide loop's lanes it does not
  // take, and the whole row without the wide kernels).
  void pixel(double u, double v, float* out) const;
  // A row's samples into `out` (what the wide loop makes) and through
  // one(i, u, v) (each sample it leaves).
  template <class Out, class One>
  void rowInto(double u, double v, double du, double dv, int n, const Out& out, One&& one) const;

  const VideoFrame& frame_;
  FrameRows rows_;
  PixelRect part_;
  double sx_, sy_;
  Coefficients k_{};
  PixelRect area_;
  // Chroma at luma's resolution (8-bit 4:4:4): read from its planes as
  // luma is, nothing to fill.
  bool fullChroma_;
  int16_t* u_ = nullptr;  // else this thread's chroma rows of the area,
  int16_t* v_ = nullptr;  // stride_ values apart
  int stride_ = 0;
};

}  // namespace tremvalo
