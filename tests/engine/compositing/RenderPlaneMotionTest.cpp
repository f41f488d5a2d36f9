// The motion blur's taps over one plane of levels: a flat plane stays flat
// to the level at every length and angle, 8 and 10 bits, on sides that are
// not a multiple of eight (its weights, rounded to integers, still add up to
// one); a lone bright sample keeps its energy and spreads along the motion's
// direction, the length the radius asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/PlaneMotion.h"

namespace tremvalo {
namespace {

template <class T>
std::vector<T> blurred(std::vector<T> plane, int w, int h, double radius, double degrees, int scale = 1) {
  const std::array<MotionPlane<T>, 1> planes{
      {{motionTaps(radius, degrees * std::numbers::pi / 180, scale, w, h), plane.data(), w, plane.data(), w, w, h}}};
  motionBlurPlanes<T>(planes);
  return plane;
}

TEST(RenderPlaneMotion, AFlatPlaneStaysFlat) {
  constexpr int w = 37, h = 23;
  for (const bool wide : {true, false}) {
    if (wide && !wideKernelsAvailable()) continue;
    setWideKernelsEnabled(wide);
    for (const double radius : {0.4, 1.0, 4.68, 37.0, 100.0, 1000.0})
      for (const double angle : {0.0, 30.0, 45.0, 90.0, -150.0, 70.0, 12.0})
        for (const int scale : {1, 2}) {
          SCOPED_TRACE("radius " + std::to_string(radius) + " at " + std::to_string(angle) + "°, scale " +
                       std::to_string(scale) + (wide ? ", wide" : ", plain"));
          for (const int level : {0, 1, 128, 255}) {
            const std::vector<uint8_t> out = blurred(std::vector<uint8_t>(w * h, uint8_t(level)), w, h, radius, angle, scale);
            EXPECT_EQ(std::count(out.begin(), out.end(), uint8_t(level)), w * h) << "8 bits, level " << level;
          }
          for (const int level : {0, 517, 1023}) {
            const std::vector<uint16_t> out =
                blurred(std::vector<uint16_t>(w * h, uint16_t(level)), w, h, radius, angle, scale);
            EXPECT_EQ(std::count(out.begin(), out.end(), uint16_t(level)), w * h) << "10 bits, level " << level;
          }
        }
  }
  setWideKernelsEnabled(wideKernelsAvailable());
}

TEST(RenderPlaneMotion, ADotSpreadsAlongTheMotion) {
  constexpr int n = 101, c = 50;
  constexpr double radius = 20;
  for (const double angle : {0.0, 30.0, 45.0, 90.0, 120.0, -150.0, 70.0}) {
    SCOPED_TRACE(std::to_string(angle) + "°");
    std::vector<uint16_t> plane(n * n, 0);
    plane[c * n + c] = 1000;
    // The 1000 spread over a line of 41 pixels: about 24 a sample; sums
    // and moments in the plane's samples, y down.
    const std::vector<uint16_t> out = blurred(plane, n, n, radius, angle);
    double sum = 0, mx = 0, my = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double v = out[y * n + x];
        sum += v;
        mx += v * x;
        my += v * y;
      }
    mx /= sum;
    my /= sum;
    double xx = 0, yy = 0, xy = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double v = out[y * n + x] / sum;
        xx += v * (x - mx) * (x - mx);
        yy += v * (y - my) * (y - my);
        xy += v * (x - mx) * (y - my);
      }
    EXPECT_NEAR(sum, 1000, 1000 * 0.03) << "its energy, to the rounding of each sample";
    EXPECT_NEAR(mx, c, 0.05);
    EXPECT_NEAR(my, c, 0.05);
    // The principal axis, counter-clockwise with y up, against the angle
    // (an axis: modulo 180°); the variance along it a box's of 2r + 1.
    const double axis = std::atan2(-2 * xy, xx - yy) / 2 * 180 / std::numbers::pi;
    EXPECT_NEAR(std::remainder(axis - angle, 180.0), 0, 0.5);
    const double along = (xx + yy) / 2 + std::hypot((xx - yy) / 2, xy);
    EXPECT_NEAR(std::sqrt(12 * along), 2 * radius + 1, 1.5);
  }
}

}  // namespace
}  // namespace tremvalo
