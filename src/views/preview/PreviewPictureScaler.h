#pragma once
// The viewer's picture from a planar YUV frame without a GPU: the planes
// scaled to the size the picture is shown at, then turned into opaque
// 8-bit BGRA (QImage::Format_RGB32) there, so the conversion runs on the
// shown pixels only. In floats, in bands of output rows over the row pool,
// eight lanes at a time (AVX2) where the CPU has them.
//
// Data flow per output row: the source rows it reads are weighted into one
// row of each plane (vertical pass), that row is weighted to the output
// width (horizontal pass: luma and both chroma planes straight to the
// output width, so chroma is interpolated to every output pixel), and the
// three rows become BGRA with the frame's matrix and range.
//
// The filters are the ones swscale builds for the viewer's flags
// (SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, SWS_BICUBIC in place
// of SWS_AREA when the picture grows): area averaging on a shrinking axis,
// linear interpolation on a growing one, its default bicubic (B 0, C 0.6)
// when the picture grows; chroma sited at the centre of its luma, edges
// repeated. So the picture is within a code value of that swscale pass.
//
// Threading: one scaler per stream of frames, used by one thread at a time;
// it keeps its filters for the next frame of the same shape. scale()
// returns when the picture is done (bands drawn by the row pool and the
// calling thread).
#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

#include "core/platform/media/FrameReader.h"

namespace tremvalo {

enum class PictureFilter {
  area,     // swscale's SWS_AREA: area average, linear on a growing axis
  bicubic,  // swscale's SWS_BICUBIC with its default parameters
};

// The filter the viewer's picture is made with: area averaging when it is
// smaller than the frame on either axis, bicubic when it is not.
inline PictureFilter pictureFilter(QSize frame, QSize picture) {
  return picture.width() < frame.width() || picture.height() < frame.height() ? PictureFilter::area
                                                                              : PictureFilter::bicubic;
}

class PreviewPictureScaler {
 public:
  // Whether scale() takes this frame: a planar frame of 8 to 16 bits
  // without alpha, at least 16 × 16.
  static bool covers(const VideoFrame& frame);

  // The frame's picture drawn into `picture` (RGB32, its size the shown
  // size) with `filter`; false, and `picture` untouched, for a frame it
  // does not cover.
  bool scale(const VideoFrame& frame, PictureFilter filter, QImage& picture);

  // One axis of the scaling: output i reads source samples pos[i] …
  // pos[i] + taps − 1 with weights weight[i · taps + k] summing to 1.
  // Taps come in fours (the last ones zero where fewer are needed), and
  // the samples with weight inside the source; seven samples past its end
  // must be readable, the first three of them finite. `live`: the taps
  // before the zeros that fill the last four (2: linear interpolation).
  // `identity`: output i is source sample i (weight 1 alone), which the
  // scaler then reads as it is. `grouped` holds the same weights as the
  // wide loop reads them, per eight outputs: where the eight read within
  // eight samples of the first one's pos (near[group]: a picture that
  // grows or about keeps its size; allNear: every group) tap by tap, the
  // eight outputs' weights of that tap side by side, and lane[8 · group + j]
  // where output j's samples sit from that pos; elsewhere per four taps,
  // outputs j and j + 4 side by side.
  struct Axis {
    int taps = 0, live = 0;
    bool identity = false, allNear = false;
    std::vector<int32_t> pos;
    std::vector<float> weight;
    std::vector<float> grouped;
    std::vector<uint8_t> near;
    std::vector<int32_t> lane;
  };
  static Axis axis(int source, int output, PictureFilter filter);

 private:
  struct Plan {
    int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0, outWidth = 0, outHeight = 0;
    PictureFilter filter = PictureFilter::area;
    Axis lumaX, lumaY, chromaX, chromaY;
  };
  Plan plan_;
};

}  // namespace tremvalo
