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

#include "compositing/WorkingImage.h"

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

// None when gridEdge is not > 0 or the picture is empty.
std::optional<Scopes> measure(const WorkingImage& picture, int gridEdge);
// The figures of n samples given as 8-bit RGBA (alpha ignored).
std::optional<Scopes> measureSamples(const uint8_t* rgba, int64_t n);

}  // namespace ColorScopes

}  // namespace tremvalo
