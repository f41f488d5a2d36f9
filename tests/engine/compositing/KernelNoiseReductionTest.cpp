// Noise reduction's bilateral filter against OpenCV's bilateralFilter, the
// filter stored projects were exported through before: the same pixels
// within a small part of an 8-bit level, plain and wide kernels alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "KernelFixtures.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/NoiseReduction.h"

namespace tremvalo {
namespace {

using testing::bitIdentical;
using testing::makeImage;
using testing::Px;

// The bilateral step as OpenCV draws it: 5 × 5 (a circle of radius 2),
// spatial σ 1.5, edges repeated, on the three colour channels.
WorkingImage opencvBilateral(const WorkingImage& img, double noiseLevel) {
  WorkingImage out;
  out.copyFrom(img);
  cv::Mat rgba(img.height(), img.width(), CV_32FC4, const_cast<float*>(img.row(0)),
               size_t(img.rowStride()) * sizeof(float));
  cv::Mat rgb, smooth;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  cv::bilateralFilter(rgb, smooth, 5, noiseLevel, 1.5, cv::BORDER_REPLICATE);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      for (int c = 0; c < 3; ++c) out.row(y)[4 * x + c] = smooth.ptr<float>(y)[3 * x + c];
  return out;
}

double largestDifference(const WorkingImage& a, const WorkingImage& b) {
  double d = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) d = std::max(d, std::fabs(double(a.row(y)[x]) - b.row(y)[x]));
  return d;
}

// A picture as a camera gives one: edges and soft ramps under noise of a
// few levels, part covered at one corner; narrow pictures too, whose rows
// end inside the first eight lanes.
WorkingImage noisyScene(int w, int h) {
  return makeImage(w, h, [w](int x, int y) {
    const uint32_t hsh = uint32_t(x * 73856093) ^ uint32_t(y * 19349663);
    const float n = float(hsh % 1024) / 1024.0f * 0.06f - 0.03f;
    const float base = x < w / 2 ? 0.25f : 0.8f;
    const float a = x + y < 4 ? 0.5f : 1.0f;
    return Px{std::clamp(base + n + 0.002f * y, 0.0f, 1.0f), std::clamp(0.5f - n, 0.0f, 1.0f),
              std::clamp(0.1f + 0.01f * float(x % 7) + n, 0.0f, 1.0f), a};
  });
}

TEST(NoiseReduction, DrawsOpenCvsBilateralFilterWithinATenthOfALevel) {
  const struct {
    int w, h;
    double level;
  } rows[] = {{67, 41, 0.05}, {5, 9, 0.1}, {16, 3, 0.02}, {129, 20, 0.001}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.w << " x " << r.h << " at " << r.level);
    const WorkingImage scene = noisyScene(r.w, r.h);
    const WorkingImage want = opencvBilateral(scene, r.level);
    for (const bool wide : {true, false}) {
      setWideKernelsEnabled(wide);
      WorkingImage got;
      got.copyFrom(scene);
      BlurFilters::noiseReduction(got, r.level, 0);
      EXPECT_LT(largestDifference(got, want), 0.1 / 255) << (wide ? "wide" : "plain");
    }
    setWideKernelsEnabled(true);
  }
}

TEST(NoiseReduction, WideAndPlainKernelsGiveTheSameBits) {
  auto drawn = [](bool wide) {
    setWideKernelsEnabled(wide);
    WorkingImage img = noisyScene(53, 29);
    BlurFilters::noiseReduction(img, 0.05, 0.4);
    setWideKernelsEnabled(true);
    return img;
  };
  EXPECT_TRUE(bitIdentical(drawn(true), drawn(false)));
}

// A band loaded with the rows within reach either side of its own gives
// them the bits the whole picture gives: bands of one row up to more than
// the picture, narrow and odd pictures, the picture read reduced (a
// smaller circle, the sharpening's blur under half a pixel at 0.25, two
// box passes at 0.7), no sharpening and the strongest.
TEST(NoiseReduction, BandsWithinReachAreTheWholePicture) {
  const struct {
    int w, h;
    double scale, sharpness;
  } rows[] = {{37, 23, 1, 0.4}, {5, 9, 1, 2}, {16, 3, 1, 0.4}, {29, 13, 0.467, 0.4}, {23, 11, 0.25, 0.4},
              {31, 19, 0.7, 0.4}, {1, 1, 1, 0.4}, {41, 17, 1, 0}};
  for (const auto& r : rows) {
    const WorkingImage scene = noisyScene(r.w, r.h);
    const BlurFilters::NoiseReductionRows nr(0.05, r.sharpness, r.scale, r.w, r.h);
    WorkingImage whole;
    whole.copyFrom(scene);
    nr.run(whole, 0, 0, r.h);
    for (const int bandRows : {1, 2, 3, 8, 64}) {
      SCOPED_TRACE(::testing::Message() << r.w << " x " << r.h << " at scale " << r.scale << ", sharpness "
                                        << r.sharpness << ", bands of " << bandRows);
      for (int y0 = 0; y0 < r.h; y0 += bandRows) {
        const int y1 = std::min(r.h, y0 + bandRows);
        const int a = std::max(0, y0 - nr.reach()), b = std::min(r.h, y1 + nr.reach());
        WorkingImage band(r.w, b - a);
        for (int y = a; y < b; ++y) std::copy_n(scene.row(y), 4 * r.w, band.row(y - a));
        nr.run(band, a, y0, y1);
        for (int y = y0; y < y1; ++y)
          ASSERT_EQ(0, std::memcmp(band.row(y - a), whole.row(y), sizeof(float) * 4 * size_t(r.w))) << "row " << y;
      }
    }
    // The program's own road over a working picture: bands on the row pool.
    WorkingImage pooled;
    pooled.copyFrom(scene);
    BlurFilters::noiseReduction(pooled, 0.05, r.sharpness, r.scale);
    EXPECT_TRUE(bitIdentical(pooled, whole));
  }
}

// The sharpening after the bilateral filter is the luma sharpening's own:
// its blur sums each box in the same order wherever a band starts, so it
// rounds a little differently from the sharpening's running sums, and
// nothing more.
TEST(NoiseReduction, SharpensAsTheLumaSharpeningDoes) {
  // Three box passes, one, and two (0.7: radii 0, 1, 1).
  for (const double scale : {1.0, 0.467, 0.7}) {
    SCOPED_TRACE(scale);
    WorkingImage ours = noisyScene(67, 41), theirs = noisyScene(67, 41);
    BlurFilters::noiseReduction(ours, 0.05, 0.4, scale);
    BlurFilters::noiseReduction(theirs, 0.05, 0, scale);
    BlurFilters::sharpenLuminance(theirs, theirs.extent(), 0.4, scale);
    // Measured: under 2·10⁻⁷, a two-thousandth of a 10-bit level.
    EXPECT_LT(largestDifference(ours, theirs), 1e-6);
    EXPECT_GT(largestDifference(ours, noisyScene(67, 41)), 0.01) << "the picture was filtered";
  }
}

}  // namespace
}  // namespace tremvalo
