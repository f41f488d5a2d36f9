// Grain, sharpening, noise reduction and the motion blur on small pictures, with the wide
// kernels and the plain ones: both must give the pixels these kernels gave
// before they were made fast, to the bit. The digests below were taken
// from that earlier form over the same pictures; a change to one means the
// picture changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

#include "KernelFixtures.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/DetailKernels.h"

namespace tremvalo {
namespace {

using testing::digest;
using testing::noiseImage;

struct Case {
  const char* name;
  int width, height, originX, originY;
  std::function<void(WorkingImage&)> run;
  uint64_t expected;
};

// The noise picture (transparent, half-transparent and opaque pixels,
// values past 0…1) of the case's size, placed at its origin in the layer.
WorkingImage pictureOf(const Case& c) {
  WorkingImage img = noiseImage(c.width, c.height);
  img.setOrigin(c.originX, c.originY);
  return img;
}

uint64_t runWith(const Case& c, bool wide) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(wide);
  WorkingImage img = pictureOf(c);
  c.run(img);
  setWideKernelsEnabled(was);
  return digest(img);
}

void expectAsBefore(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t plain = runWith(c, false);
    EXPECT_EQ(plain, c.expected) << std::hex << "0x" << plain << "ull";
    if (wideKernelsAvailable()) EXPECT_EQ(runWith(c, true), plain);
  }
}

auto grain(double amount, double size, int64_t frame, double scale) {
  return [=](WorkingImage& img) { GrainKernel::apply(img, amount, size, frame, scale); };
}

TEST(KernelSpatial, GrainIsThePictureItWasToTheBit) {
  // Whole-size and read reduced by 2, 3 and 8 (the viewer's picture is
  // about half), widths under and over eight, a layer offset and a
  // negative one, a fine and a coarse lattice, another frame. Pictures
  // taller than a band have their rows drawn by the pool's threads, which
  // must read the calling thread's column weights: they once read their
  // own, empty, and crashed.
  expectAsBefore({
      {"whole 37x23", 37, 23, 0, 0, grain(0.3, 1.5, 7, 1), 0x80bc4a906db7f21dull},
      {"whole 5x3 shifted", 5, 3, 11, -4, grain(1, 0.5, 2, 1), 0x5ea1c3a5ded88d78ull},
      {"whole coarse", 61, 17, 3, 9, grain(0.6, 4, 123456789, 1), 0x4526f513f43197a2ull},
      {"whole left of the layer", 29, 6, -13, 2, grain(0.4, 1.5, 5, 1), 0x769e34a8247ece85ull},
      {"whole far from the layer's corner", 21, 4, 5000000, -7000000, grain(0.4, 0.7, 5, 1), 0x7170d375dc02859ull},
      {"half 37x23", 37, 23, 0, 0, grain(0.3, 1.5, 7, 0.5), 0x586908b9b2b72ab7ull},
      {"half 13x9 shifted", 13, 9, 20, 31, grain(0.3, 1.5, 8, 0.467), 0x9d903b6fde266535ull},
      {"third 70x19", 70, 19, -5, 2, grain(0.8, 2.5, 1, 1.0 / 3), 0x4411b96f5ca9baf6ull},
      {"eighth 9x40", 9, 40, 1, 1, grain(0.5, 0.5, -3, 0.1), 0xded71a6410a8a04dull},
      {"half 1x1", 1, 1, 0, 0, grain(0.3, 1.5, 7, 0.5), 0xa31e272015f12c43ull},
  });
}

// The planar grade hands grain a reduced picture eight rows at a time,
// and a thread keeps the lattice rows one band ends with for the next:
// bands in order, in reverse, and of two frames by turns (each frame's
// rows its own) all give the picture grained whole.
TEST(KernelSpatial, GrainInBandsIsGrainOverTheWholePicture) {
  constexpr int kW = 37, kH = 43, kX = 3, kY = 5;
  auto whole = [&](int64_t frame) {
    WorkingImage img = noiseImage(kW, kH);
    img.setOrigin(kX, kY);
    GrainKernel::apply(img, 0.3, 1.5, frame, 0.5);
    return img;
  };
  const WorkingImage first = whole(7), second = whole(8);
  struct Order {
    const char* name;
    bool reverse, alternate;
  };
  for (const Order& o : {Order{"in order", false, false}, Order{"in reverse", true, false},
                         Order{"two frames by turns", false, true}}) {
    SCOPED_TRACE(o.name);
    WorkingImage a = noiseImage(kW, kH), b = noiseImage(kW, kH);
    const int bands = (kH + 7) / 8;
    for (int i = 0; i < bands; ++i) {
      const int y0 = 8 * (o.reverse ? bands - 1 - i : i), n = std::min(8, kH - y0);
      for (auto [img, frame] : {std::pair{&a, int64_t{7}}, std::pair{&b, int64_t{8}}}) {
        if (frame == 8 && !o.alternate) continue;
        WorkingImage band = WorkingImage::rowsOf(*img, y0, y0 + n);
        band.setOrigin(kX, kY + y0);
        GrainKernel::apply(band, 0.3, 1.5, frame, 0.5);
      }
    }
    EXPECT_TRUE(testing::bitIdentical(a, first));
    if (o.alternate) EXPECT_TRUE(testing::bitIdentical(b, second));
  }
}

TEST(KernelSpatial, SharpeningAndNoiseReductionAreThePictureTheyWereToTheBit) {
  auto sharpen = [](double amount, double scale, PixelRect extent) {
    return [=](WorkingImage& img) { BlurFilters::sharpenLuminance(img, extent, amount, scale); };
  };
  auto denoise = [](double level, double sharpness, double scale) {
    return [=](WorkingImage& img) { BlurFilters::noiseReduction(img, level, sharpness, scale); };
  };
  expectAsBefore({
      {"sharpen 37x23", 37, 23, 0, 0, sharpen(0.4, 1, {0, 0, 37, 23}), 0x9982141ad372a377ull},
      {"sharpen 9x5 strong", 9, 5, 0, 0, sharpen(2, 1, {0, 0, 9, 5}), 0x30ed4b299410daa7ull},
      {"sharpen reduced", 41, 30, 0, 0, sharpen(0.4, 0.467, {0, 0, 41, 30}), 0x3de0e63e3b6e8261ull},
      {"sharpen part", 37, 23, 4, 2, sharpen(0.8, 1, {7, 5, 19, 11}), 0x4048091455e45722ull},
      {"sharpen past the picture", 23, 17, 0, 0, sharpen(0.5, 1, {-10, -3, 100, 12}), 0x33ea2a89f7cf0a6aull},
      // Noise reduction's sharpening sums each box of its blur directly,
      // the same wherever a band of rows starts (under 2·10⁻⁷ from the
      // running sums: NoiseReduction.SharpensAsTheLumaSharpeningDoes), and
      // its weights take e^−t by a polynomial of degree 4 rather than the
      // series (within 3·10⁻⁶; against OpenCV's filter within 10⁻⁴ of a
      // level before and after): these three moved so.
      {"denoise 37x23", 37, 23, 0, 0, denoise(0.05, 0.4, 1), 0xbe9a5f435a5476f5ull},
      {"denoise reduced", 29, 13, 0, 0, denoise(0.05, 0.4, 0.467), 0x603f31aadac9074bull},
      {"denoise 3x2 no sharpening", 3, 2, 0, 0, denoise(0.2, 0, 1), 0xcb65a57b617ccf2cull},
  });
}

TEST(KernelSpatial, MotionBlurIsThePictureItWasToTheBit) {
  auto motion = [](double radius, double degrees, PixelRect extent) {
    return [=](WorkingImage& img) { BlurFilters::motion(img, extent, radius, degrees * std::numbers::pi / 180); };
  };
  // Level, diagonal and between (sub-lines), steep (columns as lines),
  // rising and falling, a radius far past the picture, a part of it.
  expectAsBefore({
      {"30 degrees", 37, 23, 0, 0, motion(4.7, 30, {0, 0, 37, 23}), 0x9dd8869136908baeull},
      {"level", 37, 23, 0, 0, motion(3, 0, {0, 0, 37, 23}), 0xd5c68c9eadc926d7ull},
      {"diagonal", 37, 23, 0, 0, motion(2.5, 45, {0, 0, 37, 23}), 0xb854d310fbf6fcf0ull},
      {"steep falling", 13, 29, 0, 0, motion(6, -70, {0, 0, 13, 29}), 0x46ebd2ef57c234c2ull},
      {"rising 150", 41, 11, 0, 0, motion(1.2, 150, {0, 0, 41, 11}), 0x3e9de8567043597dull},
      {"far past the picture", 9, 7, 0, 0, motion(100, 20, {0, 0, 9, 7}), 0xa480e0087626c4daull},
      {"a part", 37, 23, 3, 5, motion(5, 12, {8, 9, 17, 10}), 0xfafa7eed38a0660bull},
      {"1x1", 1, 1, 0, 0, motion(3, 30, {0, 0, 1, 1}), 0xa31e272015f12c43ull},
  });
}

}  // namespace
}  // namespace tremvalo
