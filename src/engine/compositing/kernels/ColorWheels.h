#pragma once
// The arithmetic of the colour wheels: three pads (lift, gamma, gain), each
// a puck position inside the unit circle and a master value, turned into
// per-channel coefficients for the wheels kernel. Pure functions.
#include <array>

#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo::ColorWheels {

using RGB = std::array<double, 3>;
using RGBf = std::array<float, 3>;

// The fully saturated colour of a hue in turns (taken modulo 1).
RGB hueRGB(double hue);
// A puck position to a colour offset that sums to zero; outside the unit
// circle counts as on the rim.
RGB chromaOffset(double x, double y);
// All pucks centred, lift master 0, gamma and gain masters present and 1.
bool isNeutral(const ResolvedEffectParams& params);

struct Coefficients {
  RGBf lift{};
  RGBf gain{};
  RGBf invGamma{};
  bool operator==(const Coefficients&) const = default;
};
Coefficients coefficients(const ResolvedEffectParams& params);
// The wheels over one straight pixel s[0 … 2], per channel: v = c · gain +
// lift · (1 − c) (lift raises the dark end, gain scales the bright end),
// then v^(1/gamma) for positive v.
void apply(const Coefficients& k, float* s);

}  // namespace tremvalo::ColorWheels
