// Blend modes and opacity on solid pictures.
#include "compositing/RenderFixtures.h"
#include "compositing/BlendModes.h"

namespace tremvalo::testing {
namespace {

struct Colour {
  float r, g, b;
};

// One opaque source pixel over one opaque backdrop pixel.
Colour blendOpaque(BlendMode mode, Colour s, Colour b, float opacity = 1) {
  // Both alphas are 1, so premultiplied and straight colour are the same numbers and the result
  // needs no division by alpha.
  const float src[4] = {s.r, s.g, s.b, 1};
  float dst[4] = {b.r, b.g, b.b, 1};
  blend::blendRow(mode, src, dst, 1, opacity);
  // This is an EXPECT because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_FLOAT_EQ(dst[3], 1);
  return {dst[0], dst[1], dst[2]};
}

TEST(RenderBlend, ModesOnSolidColours) {
  struct Row {
    BlendMode mode;
    Colour src, backdrop, expected;
  };
  const Colour s{0.8f, 0.4f, 0.2f}, b{0.5f, 0.25f, 1.0f};
  const Colour red{1, 0, 0}, grey{0.5f, 0.5f, 0.5f};
  // Soft light, red: 0.5 + (2 × 0.8 − 1) × (√0.5 − 0.5) = 0.624264. Colour dodge, green: 0.25 / (1
  // − 0.4) = 0.416667, while red reaches 2.5 and is capped at 1. For color, red has luminosity 0.3
  // and grey 0.5, so adding 0.2 gives (1.2, 0.2, 0.2), which is pulled towards 0.5 until its top
  // channel is 1: 0.5 − 0.3 × 0.5 / 0.7 = 0.285714. Hue and saturation return grey, which has no
  // saturation to lend or to stretch.
  const Row rows[] = {
      {BlendMode::normal, s, b, s},
      {BlendMode::multiply, s, b, {0.4f, 0.1f, 0.2f}},
      {BlendMode::screen, s, b, {0.9f, 0.55f, 1.0f}},
      {BlendMode::darken, s, b, {0.5f, 0.25f, 0.2f}},
      {BlendMode::lighten, s, b, {0.8f, 0.4f, 1.0f}},
      {BlendMode::difference, s, b, {0.3f, 0.15f, 0.8f}},
      {BlendMode::exclusion, s, b, {0.5f, 0.45f, 0.8f}},
      {BlendMode::overlay, s, b, {0.8f, 0.2f, 1.0f}},
      {BlendMode::hardLight, s, b, {0.8f, 0.2f, 0.4f}},
      {BlendMode::colorDodge, s, b, {1.0f, 0.416667f, 1.0f}},
      {BlendMode::colorBurn, s, b, {0.375f, 0.0f, 1.0f}},
      {BlendMode::softLight, s, b, {0.624264f, 0.2125f, 1.0f}},
      // Non-separable: a saturated red over grey.
      {BlendMode::color, red, grey, {1.0f, 0.285714f, 0.285714f}},
      {BlendMode::hue, red, grey, grey},
      {BlendMode::saturation, red, grey, grey},
      {BlendMode::luminosity, red, grey, {0.3f, 0.3f, 0.3f}},
  };
  for (const Row& r : rows) {
    const Colour got = blendOpaque(r.mode, r.src, r.backdrop);
    EXPECT_NEAR(got.r, r.expected.r, 1e-5) << toString(r.mode);
    EXPECT_NEAR(got.g, r.expected.g, 1e-5) << toString(r.mode);
    EXPECT_NEAR(got.b, r.expected.b, 1e-5) << toString(r.mode);
  }
}

TEST(RenderBlend, OpacityBakesIntoNormalAndDissolvesOtherModes) {
  const Colour s{0.8f, 0.4f, 0.2f}, b{0.5f, 0.25f, 1.0f};
  // normal at ½: source-over with half the alpha.
  Colour got = blendOpaque(BlendMode::normal, s, b, 0.5f);
  EXPECT_NEAR(got.r, 0.65f, 1e-6);
  EXPECT_NEAR(got.b, 0.6f, 1e-6);
  // multiply at ½: half way from the backdrop to the multiplied colour.
  got = blendOpaque(BlendMode::multiply, s, b, 0.5f);
  // Multiply alone gives red 0.8 × 0.5 = 0.4, and half way back to the backdrop's 0.5 is 0.45.
  EXPECT_NEAR(got.r, 0.45f, 1e-6);
  EXPECT_NEAR(got.g, 0.175f, 1e-6);
  EXPECT_NEAR(got.b, 0.6f, 1e-6);
}

TEST(RenderBlend, TransparentSourceLeavesTheBackdropBitIdentical) {
  const float src[8] = {0, 0, 0, 0, 0.2f, 0.1f, 0.0f, 0.5f};
  for (BlendMode mode : kAllBlendModes) {
    float dst[8] = {0.123456f, 0.654321f, 0.5f, 1, 0.3f, 0.3f, 0.3f, 1};
    blend::blendRow(mode, src, dst, 2, 1);
    // Exact equality, not a tolerance: where source alpha is 0, the backdrop must not pass through
    // arithmetic that could round it.
    EXPECT_EQ(dst[0], 0.123456f) << toString(mode);
    EXPECT_EQ(dst[1], 0.654321f) << toString(mode);
    EXPECT_GT(dst[7], 0.99f) << toString(mode);
  }
}

TEST(RenderBlend, LayerBlendModeAndOpacityThroughTheRenderer) {
  const SizeF size{16, 16};
  const std::unordered_map<int32_t, VideoFrame> sources = {
      {1, solidFrame(16, 16, {32768, 16384, 65535})},  // backdrop ≈ (0.5, 0.25, 1)
      {2, solidFrame(16, 16, {52428, 26214, 13107})},  // (0.8, 0.4, 0.2)
  };
  Clip top = layerClip();
  top.opacity = 0.5;
  top.blendMode = BlendMode::multiply;
  // Layers are listed bottom to top. The 16-bit backdrop is 32768 / 65535, slightly over 0.5,
  // hence the wider tolerance below.
  const WorkingImage out = renderLayers({trackLayer(1, layerClip(), size), trackLayer(2, top, size)}, 16, 16, 0, sources);
  const auto p = straight(out, 8, 8);
  EXPECT_NEAR(p[0], 0.45f, 1e-4);
  EXPECT_NEAR(p[2], 0.6f, 1e-4);
  EXPECT_FLOAT_EQ(p[3], 1);
}

}  // namespace
}  // namespace tremvalo::testing
