#pragma once
// An 8-bit 4:2:0 BT.709 video-range frame painted sample by sample, for the
// benches that compose or filter a decoded picture.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/platform/media/FrameReader.h"

namespace tremvalo::bench {

// `level(plane, x, y)` gives each sample, in the plane's own grid (chroma
// at half size).
template <class Level>
VideoFrame planarFrame8(int w, int h, Level&& level) {
  auto planes = std::make_shared<std::array<std::vector<uint8_t>, 3>>();
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.time = MediaTime::zero();
  f.duration = MediaTime(1, 60);
  f.yuv = YuvLayout{8, 1, 1, false, MatrixCoefficients::bt709, false};
  for (int p = 0; p < 3; ++p) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    std::vector<uint8_t>& plane = (*planes)[size_t(p)];
    plane.resize(size_t(pw) * size_t(ph));
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) plane[size_t(y) * size_t(pw) + size_t(x)] = level(p, x, y);
    f.planes[size_t(p)] = plane.data();
    f.planeStrides[size_t(p)] = pw;
  }
  f.planeOwner = planes;
  return f;
}

}  // namespace tremvalo::bench
