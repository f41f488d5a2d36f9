#pragma once
// The 3D lookup-table kernel: tetrahedral interpolation between the N³
// lattice points, blended with the input by the intensity.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/LUTLoader.h"

namespace tremvalo::LUTTetraKernel {

// intensity 0…1; unchanged at 0, when the table is unusable or the kernel
// is marked absent.
void apply(WorkingImage& img, const LUTLoader::CubeLUT& lut, double intensity);

// Whether apply() would change pictures with this table: a lattice of 2…64
// points a side, the kernel present.
bool applies(const LUTLoader::CubeLUT& lut);
// apply()'s map on straight pixels s[0 … n − 1], alpha kept, for a table
// that applies and intensity k in (0, 1]: the same floats.
void mapStraight(const LUTLoader::CubeLUT& lut, float k, Px* s, int n);

// A lattice's span on each axis: input c lies at lattice coordinate
// (c − lo[c]) · scale[c], held to 0 … n − 1. A table's own is lo 0,
// scale n − 1.
struct Span {
  float lo[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
};
// A table packed for lookups that read one word a corner: red and green
// in 11 bits, blue in 10 (above), each over its channel's own range
// (value = lo + q · step): within half a step of the table's floats, a
// 4,094th of the range (blue's a 2,046th).
struct Packed {
  int dimension = 0;
  std::vector<uint32_t> words;  // red fastest, then green, then blue
  float lo[3] = {0, 0, 0}, step[3] = {0, 0, 0};
  float hi(int c) const { return lo[c] + step[c] * float(c == 2 ? 1023 : 2047); }
};
// The table packed, kept while it is in use (a few tables at a time).
std::shared_ptr<const Packed> packed(const std::shared_ptr<const LUTLoader::CubeLUT>& lut);
// mapStraight()'s arithmetic over channels held apart (c[0], c[1], c[2],
// `count` values each) in the packed table spanning `span`: c' = c +
// (L(c) − c) · k. Wide and plain give the same floats.
void mapPacked(const Packed& lut, const Span& span, float k, float* const c[3], int count);

// The table's colour for one straight RGB input (clamped to 0…1).
std::array<float, 3> lookup(const LUTLoader::CubeLUT& lut, float r, float g, float b);

}  // namespace tremvalo::LUTTetraKernel
