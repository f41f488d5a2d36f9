#pragma once
// Decoded frames as working pixels: FrameRows reads the rows of a decoded
// frame, packed RGBA or planar YUV; loadFrame() fills a working picture
// from a frame, loadPremultipliedBgra8() from 8-bit premultiplied rows.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "core/platform/media/FrameReader.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

// Rows of a decoded frame as working pixels: packed frames (rgba8, rgba16,
// float) are RGB already; planar ones are turned from YUV into RGB here
// with their own matrix and range, 10- and 12-bit levels kept exact, chroma
// upsampled as swscale does by default (bicubic, B = 0, C = 0.6, centre
// sited, edges repeated). Colour straight (`alpha` = straight) is multiplied
// by alpha; colour already premultiplied is taken as it is.
//
// Cheap to make (a handful of coefficients); read() may run on several
// threads at once, each with its own scratch rows.
class FrameRows {
 public:
  FrameRows(const VideoFrame& frame, AlphaMode alpha);
  // Pixels x … x + n − 1 of row y (all inside the frame) into `out`, four
  // floats each.
  void read(int x, int y, int n, float* out) const;
  // read() for a layout that converts through 16-bit integer levels
  // (convertsThroughIntLevels()), with the levels the pixels are made from
  // into `levels` (R, G, B, A each): a pixel is exactly level / 65535, the
  // same bits as read() gives.
  void readWithLevels(int x, int y, int n, float* out, uint16_t* levels) const;
  // The same pixels as storeRow() writes them into a row of `format`
  // (`out` is pixel x), the same bits; opaque YUV becomes 16-bit levels in
  // one step, without the working pixels in between.
  void store(int x, int y, int n, uint8_t* out, PixelFormat format) const;
  // Opaque YUV given as levels at luma resolution (floats: interpolated
  // samples) to working pixels, as read() converts decoded ones in floats
  // (8-bit movies with chroma halved across it takes through integer
  // levels, a few of 65535 away).
  void convert(const float* luma, const float* u, const float* v, int n, float* out) const;
  // The chroma upsampling's taps for luma position i (FrameRows reads
  // chroma i / 2 − 2 … i / 2 + 1 for even i, i / 2 − 1 … i / 2 + 2 for odd
  // i, edges repeated).
  static const float* chromaTaps(int i);
  // Whether frames of this layout are converted through 16-bit integer
  // levels: opaque 8-bit with chroma halved across.
  static bool convertsThroughIntLevels(const YuvLayout& layout);

  // The float YUV → RGB step's coefficients (see below), for a pass that
  // converts levels itself.
  struct Coefficients {
    float ys, yb, cs, cb, rv, gu, gv, bu;
  };
  Coefficients coefficients() const { return {ys_, yb_, cs_, cb_, rv_, gu_, gv_, bu_}; }

  // The integer conversion's coefficients (FrameRows.cpp says how they
  // are scaled).
  struct IntCoefficients {
    int16_t ky, krv, kgu, kgv, kbu, yb;
  };

 private:
  friend class PlaneSampler;
  friend class LevelSampler;
  // Chroma of pixels x … x + n − 1 of row y at luma resolution, in rows of
  // this thread's.
  struct Chroma {
    const float* u;
    const float* v;
  };
  template <class T>
  Chroma chromaAt(int x, int y, int n) const;
  // store() for opaque YUV into rgba16 with the wide kernels.
  template <class T>
  void storeOpaqueRgba16(int x, int y, int n, uint16_t* out) const;
  // Opaque 8-bit YUV with chroma halved across as rgba16 levels, worked
  // out in 16-bit integers; store() writes them (`stream`: past the cache),
  // read() takes them as working pixels, so that a pixel converted straight
  // and one composed are the same.
  void intLevels(int x, int y, int n, uint16_t* out, bool stream) const;
  void readIntLevels(int x, int y, int n, float* out) const;
  // The upsampled chroma intLevels() converts, for output pixels x … x + n − 1
  // (this thread's scratch: valid until the next call).
  std::pair<const int16_t*, const int16_t*> intChroma(int x, int y, int n) const;
  // The same into u and v (pixel x at u[0], v[0]), which take a value more
  // on either side: the upsampling makes whole pairs of pixels.
  void intChromaInto(int x, int y, int n, int16_t* u, int16_t* v) const;
  template <class T>
  void readPacked(int x, int y, int n, float* out) const;
  template <class T>
  void readPlanar(int x, int y, int n, float* out) const;

  const VideoFrame& frame_;
  AlphaMode alpha_;
  // YUV → RGB: y' = (Y + yb)·ys, c' = (C + cb)·cs, then R = y' + rv·v',
  // G = y' + gu·u' + gv·v', B = y' + bu·u'; alpha = A·as.
  float ys_ = 1, yb_ = 0, cs_ = 1, cb_ = 0, rv_ = 0, gu_ = 0, gv_ = 0, bu_ = 0, as_ = 1;
  // The same scaled for storeOpaqueRgba16Int(), where it applies.
  std::optional<IntCoefficients> intYuv_;
  // The same for any opaque 8-bit layout.
  std::optional<IntCoefficients> levelYuv_;
};

// The `region` of a source frame into `out` as working pixels (FrameRows
// above), with out's origin at the region's corner. The region is limited
// to the frame; an empty result leaves `out` empty. Row-parallel.
void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out, AlphaMode alpha);
// The same, handing each band of rows y0 … y1 − 1 of `out` to `converted`
// once they are converted, on the thread that converted them, while they
// are in its cache.
void loadFrame(const VideoFrame& frame, const PixelRect& region, WorkingImage& out, AlphaMode alpha,
               const std::function<void(int y0, int y1)>& converted);
// The whole frame.
void loadFrame(const VideoFrame& frame, WorkingImage& out, AlphaMode alpha);

// 8-bit rows already premultiplied, in the memory order B, G, R, A (a
// QImage in Format_ARGB32_Premultiplied on a little-endian machine), into
// `out` at origin (x, y).
void loadPremultipliedBgra8(const uint8_t* data, int64_t stride, int width, int height, int x,
                            int y, WorkingImage& out);

}  // namespace tremvalo
