// The colour scopes on solid colours and on sample lists whose figures can
// be worked out by hand.
#include <gtest/gtest.h>

#include <numeric>

#include "KernelFixtures.h"
#include "engine/compositing/kernels/ColorScopes.h"

namespace tremvalo {
namespace {

using testing::Px;
using testing::solidImage;

float sum(const auto& list) { return std::accumulate(list.begin(), list.end(), 0.0f); }

TEST(KernelScopes, RefusesNoGridAndEmptyPictures) {
  const WorkingImage img = solidImage(8, 8, {0.5f, 0.5f, 0.5f});
  EXPECT_FALSE(ColorScopes::measure(img, 0));
  EXPECT_FALSE(ColorScopes::measure(img, -3));
  EXPECT_FALSE(ColorScopes::measure(WorkingImage(0, 8), 16));
  EXPECT_FALSE(ColorScopes::measure(WorkingImage(8, 0), 16));
  EXPECT_FALSE(ColorScopes::measureSamples(nullptr, 0));
}

TEST(KernelScopes, SolidColours) {
  const auto black = ColorScopes::measure(solidImage(40, 30, {0, 0, 0}), 16);
  ASSERT_TRUE(black);
  EXPECT_EQ(black->lumaMean, 0);
  EXPECT_EQ(black->clipLow, 1);
  EXPECT_EQ(black->saturationMean, 0);
  EXPECT_EQ(black->colorfulPct, 0);
  EXPECT_EQ(black->lumaHistogram[0], 1);
  EXPECT_EQ(sum(black->hueHistogram), 0);
  EXPECT_EQ(black->midRGB, (Scopes::Triple{0, 0, 0}));
  EXPECT_EQ(black->highRGB, (Scopes::Triple{0, 0, 0}));

  const auto red = ColorScopes::measure(solidImage(40, 30, {1, 0, 0}), 16);
  ASSERT_TRUE(red);
  EXPECT_FLOAT_EQ(red->lumaMean, 0.2126f);
  EXPECT_EQ(red->lumaHistogram[3], 1);
  EXPECT_EQ(red->shadowRGB, (Scopes::Triple{1, 0, 0}));
  EXPECT_EQ(red->saturationMean, 1);
  EXPECT_EQ(red->colorfulPct, 1);
  EXPECT_EQ(red->hueHistogram[0], 1);
  EXPECT_EQ(sum(red->hueHistogram), 1);
  EXPECT_EQ(red->warmCoolBias, 1);
  EXPECT_EQ(red->greenMagentaBias, -0.5f);
  EXPECT_EQ(red->blackRGB, (Scopes::Triple{1, 0, 0}));

  const auto white = ColorScopes::measure(solidImage(40, 30, {1, 1, 1}), 16);
  ASSERT_TRUE(white);
  EXPECT_EQ(white->saturationMean, 0);
  EXPECT_EQ(white->clipHigh, 1);
  EXPECT_EQ(white->lumaHistogram[15], 1);
  EXPECT_EQ(white->highRGB, (Scopes::Triple{1, 1, 1}));
  EXPECT_EQ(white->shadowRGB, (Scopes::Triple{0, 0, 0}));
}

TEST(KernelScopes, OneSampleAndPercentileIndices) {
  const auto one = ColorScopes::measure(solidImage(5, 7, {0.2f, 0.4f, 0.6f}), 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->lumaBlack, one->lumaWhite);
  EXPECT_EQ(one->blackRGB, one->whiteRGB);
  EXPECT_FLOAT_EQ(one->blackRGB[2], 153 / 255.0f);

  // 65,536 greys whose red byte is its index modulo 256, green 0…255 in
  // blocks: sorted, the 2nd percentile is element 1310, the 98th 64224.
  const int n = 65536;
  std::vector<uint8_t> samples(size_t(n) * 4);
  for (int i = 0; i < n; ++i) {
    samples[size_t(i) * 4] = static_cast<uint8_t>(i % 256);
    samples[size_t(i) * 4 + 1] = static_cast<uint8_t>(i / 256);
  }
  const auto s = ColorScopes::measureSamples(samples.data(), n);
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->blackRGB[0], (1310 / 256) / 255.0f);
  EXPECT_FLOAT_EQ(s->whiteRGB[0], (64224 / 256) / 255.0f);
  EXPECT_FLOAT_EQ(s->blackRGB[1], (1310 / 256) / 255.0f);
  EXPECT_FLOAT_EQ(sum(s->lumaHistogram), 1);
}

TEST(KernelScopes, ZonesHuesAndTheSqueezedGrid) {
  // 2:1 picture, left half blue, right half dark green: a 2 × 2 grid puts
  // one column of cells on each half.
  const WorkingImage img = testing::makeImage(64, 32, [](int x, int) {
    return x < 32 ? Px{0, 0, 1} : Px{0, 0.2f, 0};
  });
  const auto s = ColorScopes::measure(img, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->colorfulPct, 1);
  EXPECT_FLOAT_EQ(s->hueHistogram[8], 0.5f);  // blue at 2/3 turn
  EXPECT_FLOAT_EQ(s->hueHistogram[4], 0.5f);  // green at 1/3 turn
  EXPECT_FLOAT_EQ(s->meanRGB[2], 0.5f);
  EXPECT_FLOAT_EQ(s->meanRGB[1], 51 / 255.0f / 2);
  EXPECT_FLOAT_EQ(s->warmCoolBias, -0.5f);
  EXPECT_FLOAT_EQ(s->shadowRGB[2], 0.5f);  // both in the shadow zone
  EXPECT_EQ(s->clipLow, 0);
}

}  // namespace
}  // namespace tremvalo
