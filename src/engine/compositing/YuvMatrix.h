#pragma once
// The YUV matrices both ways, internal to the working picture's
// conversions: decoded frames turn YUV into RGB with them (FrameRows,
// PlaneSampler), the YUV store and the YUV blend turn RGB into an encoder
// picture's YUV. Internal linkage: each file has its own copy.
#include <cmath>

#include "core/platform/media/ColorTags.h"
#include "core/platform/media/FrameReader.h"

namespace tremvalo {
namespace {

// Luma and chroma weights of the YUV → RGB matrices: Kr, Kb.
struct LumaWeights {
  double kr, kb;
};

inline LumaWeights lumaWeights(MatrixCoefficients m) {
  switch (static_cast<int>(m)) {
    case 1: return {0.2126, 0.0722};  // BT.709
    case 4: return {0.30, 0.11};      // FCC
    case 7: return {0.212, 0.087};    // SMPTE 240M
    case 9:
    case 10: return {0.2627, 0.0593};  // BT.2020
    default: return {0.299, 0.114};    // BT.601
  }
}

// The coefficients of the YUV → RGB step (FrameRows' ys_ … as_), copied
// into the row loops so that stores through their output cannot make them
// reload.
struct YuvCoefficients {
  float ys, yb, cs, cb, rv, gu, gv, bu, as;
};
// RGB → YUV for an encoder picture: Y = Kr·R + Kg·G + Kb·B scaled to the
// luma levels, Cb and Cr the scaled colour differences about the middle
// level; offsets include the ½ that rounds to nearest.
struct RgbToYuv {
  float kr, kg, kb, ys, yo, cbs, crs, co, top;
};

inline RgbToYuv rgbToYuv(const YuvLayout& l) {
  const LumaWeights k = lumaWeights(l.matrix);
  const double levels = std::ldexp(1.0, l.bitDepth), step = levels / 256;
  const double ys = l.fullRange ? levels - 1 : 219 * step, yo = l.fullRange ? 0 : 16 * step;
  const double cs = l.fullRange ? levels - 1 : 224 * step;
  return {static_cast<float>(k.kr), static_cast<float>(1 - k.kr - k.kb), static_cast<float>(k.kb),
          static_cast<float>(ys), static_cast<float>(yo + 0.5), static_cast<float>(cs / (2 * (1 - k.kb))),
          static_cast<float>(cs / (2 * (1 - k.kr))), static_cast<float>(levels / 2 + 0.5),
          static_cast<float>(levels - 1)};
}

}  // namespace
}  // namespace tremvalo
