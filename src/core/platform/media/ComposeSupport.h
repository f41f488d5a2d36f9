#pragma once
// Small helpers shared by the composing half of the media engine: time
// scaling, sample positions and picture conversion. Private to
// src/core/platform/media.
#include <cstdint>

#include <memory>
#include <optional>
#include <vector>

#include "core/platform/media/ColorTags.h"
#include "core/platform/media/FfmpegSupport.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/MediaTime.h"

namespace tremvalo::compose {

// d × numerator ÷ denominator at `timescale`, rounded half away from zero,
// computed exactly while the 128-bit products hold it (then in doubles).
// Invalid when an input is not numeric or the denominator is zero.
MediaTime scaleDuration(const MediaTime& d, const MediaTime& numerator,
                        const MediaTime& denominator, int32_t timescale);

// The index of the first sample at `rate` whose time is at or after t:
// ceil(t × rate). Saturates at the int64 ends; non-numeric times give 0
// (invalid), the int64 ends (infinities).
int64_t sampleAtOrAfter(const MediaTime& t, int rate);

// The time of sample `index` at `rate`.
inline MediaTime sampleTime(int64_t index, int rate) { return MediaTime(index, rate); }

// FFmpeg's packed format for an engine format; none for float, which
// swscale cannot write in this FFmpeg.
std::optional<AVPixelFormat> avPixelFormat(PixelFormat format);

// Fills a picture with opaque black.
void fillOpaqueBlack(uint8_t* data, int64_t stride, int width, int height, PixelFormat format);

// Where a picture of w × h lands when fitted, aspect kept, inside W × H:
// centred, at least one pixel.
struct FitRect {
  int x = 0, y = 0, width = 1, height = 1;
};
FitRect fitInside(int w, int h, int W, int H);

// Converts and scales pictures with swscale, keeping one context per
// shape. One thread at a time.
class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Draws the frame scaled to width × height at `dst` (rows `dstStride`
  // bytes apart) in an engine format. False when swscale refuses.
  bool draw(const VideoFrame& frame, uint8_t* dst, int64_t dstStride, PixelFormat dstFormat,
            int width, int height);
  // Converts the frame into an allocated encoder frame of its own size and
  // format, through the given matrix and range (RGB → YUV).
  bool convert(const VideoFrame& frame, AVFrame* dst, MatrixCoefficients matrix, ColorRange range);

 private:
  struct Key {
    int srcFormat, srcW, srcH, dstFormat, dstW, dstH, matrix, dstFullRange;
    bool operator==(const Key&) const = default;
  };
  SwsContext* context(const Key& key);
  AVFrame* planar(ffio::FramePtr& slot, int width, int height);
  AVFrame* toPlanar(const VideoFrame& frame);
  static void toPlanarRows(const VideoFrame& frame, AVFrame* planar, int y0, int y1,
                           std::vector<uint8_t>& rowBuffer);
  void fromPlanar(const AVFrame* planar, uint8_t* dst, int64_t dstStride, PixelFormat dstFormat);

  SwsContext* sws_ = nullptr;
  std::optional<Key> key_;
  ffio::FramePtr planarIn_;
  ffio::FramePtr planarOut_;
  std::vector<uint8_t> rowBuffer_;
};

}  // namespace tremvalo::compose
