#pragma once
// Per-pixel colour kernels: highlights and shadows, levels, colour wheels,
// chroma key, and the vignette framed by the effect's extent. Each returns
// the picture unchanged when its settings do nothing or its kernel is
// marked absent in the KernelRegistry.
#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {

namespace HighlightsShadowsKernel {
// highlights, shadows in −1…1.
void apply(WorkingImage& img, float highlights, float shadows);
}  // namespace HighlightsShadowsKernel

namespace LevelsKernel {
// blacks, whites in −1…1: the black and the white point move.
void apply(WorkingImage& img, float blacks, float whites);
}  // namespace LevelsKernel

namespace WheelsKernel {
// The resolved "color.wheels" parameters.
void apply(WorkingImage& img, const ResolvedEffectParams& params);
}  // namespace WheelsKernel

namespace ChromaKeyKernel {
// keyHue in turns (red 0, green 1/3, blue 2/3); tolerance, softness, spill
// in 0…1. Nothing unless tolerance > 0.
void apply(WorkingImage& img, float keyHue, float tolerance, float softness, float spill);
}  // namespace ChromaKeyKernel

namespace VignetteKernel {
// extent in layer coordinates; amount −1…1 (negative darkens, positive
// lightens), midpoint, feather 0…1, roundness −1…1.
void apply(WorkingImage& img, const PixelRect& extent, double amount, double midpoint,
           double roundness, double feather);
}  // namespace VignetteKernel

}  // namespace tremvalo
