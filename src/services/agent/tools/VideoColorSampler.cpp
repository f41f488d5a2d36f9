/*
 * Shrinks a frame to a 32 × 32 image and derives three colours from its pixels in one pass. The
 * loop in sample() feeds two results at once: sums over the whole image, which give background and
 * text, and a hue histogram of the stronger colours, whose fullest bin gives the accent. hexOf()
 * turns each computed colour into its string form. Nothing is kept between calls.
 */
#include "services/agent/tools/VideoColorSampler.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tremvalo::VideoColorSampler {
namespace {

constexpr int kSide = 32;
constexpr int kBins = 24;
constexpr int kMinBinCount = 20;
// Stands in when the scratch image cannot be made or when no hue is common enough.
constexpr const char* kDefaultAccent = "#c9a96a";

// Pixel count and component sums of one hue range; dividing the sums by the count gives the
// range's mean colour.
struct Bin {
  int count = 0;
  double r = 0, g = 0, b = 0;
};

}  // namespace

std::string hexOf(double r, double g, double b) {
  const auto byte = [](double c) {
    if (std::isnan(c) || c < 0) return 0;
    return static_cast<int>(std::round(std::min(c, 1.0) * 255));
  };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(r), byte(g), byte(b));
  return buf;
}

Colors sample(const QImage& image) {
  // Premultiplied RGBA, zeroed first: transparent parts stay black.
  QImage small(kSide, kSide, QImage::Format_RGBA8888_Premultiplied);
  if (small.isNull()) return {kDefaultAccent, "#ffffff", "#0a0a0c"};
  small.fill(Qt::transparent);
  {
    QPainter painter(&small);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(0, 0, kSide, kSide), image);
  }
  std::array<Bin, kBins> bins{};
  double totalR = 0, totalG = 0, totalB = 0, totalLuma = 0;
  for (int y = 0; y < kSide; ++y) {
    const uchar* row = small.constScanLine(y);
    for (int x = 0; x < kSide; ++x) {
      const double r = row[x * 4] / 255.0, g = row[x * 4 + 1] / 255.0, b = row[x * 4 + 2] / 255.0;
      totalR += r;
      totalG += g;
      totalB += b;
      totalLuma += 0.2126 * r + 0.7152 * g + 0.0722 * b;
      const double v = std::max({r, g, b});
      const double m = std::min({r, g, b});
      const double delta = v - m;
      // Leaves out dark, near-white and greyish pixels, and with delta > 0 keeps the divisions
      // below from dividing by zero. Such pixels still count in the totals above.
      if (!(v > 0.25 && v < 0.95 && delta > 0 && delta / v > 0.3)) continue;
      double h;
      if (v == r) h = std::fmod((g - b) / delta, 6.0);
      else if (v == g) h = (b - r) / delta + 2;
      else h = (r - g) / delta + 4;
      const double degrees = std::fmod(h * 60 + 360, 360);
      // Each bin spans 15 degrees. For r 0.8, g 0.2, b 0.4, h is -0.33, degrees come to 340 and
      // the index is 22. The min keeps the index inside the array at the top end.
      const int index = std::min(kBins - 1, static_cast<int>(degrees / 360 * kBins));
      Bin& bin = bins[static_cast<size_t>(index)];
      ++bin.count;
      bin.r += r;
      bin.g += g;
      bin.b += b;
    }
  }
  constexpr double n = kSide * kSide;
  Colors out;
  // The offsets keep a black frame off pure black: it gives #08080a, and an all-white one #363638.
  out.background = hexOf(0.18 * totalR / n + 0.03, 0.18 * totalG / n + 0.03, 0.18 * totalB / n + 0.04);
  out.text = totalLuma / n > 0.82 ? "#111114" : "#ffffff";
  size_t best = 0;
  // On a tie the lower hue range wins, since only a larger count replaces it.
  for (size_t i = 1; i < bins.size(); ++i)
    if (bins[i].count > bins[best].count) best = i;
  const Bin& top = bins[best];
  if (top.count < kMinBinCount) {
    out.accent = kDefaultAccent;
    return out;
  }
  double r = top.r / top.count, g = top.g / top.count, b = top.b / top.count;
  const double peak = std::max({r, g, b});
  if (peak > 0) {
    // Scaling all three by one factor keeps the hue while the peak moves into 0.55 to 0.85: 0.4,
    // 0.2, 0.1 becomes 0.55, 0.275, 0.1375.
    const double target = peak < 0.55 ? 0.55 : std::min(peak, 0.85);
    r = std::min(1.0, r * target / peak);
    g = std::min(1.0, g * target / peak);
    b = std::min(1.0, b * target / peak);
  }
  out.accent = hexOf(r, g, b);
  return out;
}

}  // namespace tremvalo::VideoColorSampler
