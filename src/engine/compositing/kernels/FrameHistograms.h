#pragma once
// Histograms of one 8-bit RGBA picture, as the curve editors draw them
// behind their plots. Components are read as stored (not linearised) and
// alpha is ignored.
//
//   yrgb: count bins each of luma (0.2126 R + 0.7152 G + 0.0722 B) and of
//         R, G and B; bin = ⌊v / 255 · count⌋, at most count − 1. All four
//         lists are divided by the single largest bin among them.
//   hue:  each pixel whose largest component and chroma both exceed
//         0.0001 (on 0…1) adds its saturation, chroma ÷ largest, to the bin
//         ⌊hue · count⌋ of its hue (ColorScopes::hueTurns). Then every bin
//         becomes √(bin ÷ largest bin), which lifts the small hues.
//
// Every value ends in 0…1; a picture without any counted pixel gives all
// zeros. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <vector>

namespace tremvalo {

// Luma and red, green, blue histograms, scaled so that the tallest bar of
// all four is 1.
struct HistogramYRGB {
  std::vector<float> y, r, g, b;
  bool operator==(const HistogramYRGB&) const = default;
};

namespace FrameHistograms {

// None for an empty picture; empty lists for a count of 0 or less.
std::optional<HistogramYRGB> yrgb(const uint8_t* rgba, int width, int height, int64_t stride, int count);
std::optional<std::vector<float>> hue(const uint8_t* rgba, int width, int height, int64_t stride, int count);

}  // namespace FrameHistograms

}  // namespace tremvalo
