#pragma once
// FFmpeg's pixel format for a planar YUV layout, for the code that hands
// such pictures to swscale.
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "core/platform/media/FrameReader.h"

namespace tremvalo {

// FFmpeg's name for a planar layout without alpha (8, 10 or 12 bits; 4:2:0,
// 4:2:2 or 4:4:4); none for the rest.
inline std::optional<AVPixelFormat> planarPixelFormat(const YuvLayout& l) {
  if (l.hasAlpha) return std::nullopt;
  const int sub = l.chromaShiftX * 2 + l.chromaShiftY;  // 3: 4:2:0, 2: 4:2:2, 0: 4:4:4
  struct Row {
    int depth, sub;
    AVPixelFormat format;
  };
  static constexpr Row rows[] = {
      {8, 3, AV_PIX_FMT_YUV420P},       {8, 2, AV_PIX_FMT_YUV422P},       {8, 0, AV_PIX_FMT_YUV444P},
      {10, 3, AV_PIX_FMT_YUV420P10LE}, {10, 2, AV_PIX_FMT_YUV422P10LE}, {10, 0, AV_PIX_FMT_YUV444P10LE},
      {12, 3, AV_PIX_FMT_YUV420P12LE}, {12, 2, AV_PIX_FMT_YUV422P12LE}, {12, 0, AV_PIX_FMT_YUV444P12LE},
  };
  for (const Row& r : rows)
    if (r.depth == l.bitDepth && r.sub == sub) return r.format;
  return std::nullopt;
}

}  // namespace tremvalo
