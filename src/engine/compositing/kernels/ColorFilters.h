#pragma once
// The colour filters of the catalogue that work per pixel on straight
// colour: exposure, contrast, saturation, temperature and tint, vibrance.
// Each leaves the picture bit-identical at its neutral setting.
#include "engine/compositing/WorkingImage.h"

namespace tremvalo::ColorFilters {

// c · 2^ev on every colour channel (the caller hands in linear light).
void exposure(WorkingImage& img, float ev);
// (c − ½) · amount + ½.
void contrast(WorkingImage& img, float amount);
// Luma-preserving: y + (c − y) · amount.
void saturation(WorkingImage& img, float amount);
// The white of `neutralKelvin` with `tint` is mapped onto the 6500 K white.
void temperatureAndTint(WorkingImage& img, double neutralKelvin, double tint);
// Saturation raised (or lowered) most where the colour is least saturated.
void vibrance(WorkingImage& img, float amount);

// The per-channel gains temperatureAndTint applies (luma-normalised so the
// overall level stays), exposed for the tests.
struct Gains {
  float r = 1, g = 1, b = 1;
};
Gains temperatureGains(double neutralKelvin, double tint);

// The maps on one straight pixel, alpha kept, that contrast() and
// saturation() apply: a fused grade applies the same.
inline Px contrasted(Px s, float amount) {
  Px v = (s - 0.5f) * amount + 0.5f;
  v[3] = s[3];
  return v;
}
// vibrance()'s map of one straight pixel s[0 … 2].
void vibrant(float* s, float amount);
inline Px saturated(Px s, float amount) {
  const float l = 0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2];
  Px v = l + (s - l) * amount;
  v[3] = s[3];
  return v;
}

}  // namespace tremvalo::ColorFilters
