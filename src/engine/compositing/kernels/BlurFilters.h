#pragma once
// Blurs and sharpening of the catalogue, on premultiplied pixels. Pixels
// beyond the effect's extent repeat its edge pixels, and the result is kept
// to the extent: a blur never darkens the picture's border.
#include "engine/compositing/WorkingImage.h"

namespace tremvalo::BlurFilters {

// Gaussian of standard deviation `radius` pixels; nothing unless radius > 0.
void gaussian(WorkingImage& img, const PixelRect& extent, double radius);
// The standard deviation (source pixels) of the luma blur the sharpening
// subtracts.
constexpr double kSharpenSigma = 1.69;
// Unsharp mask on luma only: c + sharpness · (y − blur₁.₆₉(y)), the blur's
// 1.69 source pixels being 1.69 · pixelScale of the picture's; at 0 the
// picture is unchanged.
void sharpenLuminance(WorkingImage& img, const PixelRect& extent, double sharpness, double pixelScale = 1);
// Edge-preserving smoothing: pixels whose colour lies within about
// `noiseLevel` of the centre are averaged, then luma is sharpened by
// `sharpness`. Nothing unless noiseLevel > 0. Its neighbourhood (two
// pixels either way, at least one) and its sharpening's blur are taken
// times `pixelScale`.
void noiseReduction(WorkingImage& img, double noiseLevel, double sharpness, double pixelScale = 1);
// Average along a line of ±radius pixels at `angle` radians
// (counter-clockwise from the x axis, y up as the eye reads it); nothing
// unless radius > 0 and the angle is finite. From a radius of 1 pixel its
// cost per pixel does not grow with the radius.
void motion(WorkingImage& img, const PixelRect& extent, double radius, double angle);
// The same blur as the direct mean of 2⌈radius⌉ + 1 bilinear samples along
// the line, at a cost that grows with the radius: what motion() does below
// a radius of 1, and the reference the tests hold its running sums to.
void motionReference(WorkingImage& img, const PixelRect& extent, double radius, double angle);
// The motion blur's shape, for the planes' form of it (PlaneMotion.h):
// below kMotionBoxFrom the direct mean; radii beyond kMotionRadiusLimit
// are held to it.
constexpr double kMotionBoxFrom = 1;
constexpr double kMotionRadiusLimit = 1000;
// The weight of a pixel at distance x across a line falling `slope`
// pixels per pixel (0 ≤ slope ≤ 1), sampled at a whole major position:
// ∫ tri(a)·tri(x − slope·a) da over a ∈ [−1, 1], tri(z) = max(0, 1 − |z|).
double motionLineFootprint(double x, double slope);

}  // namespace tremvalo::BlurFilters
