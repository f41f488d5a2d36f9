#pragma once
// The catalogue's effects made ready for a frame (internal to the
// catalogue): what each effect's prepare makes, and the fused pass over a
// run of effects that map straight colour.
//
// Threading: a prepared effect is immutable once made; applyFused may run
// on several threads at once on different rows of a picture.
#include <memory>
#include <optional>
#include <span>

#include "engine/compositing/kernels/CurveKernels.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "engine/compositing/kernels/LUTLoader.h"

namespace tremvalo::prepared {

std::shared_ptr<const PreparedEffect> exposure(const ResolvedEffectParams& p);
std::shared_ptr<const PreparedEffect> contrast(const ResolvedEffectParams& p);
std::shared_ptr<const PreparedEffect> saturation(const ResolvedEffectParams& p);
std::shared_ptr<const PreparedEffect> temperature(const ResolvedEffectParams& p);
std::shared_ptr<const PreparedEffect> vignette(const ResolvedEffectParams& p);
// The table read once (one look at the file a frame); an unreadable
// table, like unreadable curves, leaves the picture.
std::shared_ptr<const PreparedEffect> lut(const ResolvedEffectParams& p);
// The curves parsed and their tables found once.
std::shared_ptr<const PreparedEffect> curves(const ResolvedEffectParams& p);
std::shared_ptr<const PreparedEffect> hueCurves(const ResolvedEffectParams& p);

// What a grade over levels reads of a prepared effect: the LUT's table
// and intensity (0 … 1), the curves' tables, the hue curves' table (null
// for another effect), and whether it changes no picture (an unreadable
// table, neutral curves).
struct LutLook {
  std::shared_ptr<const LUTLoader::CubeLUT> table;
  float intensity = 0;
};
std::optional<LutLook> lutOf(const PreparedEffect& e);
const GradeCurveKernel::Tables* curvesOf(const PreparedEffect& e);
const CurveTable* hueCurvesOf(const PreparedEffect& e);
bool changesNothing(const PreparedEffect& e);

// Whether the effect joins a fused run.
inline bool fuses(const ResolvedEffect& e) { return e.prepared && e.prepared->mapsStraight(); }

// `run` (each of which fuses) over every row of `picture` in one pass:
// each pixel unpremultiplied once, through every effect, premultiplied
// once. `extent` as for EffectApplyFn.
void applyFused(WorkingImage& picture, std::span<const ResolvedEffect> run, const PixelRect& extent);

}  // namespace tremvalo::prepared
