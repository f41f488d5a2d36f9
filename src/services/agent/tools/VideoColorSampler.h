#pragma once
// Three overlay colours from one frame: the most common strong hue as the
// accent, white (or near black on very bright frames) for text, and a
// dark shade of the frame's mean for the background. Pure computation on
// a 32 × 32 downscale; any thread.
#include <string>

class QImage;

namespace tremvalo::VideoColorSampler {

struct Colors {
  std::string accent;
  std::string text;
  std::string background;
  bool operator==(const Colors&) const = default;
};

Colors sample(const QImage& image);
// "#rrggbb" of components in 0…1 (below 0 or NaN: 0; above 1: 1).
std::string hexOf(double r, double g, double b);

}  // namespace tremvalo::VideoColorSampler
