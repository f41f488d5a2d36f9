#pragma once
// The viewer's YUV → RGB conversion of a planar layout, shared by the
// OpenGL shader and the CPU picture: RGB (0…1) = m · (Y, Cb, Cr) + offset,
// with Y, Cb and Cr as sample codes at the layout's depth, the matrix's
// Kr and Kb and the layout's range.
#include <cmath>
#include <utility>

#include "core/platform/media/FrameReader.h"

namespace tremvalo {

struct YuvToRgb {
  double m[3][3];
  double offset[3];
};

// Kr and Kb of a matrix (BT.709 for one without them).
inline std::pair<double, double> yuvLumaWeights(MatrixCoefficients m) {
  switch (m) {
    case MatrixCoefficients::smpte170m:
    case MatrixCoefficients::bt470bg: return {0.299, 0.114};
    case MatrixCoefficients::bt2020nc:
    case MatrixCoefficients::bt2020c: return {0.2627, 0.0593};
    default: break;
  }
  if (int(m) == 4) return {0.30, 0.11};    // FCC
  if (int(m) == 7) return {0.212, 0.087};  // SMPTE 240M
  return {0.2126, 0.0722};
}

inline YuvToRgb yuvToRgb(const YuvLayout& l) {
  const auto [kr, kb] = yuvLumaWeights(l.matrix);
  const double kg = 1 - kr - kb;
  const double step = std::ldexp(1.0, l.bitDepth - 8);
  double ys, y0, cs, c0;  // code → 0…1 luma, code → −½…½ chroma
  if (l.fullRange) {
    const double max = std::ldexp(1.0, l.bitDepth) - 1;
    ys = cs = 1 / max;
    y0 = 0;
    c0 = std::ldexp(1.0, l.bitDepth - 1);
  } else {
    ys = 1 / (219 * step);
    cs = 1 / (224 * step);
    y0 = 16 * step;
    c0 = 128 * step;
  }
  const double rCr = 2 * (1 - kr), bCb = 2 * (1 - kb);
  const double gCb = -2 * kb * (1 - kb) / kg, gCr = -2 * kr * (1 - kr) / kg;
  YuvToRgb t = {{{ys, 0, rCr * cs}, {ys, gCb * cs, gCr * cs}, {ys, bCb * cs, 0}}, {}};
  for (int r = 0; r < 3; ++r) t.offset[r] = -(t.m[r][0] * y0 + (t.m[r][1] + t.m[r][2]) * c0);
  return t;
}

}  // namespace tremvalo
