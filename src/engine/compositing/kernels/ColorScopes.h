#pragma once
// Colourist's scopes as numbers: luma level, spread and clipping, a luma
// histogram, channel means and percentiles, mean colour per tonal zone,
// saturation, colour casts and a hue histogram.
//
// The picture is squeezed into an N × N grid (each cell the box average of
// the pixels it covers, aspect not kept), quantised to 8 bits like a
// readback, and each cell is one sample. Stateless; any thread.
#include <array>
#include <cstdint>
#include <optional>

#include "engine/compositing/WorkingImage.h"

namespace tremvalo {

struct Scopes {
  using Triple = std::array<float, 3>;
  float lumaMean = 0;
  float lumaBlack = 0;  // 2nd percentile
  float lumaWhite = 0;  // 98th percentile
  float clipLow = 0;
  float clipHigh = 0;
  std::array<float, 16> lumaHistogram{};
  Triple meanRGB{};
  Triple blackRGB{};
  Triple whiteRGB{};
  Triple shadowRGB{};
  Triple midRGB{};
  Triple highRGB{};
  float saturationMean = 0;
  float warmCoolBias = 0;
  float greenMagentaBias = 0;
  std::array<float, 12> hueHistogram{};
  float colorfulPct = 0;
  bool operator==(const Scopes&) const = default;
};

namespace ColorScopes {

// The hue of a colour in turns, 0 ≤ h ≤ 1 (1 only by rounding, so bin
// indices are capped by their users): red 0, yellow 1/6, green 1/3,
// cyan 1/2, blue 2/3, magenta 5/6. `max` is the largest component and
// `chroma` (> 0) the largest minus the smallest. Computed in T, so the
// scopes (float) and the histograms (double) each keep their precision.
template <class T>
T hueTurns(T r, T g, T b, T max, T chroma) {
  T hue;
  if (max == r)
    hue = (g - b) / chroma;
  else if (max == g)
    hue = (b - r) / chroma + 2;
  else
    hue = (r - g) / chroma + 4;
  hue /= 6;
  if (hue < 0) hue += 1;
  return hue;
}

// None when gridEdge is not > 0 or the picture is empty.
std::optional<Scopes> measure(const WorkingImage& picture, int gridEdge);
// The figures of n samples given as 8-bit RGBA (alpha ignored).
std::optional<Scopes> measureSamples(const uint8_t* rgba, int64_t n);

}  // namespace ColorScopes

}  // namespace tremvalo
