// Clarity's local average and glow's halo are blurred at half size from a
// blur of 4 pixels on: held to the whole-size blur they replaced, over
// pictures of odd sizes with highlights, edges and an alpha edge.
#include <gtest/gtest.h>

#include <cmath>

#include "KernelFixtures.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/DetailKernels.h"
#include "engine/compositing/kernels/HalfSizeBlur.h"

namespace tremvalo {
namespace {

using testing::bitIdentical;
using testing::makeImage;
using testing::Px;

// Soft ramps, hard edges, small bright lights over a dark field, and a
// left band half transparent with a transparent corner.
WorkingImage scene(int w, int h) {
  return makeImage(w, h, [w, h](int x, int y) {
    const float fx = float(x) / float(w), fy = float(y) / float(h);
    float r = 0.2f + 0.5f * fx, g = 0.3f + 0.4f * fy, b = (x / 9 + y / 7) % 2 ? 0.7f : 0.15f;
    if ((x % 23 < 3) && (y % 19 < 3)) r = g = b = 0.98f;
    const uint32_t n = uint32_t(x * 73856093) ^ uint32_t(y * 19349663);
    const float grain = float(n % 256) / 256.0f * 0.04f - 0.02f;
    const float a = x < 5 ? 0.5f : (x + y < 3 ? 0.0f : 1.0f);
    return Px{r + grain, g - grain, b + grain, a};
  });
}

// Peak signal to noise over every channel of the premultiplied pixels
// (peak 1), in dB; infinite when the same.
double psnr(const WorkingImage& a, const WorkingImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < 4 * a.width(); ++x) {
      const double d = double(a.row(y)[x]) - double(b.row(y)[x]);
      sum += d * d;
    }
  const double mse = sum / (4.0 * a.width() * a.height());
  return mse == 0 ? INFINITY : 10 * std::log10(1 / mse);
}

struct Case {
  const char* what;
  int w, h;
  double sigma;  // glow's radius; clarity's follows the picture's size
};

template <typename Apply>
void compare(const Case& c, Apply apply, double atLeast) {
  SCOPED_TRACE(::testing::Message() << c.what << " " << c.w << " x " << c.h << " sigma " << c.sigma);
  WorkingImage whole = scene(c.w, c.h), half = scene(c.w, c.h);
  setHalfSizeBlursEnabled(false);
  apply(whole);
  setHalfSizeBlursEnabled(true);
  apply(half);
  const double db = psnr(whole, half);
  if (blursAtHalfSize(c.sigma) && c.w >= 16 && c.h >= 16)
    EXPECT_GE(db, atLeast);
  else
    EXPECT_TRUE(bitIdentical(whole, half));
}

TEST(HalfSizeBlur, GlowStaysWithinItsBoundOfTheWholeSizeHalo) {
  const Case cases[] = {{"small radius", 67, 41, 3}, {"from half size", 67, 41, 4}, {"odd sizes", 101, 57, 6},
                        {"viewer", 301, 171, 9.35},  {"export", 640, 361, 20},      {"widest", 257, 129, 100},
                        {"one column", 1, 40, 8},    {"two rows", 33, 2, 8}};
  for (const Case& c : cases)
    for (const double intensity : {0.5, 1.0})
      compare(
          c, [&](WorkingImage& img) { GlowKernel::apply(img, img.extent(), intensity, c.sigma, 0.6, 0.3); }, 50);
}

TEST(HalfSizeBlur, ClarityStaysWithinItsBoundOfTheWholeSizeAverage) {
  const Case cases[] = {{"small", 67, 41, 0}, {"odd sizes", 321, 161, 0}, {"viewer", 898, 505, 0}};
  for (Case c : cases) {
    c.sigma = ClarityKernel::localRadius({0, 0, c.w, c.h});
    for (const double clarity : {-1.0, 0.3, 1.0})
      for (const double dehaze : {0.0, 0.5, -0.5})
        compare(
            c, [&](WorkingImage& img) { ClarityKernel::apply(img, img.extent(), clarity, dehaze); }, 50);
  }
}

TEST(HalfSizeBlur, WideAndPlainKernelsGiveTheSameBits) {
  auto drawn = [](bool wide, auto apply) {
    setWideKernelsEnabled(wide);
    WorkingImage img = scene(131, 75);
    apply(img);
    setWideKernelsEnabled(true);
    return img;
  };
  auto glow = [](WorkingImage& img) { GlowKernel::apply(img, img.extent(), 0.8, 9, 0.5, 0.5); };
  auto clarity = [](WorkingImage& img) { ClarityKernel::apply(img, {0, 0, 900, 400}, 0.7, 0.4); };
  ASSERT_TRUE(blursAtHalfSize(9) && blursAtHalfSize(ClarityKernel::localRadius({0, 0, 900, 400})));
  EXPECT_TRUE(bitIdentical(drawn(true, glow), drawn(false, glow)));
  EXPECT_TRUE(bitIdentical(drawn(true, clarity), drawn(false, clarity)));
}

}  // namespace
}  // namespace tremvalo
