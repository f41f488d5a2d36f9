#pragma once
// RGB curves and hue curves: each curve setting becomes a 256-entry table
// once (kept in a small locked cache) and every pixel is looked up in it.
#include <array>
#include <memory>

#include "core/models/GradeCurve.h"
#include "core/models/HueCurves.h"
#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

// 256 texels of R, G, B, A.
using CurveTable = std::array<std::array<float, 4>, 256>;

namespace GradeCurveKernel {

struct Tables {
  CurveTable channels;  // texel i: (red(x), green(x), blue(x), 1), x = i / 255
  CurveTable master;    // texel i: (m, m, m, 1), m = master(x)
};

// Values limited to 0…1, NaN giving 0.
Tables buildLUTs(const GradeCurve& curve);
// Unchanged for identity curves.
void apply(WorkingImage& img, const GradeCurve& curve);
// With the curve's tables found already (once a frame, not once a band).
void apply(WorkingImage& img, const Tables& tables);
// apply()'s map of one straight pixel s[0 … 2].
void map(const Tables& tables, float* s);

namespace Cache {
// Built once per distinct curve; the store is emptied when a miss finds
// more than 64 entries.
std::shared_ptr<const Tables> luts(const GradeCurve& curve);
size_t size();
void clear();
}  // namespace Cache

}  // namespace GradeCurveKernel

namespace HueCurveKernel {

// Texel i samples the curves at h = (i + ½) / 256: red the hue shift in
// turns ((e − ½) · 2 / 12), green the saturation change ((e − ½) · 2), blue
// the luminance change (e − ½).
CurveTable buildLUT(const HueCurves& curves);
// Unchanged when every point lies within 0.0001 of ½.
void apply(WorkingImage& img, const HueCurves& curves);
// With the curves' table found already.
void apply(WorkingImage& img, const CurveTable& table);
// apply()'s map of one straight pixel s[0 … 2].
void map(const CurveTable& table, float* s);
// The table's hue shift, saturation and lightness change at hue `hue`
// (turns), interpolated as map() reads them.
void sample(const CurveTable& table, float hue, float* out);

namespace Cache {
std::shared_ptr<const CurveTable> lut(const HueCurves& curves);
size_t size();
void clear();
}  // namespace Cache

}  // namespace HueCurveKernel

}  // namespace tremvalo
