// The motion blur's running sums against the direct mean of bilinear taps
// they stand in for, the length and energy of a blurred dot, and the extent
// that bounds the blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "KernelFixtures.h"
#include "engine/compositing/kernels/BlurFilters.h"

namespace tremvalo {
namespace {

using testing::bitIdentical;
using testing::makeImage;
using testing::noiseImage;
using testing::Px;

constexpr double kDegree = std::numbers::pi / 180;

WorkingImage copyOf(const WorkingImage& img) {
  WorkingImage out;
  out.copyFrom(img);
  return out;
}

struct Difference {
  double max = 0;   // largest |a − b| over every channel of every pixel
  double mean = 0;  // mean |a − b|
};

Difference difference(const WorkingImage& a, const WorkingImage& b) {
  Difference d;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) {
      const double e = std::fabs(double(a.row(y)[x]) - b.row(y)[x]);
      d.max = std::max(d.max, e);
      d.mean += e;
    }
  d.mean /= double(a.width()) * a.height() * 4;
  return d;
}

// Both blurs approximate one integral of the bilinear picture along the
// line; they differ by how they sample it. The direct mean's 2⌈r⌉ + 1 taps
// miss that integral by up to about 0.08, 0.025, 0.012 and 0.005 at these
// radii on unit-range noise (against a sum sixteen times denser), the
// running sums by less; the bounds hold both errors and shrink roughly as
// 1 / √(2r + 1), as a mean of sampling errors does. A pixel put one line
// off across the motion, or a wrong direction, exceeds them several times.
TEST(KernelMotionBlur, RunningSumsAgreeWithTheDirectMean) {
  constexpr int w = 120, h = 80;
  struct Fixture {
    const char* name;
    WorkingImage image;
  };
  std::vector<Fixture> fixtures;
  fixtures.push_back({"vertical edge", makeImage(w, h, [](int x, int) {
                        return x < w / 2 ? Px{0.1f, 0.2f, 0.3f} : Px{0.9f, 0.8f, 0.7f};
                      })});
  fixtures.push_back({"checkerboard", makeImage(w, h, [](int x, int y) {
                        return (x / 3 + y / 3) % 2 ? Px{1, 1, 1} : Px{0, 0, 0};
                      })});
  fixtures.push_back({"dot", makeImage(w, h, [](int x, int y) {
                        return x == 50 && y == 37 ? Px{1, 1, 1, 1} : Px{0, 0, 0, 0};
                      })});
  fixtures.push_back({"noise", noiseImage(w, h)});
  struct Bound {
    double radius, max, mean;
  };
  const Bound bounds[] = {{1, 0.12, 0.05}, {6, 0.05, 0.012}, {30, 0.02, 0.004}, {100, 0.012, 0.002}};
  // 70° runs its lines down the columns at a slope that misses pixel
  // centres; 0°, 90° and 45° have lines through them.
  for (const Bound& b : bounds)
    for (const double angle : {0.0, 90.0, 45.0, 30.0, -150.0, 70.0})
      for (const Fixture& f : fixtures) {
        WorkingImage fast = copyOf(f.image), direct = copyOf(f.image);
        BlurFilters::motion(fast, fast.extent(), b.radius, angle * kDegree);
        BlurFilters::motionReference(direct, direct.extent(), b.radius, angle * kDegree);
        const Difference d = difference(fast, direct);
        EXPECT_LE(d.max, b.max) << f.name << " at radius " << b.radius << ", " << angle << "°";
        EXPECT_LE(d.mean, b.mean) << f.name << " at radius " << b.radius << ", " << angle << "°";
      }
}

TEST(KernelMotionBlur, DotBecomesAStreakOfTheBlurLengthWithItsEnergy) {
  constexpr int n = 61, c = 30;
  struct Row {
    double radius, angle;
    int dx, dy;  // the streak's direction in storage pixels
  };
  const Row rows[] = {{10, 0, 1, 0}, {10.25, 0, 1, 0}, {10.25, 180, 1, 0}, {7.5, 90, 0, 1}, {1, 0, 1, 0}};
  for (const Row& row : rows) {
    WorkingImage img = makeImage(n, n, [](int x, int y) { return x == c && y == c ? Px{1, 1, 1, 1} : Px{0, 0, 0, 0}; });
    BlurFilters::motion(img, img.extent(), row.radius, row.angle * kDegree);
    // 2·radius + 1 pixels: the whole ones within ±⌊radius⌋ and what is
    // left of the length at the two beyond.
    const double length = 2 * row.radius + 1;
    const int whole = static_cast<int>(row.radius);
    double energy = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const float* p = img.pixel(x, y);
        energy += p[3];
        const int along = (x - c) * row.dx + (y - c) * row.dy;
        const bool onLine = (x - c) * row.dy == (y - c) * row.dx;
        const double want = !onLine                 ? 0
                            : std::abs(along) <= whole ? 1 / length
                            : std::abs(along) == whole + 1 ? (row.radius - whole) / length
                                                           : 0;
        ASSERT_NEAR(p[0], want, 1e-6) << "radius " << row.radius << " at " << x << ", " << y;
        ASSERT_NEAR(p[3], want, 1e-6) << "radius " << row.radius << " at " << x << ", " << y;
      }
    EXPECT_NEAR(energy, 1, 1e-5) << "radius " << row.radius;
  }
}

TEST(KernelMotionBlur, PixelsOutsideTheExtentStayAndItsEdgesHold) {
  for (const double radius : {0.5, 6.0, 40.0}) {
    WorkingImage img = noiseImage(64, 48);
    img.setOrigin(5, -3);
    const PixelRect extent{15, 5, 30, 20};  // storage pixels 10 … 39, 8 … 27
    WorkingImage whole = copyOf(img);
    BlurFilters::motion(img, extent, radius, 30 * kDegree);
    // Outside: untouched.
    WorkingImage outside = copyOf(img);
    for (int y = 8; y < 28; ++y) std::copy_n(whole.pixel(10, y), 30 * 4, outside.pixel(10, y));
    EXPECT_TRUE(bitIdentical(outside, whole)) << "radius " << radius;
    // Inside: the blur of the extent alone, its edges held, as if the rest
    // of the picture were not there.
    WorkingImage alone = makeImage(30, 20, [](int, int) { return Px{}; });
    for (int y = 0; y < 20; ++y) std::copy_n(whole.pixel(10, 8 + y), 30 * 4, alone.pixel(0, y));
    BlurFilters::motion(alone, alone.extent(), radius, 30 * kDegree);
    bool same = true, changed = false;
    for (int y = 0; y < 20; ++y) {
      same = same && std::equal(alone.pixel(0, y), alone.pixel(30, y), img.pixel(10, 8 + y));
      changed = changed || !std::equal(whole.pixel(10, 8 + y), whole.pixel(40, 8 + y), img.pixel(10, 8 + y));
    }
    EXPECT_TRUE(same) << "radius " << radius;
    EXPECT_TRUE(changed) << "radius " << radius;
  }
}

TEST(KernelMotionBlur, NothingToBlurLeavesThePictureBitIdentical) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double radius, angle;
    PixelRect extent;
  };
  const Row rows[] = {
      {0, 0.3, {0, 0, 37, 23}},     {-4, 0.3, {0, 0, 37, 23}},  {nan, 0.3, {0, 0, 37, 23}},
      {20, nan, {0, 0, 37, 23}},    {20, inf, {0, 0, 37, 23}},  {20, 0.3, {40, 0, 10, 10}},
      {20, 0.3, {0, 0, 0, 23}},
  };
  for (const Row& row : rows) {
    const WorkingImage before = noiseImage();
    WorkingImage after = copyOf(before);
    BlurFilters::motion(after, row.extent, row.radius, row.angle);
    EXPECT_TRUE(bitIdentical(after, before)) << "radius " << row.radius << ", angle " << row.angle;
  }
}

}  // namespace
}  // namespace tremvalo
