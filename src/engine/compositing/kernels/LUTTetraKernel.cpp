#include "engine/compositing/kernels/LUTTetraKernel.h"

#include <algorithm>

#include "engine/compositing/kernels/KernelRegistry.h"
#include "engine/compositing/kernels/KernelSupport.h"

namespace tremvalo::LUTTetraKernel {
namespace {

struct Vec3 {
  float r, g, b;
};

inline Vec3 at(const float* data, int n, int r, int g, int b) {
  const float* p = data + 4 * (static_cast<int64_t>(r) + int64_t{n} * g + int64_t{n} * n * b);
  return {p[0], p[1], p[2]};
}

inline Vec3 blend(float w0, Vec3 a, float w1, Vec3 b, float w2, Vec3 c, float w3, Vec3 d) {
  return {w0 * a.r + w1 * b.r + w2 * c.r + w3 * d.r, w0 * a.g + w1 * b.g + w2 * c.g + w3 * d.g,
          w0 * a.b + w1 * b.b + w2 * c.b + w3 * d.b};
}

bool usable(const LUTLoader::CubeLUT& lut) {
  const int64_t n = lut.dimension;
  return n >= 2 && n <= 64 && lut.data.size() == static_cast<size_t>(n * n * n * 4);
}

}  // namespace

// Tetrahedral interpolation: the lattice cell holding the colour is cut
// into six tetrahedra along its main diagonal; the one holding the colour
// is chosen by the order of the fractional parts (dr, dg, db), and the
// result is the barycentric mix of its four corners.
std::array<float, 3> lookup(const LUTLoader::CubeLUT& lut, float r, float g, float b) {
  const int n = lut.dimension;
  const float scale = static_cast<float>(n - 1);
  const float sr = kernels::clamp01(r) * scale, sg = kernels::clamp01(g) * scale, sb = kernels::clamp01(b) * scale;
  const int r0 = std::min(static_cast<int>(sr), n - 1), g0 = std::min(static_cast<int>(sg), n - 1),
            b0 = std::min(static_cast<int>(sb), n - 1);
  const int r1 = std::min(r0 + 1, n - 1), g1 = std::min(g0 + 1, n - 1), b1 = std::min(b0 + 1, n - 1);
  const float dr = sr - static_cast<float>(r0), dg = sg - static_cast<float>(g0), db = sb - static_cast<float>(b0);
  const float* d = lut.data.data();
  const Vec3 c000 = at(d, n, r0, g0, b0), c111 = at(d, n, r1, g1, b1);
  Vec3 out;
  if (dr > dg) {
    if (dg > db)
      out = blend(1 - dr, c000, dr - dg, at(d, n, r1, g0, b0), dg - db, at(d, n, r1, g1, b0), db, c111);
    else if (dr > db)
      out = blend(1 - dr, c000, dr - db, at(d, n, r1, g0, b0), db - dg, at(d, n, r1, g0, b1), dg, c111);
    else
      out = blend(1 - db, c000, db - dr, at(d, n, r0, g0, b1), dr - dg, at(d, n, r1, g0, b1), dg, c111);
  } else {
    if (db > dg)
      out = blend(1 - db, c000, db - dg, at(d, n, r0, g0, b1), dg - dr, at(d, n, r0, g1, b1), dr, c111);
    else if (db > dr)
      out = blend(1 - dg, c000, dg - db, at(d, n, r0, g1, b0), db - dr, at(d, n, r0, g1, b1), dr, c111);
    else
      out = blend(1 - dg, c000, dg - dr, at(d, n, r0, g1, b0), dr - db, at(d, n, r1, g1, b0), db, c111);
  }
  return {out.r, out.g, out.b};
}

// c' = c + (lut(c) − c) · intensity on straight colour.
void apply(WorkingImage& img, const LUTLoader::CubeLUT& lut, double intensity) {
  if (!(intensity > 0) || !usable(lut) || !KernelRegistry::shared().isAvailable(Kernel::lutTetra)) return;
  const float k = static_cast<float>(std::min(intensity, 1.0));
  kernels::mapStraight(img, [&](float* s) {
    const auto m = lookup(lut, s[0], s[1], s[2]);
    for (int c = 0; c < 3; ++c) s[c] += (m[c] - s[c]) * k;
  });
}

}  // namespace tremvalo::LUTTetraKernel
