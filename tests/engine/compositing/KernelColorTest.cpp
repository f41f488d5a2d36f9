// The arithmetic of the colour wheels, the curve tables and their caches,
// and what each kernel does to a picture: direction and reach, the
// linear-light round trip, reproducible grain.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <thread>

#include "KernelFixtures.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/ColorFilters.h"
#include "engine/compositing/kernels/ColorKernels.h"
#include "engine/compositing/kernels/ColorWheels.h"
#include "engine/compositing/kernels/CurveKernels.h"
#include "engine/compositing/kernels/DetailKernels.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {
namespace {

using testing::applyOne;
using testing::effectOf;
using testing::makeImage;
using testing::Px;
using testing::solidImage;
using testing::straightAt;

void expectRGB(const ColorWheels::RGB& got, const ColorWheels::RGB& want, const char* what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-12) << what << " channel " << c;
}

void expectRGBf(const ColorWheels::RGBf& got, const ColorWheels::RGB& want, const char* what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-6) << what << " channel " << c;
}

ResolvedEffectParams wheels(const std::map<std::string, double>& values) {
  const EffectDescriptor* d = EffectRegistry::descriptor("color.wheels");
  return d->resolve(effectOf("color.wheels", values), 0);
}

TEST(KernelWheels, HueAndPuckArithmetic) {
  expectRGB(ColorWheels::hueRGB(0), {1, 0, 0}, "hue 0");
  expectRGB(ColorWheels::hueRGB(1.0 / 3), {0, 1, 0}, "hue 1/3");
  expectRGB(ColorWheels::hueRGB(-0.25), {0.5, 0, 1}, "hue -1/4");
  expectRGB(ColorWheels::hueRGB(0.75), {0.5, 0, 1}, "hue 3/4");
  expectRGB(ColorWheels::hueRGB(1), ColorWheels::hueRGB(0), "hue 1");

  expectRGB(ColorWheels::chromaOffset(0, 0), {0, 0, 0}, "centre");
  expectRGB(ColorWheels::chromaOffset(0.0000005, 0), {0, 0, 0}, "almost centre");
  expectRGB(ColorWheels::chromaOffset(1, 0), {2.0 / 3, -1.0 / 3, -1.0 / 3}, "rim");
  expectRGB(ColorWheels::chromaOffset(3, 0), {2.0 / 3, -1.0 / 3, -1.0 / 3}, "outside");
  const auto half = ColorWheels::chromaOffset(0, 0.5);
  EXPECT_NEAR(half[0] + half[1] + half[2], 0, 1e-12);
}

TEST(KernelWheels, CoefficientsAndNeutrality) {
  struct Row {
    std::map<std::string, double> values;
    ColorWheels::RGB lift, gain, invGamma;
    bool neutral;
  };
  const double a = 0.35 * 2 / 3, b = 0.35 / 3;
  const std::vector<Row> rows = {
      {{}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, true},
      {{{"lift_y", 1}}, {0, 0.1, -0.1}, {1, 1, 1}, {1, 1, 1}, false},
      {{{"gain_x", 1}}, {0, 0, 0}, {1 + a, 1 - b, 1 - b}, {1, 1, 1}, false},
      {{{"gamma_m", 0.5}}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, false},
      {{{"gamma_m", 2}}, {0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, false},
      {{{"lift_m", 0.25}, {"gain_m", 1.5}}, {0.25, 0.25, 0.25}, {1.5, 1.5, 1.5}, {1, 1, 1}, false},
  };
  for (const auto& row : rows) {
    const auto p = wheels(row.values);
    EXPECT_EQ(ColorWheels::isNeutral(p), row.neutral);
    const auto k = ColorWheels::coefficients(p);
    expectRGBf(k.lift, row.lift, "lift");
    expectRGBf(k.gain, row.gain, "gain");
    expectRGBf(k.invGamma, row.invGamma, "invGamma");
  }
  const ResolvedEffectParams empty;
  EXPECT_FALSE(ColorWheels::isNeutral(empty));
  const auto k = ColorWheels::coefficients(empty);
  expectRGBf(k.lift, {0, 0, 0}, "empty lift");
  expectRGBf(k.gain, {0, 0, 0}, "empty gain");
  expectRGBf(k.invGamma, {100, 100, 100}, "empty invGamma");
}

TEST(KernelCurves, TablesSampleTheCurvesWhereExpected) {
  GradeCurve curve;
  curve.red = {{0, 1.5}, {1, -0.5}};  // above 1 and below 0 are stored limited
  const auto t = GradeCurveKernel::buildLUTs(curve);
  for (int i : {0, 1, 128, 254, 255}) {
    EXPECT_FLOAT_EQ(t.master[i][0], i / 255.0f);
    EXPECT_FLOAT_EQ(t.master[i][3], 1.0f);
    EXPECT_FLOAT_EQ(t.channels[i][1], i / 255.0f);
  }
  EXPECT_EQ(t.channels[0][0], 1.0f);
  EXPECT_EQ(t.channels[255][0], 0.0f);

  HueCurves hue;
  hue.hueVsLum = {{0.1, 0.9}, {0.6, 0.2}};
  hue.hueVsSat = {{0.25, 1.0}};
  const auto h = HueCurveKernel::buildLUT(hue);
  EXPECT_FLOAT_EQ(h[0][2], static_cast<float>(HueCurves::eval(hue.hueVsLum, 1.0 / 512) - 0.5));
  EXPECT_FLOAT_EQ(h[255][2], static_cast<float>(HueCurves::eval(hue.hueVsLum, 511.0 / 512) - 0.5));
  EXPECT_FLOAT_EQ(h[100][1], 1.0f);  // a flat curve at 1: saturation doubled
  EXPECT_FLOAT_EQ(h[100][0], 0.0f);  // default points: no hue shift
}

TEST(KernelCurves, CacheIsEmptiedWhenFull) {
  GradeCurveKernel::Cache::clear();
  auto curveN = [](int n) {
    GradeCurve c;
    c.master = {{0, 0}, {0.5, n / 200.0}, {1, 1}};
    return c;
  };
  const auto first = GradeCurveKernel::Cache::luts(curveN(0));
  EXPECT_EQ(GradeCurveKernel::Cache::luts(curveN(0)), first);  // built once
  for (int n = 1; n < 65; ++n) GradeCurveKernel::Cache::luts(curveN(n));
  EXPECT_EQ(GradeCurveKernel::Cache::size(), 65u);
  GradeCurveKernel::Cache::luts(curveN(65));
  EXPECT_EQ(GradeCurveKernel::Cache::size(), 1u);

  // A curve that cannot be encoded is never filed under a shared key.
  GradeCurve broken;
  broken.master = {{0, std::nan("")}, {1, 1}};
  GradeCurve brokenToo;
  brokenToo.master = {{0, std::nan("")}, {1, 0.5}};
  EXPECT_NE(GradeCurveKernel::Cache::luts(broken)->master[255][0],
            GradeCurveKernel::Cache::luts(brokenToo)->master[255][0]);
  EXPECT_EQ(GradeCurveKernel::Cache::size(), 1u);
}

TEST(KernelCurves, CurvesAreAppliedThroughTheirTables) {
  const char* invertRed = R"({"master":[],"red":[{"x":0,"y":1},{"x":1,"y":0}],"green":[],"blue":[]})";
  WorkingImage img = solidImage(4, 4, {0.2f, 0.3f, 0.4f, 1});
  applyOne(img, effectOf("color.curves", {}, {{"curve", invertRed}}));
  const Px p = straightAt(img, 1, 1);
  EXPECT_NEAR(p.r, 0.8f, 1e-5);
  EXPECT_NEAR(p.g, 0.3f, 1e-5);
  EXPECT_NEAR(p.b, 0.4f, 1e-5);

  // Greys have no hue and stay as they are; a red is shifted.
  const char* shift = R"({"hueVsHue":[{"x":0,"y":1}],"hueVsSat":[],"hueVsLum":[]})";
  WorkingImage hueImg = makeImage(2, 1, [](int x, int) { return x == 0 ? Px{0.5f, 0.5f, 0.5f} : Px{0.9f, 0.1f, 0.1f}; });
  applyOne(hueImg, effectOf("color.hueCurves", {}, {{"curves", shift}}));
  const Px grey = straightAt(hueImg, 0, 0);
  EXPECT_NEAR(grey.r, 0.5f, 1e-6);
  EXPECT_NEAR(grey.b, 0.5f, 1e-6);
  const Px red = straightAt(hueImg, 1, 0);
  EXPECT_GT(red.g, 0.3f);  // a twelfth of a turn towards yellow
  EXPECT_NEAR(red.b, 0.1f, 1e-4);
}

// What each effect must do to a picture, measured on it.
TEST(KernelEffects, EachEffectMovesThePictureTheRightWay) {
  // Left half dark, right half bright; a bright spot in the middle.
  auto scene = [] {
    return makeImage(64, 48, [](int x, int y) {
      if (std::abs(x - 32) < 3 && std::abs(y - 24) < 3) return Px{1, 1, 1};
      return x < 32 ? Px{0.15f, 0.25f, 0.35f} : Px{0.7f, 0.6f, 0.5f};
    });
  };
  auto at = [](const WorkingImage& img, int x, int y) { return straightAt(img, x, y); };
  struct Row {
    Effect effect;
    std::function<bool(const WorkingImage& before, const WorkingImage& after)> holds;
    const char* what;
  };
  const std::vector<Row> rows = {
      {effectOf("color.exposure", {{"ev", 1}}),
       [&](auto& b, auto& a) { return at(a, 40, 10).r > at(b, 40, 10).r + 0.1f; }, "exposure brightens"},
      {effectOf("color.contrast", {{"amount", 1.5}}),
       [&](auto& b, auto& a) { return at(a, 5, 5).r < at(b, 5, 5).r && at(a, 40, 5).r > at(b, 40, 5).r; },
       "contrast spreads"},
      {effectOf("color.saturation", {{"amount", 0}}),
       [&](auto&, auto& a) { return std::fabs(at(a, 5, 5).r - at(a, 5, 5).b) < 1e-6f; }, "saturation 0 is grey"},
      {effectOf("color.temperature", {{"temperature", 9000}}),
       [&](auto& b, auto& a) { return at(a, 40, 5).r > at(b, 40, 5).r && at(a, 40, 5).b < at(b, 40, 5).b; },
       "a high neutral warms"},
      {effectOf("color.temperature", {{"tint", 50}}),
       [&](auto& b, auto& a) { return at(a, 40, 5).g < at(b, 40, 5).g; }, "positive tint towards magenta"},
      {effectOf("color.vibrance", {{"amount", 1}}),
       [&](auto& b, auto& a) { return at(a, 5, 5).b - at(a, 5, 5).r > at(b, 5, 5).b - at(b, 5, 5).r; },
       "vibrance saturates"},
      {effectOf("color.highlightsShadows", {{"shadows", 1}}),
       [&](auto& b, auto& a) {
         return at(a, 5, 5).g > at(b, 5, 5).g + 0.05f && std::fabs(at(a, 32, 24).g - 1) < 1e-6f;
       },
       "shadows lift the darks only"},
      {effectOf("color.blacksWhites", {{"blacks", 0.4}}),
       [&](auto& b, auto& a) { return at(a, 5, 5).r > at(b, 5, 5).r; }, "blacks lift"},
      {effectOf("color.wheels", {{"gain_x", 1}}),
       [&](auto& b, auto& a) { return at(a, 40, 5).r > at(b, 40, 5).r && at(a, 40, 5).b < at(b, 40, 5).b; },
       "gain puck on red"},
      {effectOf("detail.clarity", {{"clarity", 1}}),
       [&](auto& b, auto& a) { return at(a, 30, 5).r < at(b, 30, 5).r && at(a, 34, 5).r > at(b, 34, 5).r; },
       "clarity raises edge contrast"},
      {effectOf("detail.clarity", {{"dehaze", 1}}),
       [&](auto& b, auto& a) { return at(a, 40, 5).b < at(b, 40, 5).b; }, "dehaze deepens"},
      {effectOf("blur.gaussian", {{"radius", 4}}),
       [&](auto& b, auto& a) { return at(a, 31, 5).r > at(b, 31, 5).r && std::fabs(at(a, 0, 5).r - at(b, 0, 5).r) < 1e-5f; },
       "blur softens the edge, not the border"},
      {effectOf("blur.sharpen", {{"amount", 2}}),
       [&](auto& b, auto& a) { return at(a, 31, 5).g < at(b, 31, 5).g && at(a, 32, 5).g > at(b, 32, 5).g; },
       "sharpen raises edge contrast"},
      {effectOf("blur.motion", {{"radius", 6}, {"angle", 90}}),
       [&](auto& b, auto& a) { return std::fabs(at(a, 31, 5).r - at(b, 31, 5).r) < 1e-6f && at(a, 32, 22).r < 1; },
       "vertical motion leaves the vertical edge"},
      {effectOf("blur.motion", {{"radius", 6}, {"angle", 0}}),
       [&](auto& b, auto& a) { return at(a, 31, 5).r > at(b, 31, 5).r; }, "horizontal motion smears it"},
      {effectOf("blur.noiseReduction", {{"amount", 1}}),
       [&](auto&, auto& a) { return at(a, 34, 5).r - at(a, 29, 5).r > 0.5f; }, "noise reduction keeps edges"},
      {effectOf("stylize.vignette", {{"amount", -1}}),
       [&](auto& b, auto& a) { return at(a, 63, 47).r < at(b, 63, 47).r * 0.5f && at(a, 32, 24).r == 1; },
       "vignette darkens corners, not the centre"},
      {effectOf("stylize.glow", {{"intensity", 1}, {"radius", 4}, {"threshold", 0.9}}),
       [&](auto& b, auto& a) { return at(a, 32, 30).b > at(b, 32, 30).b && std::fabs(at(a, 5, 5).b - at(b, 5, 5).b) < 1e-4f; },
       "glow spreads the bright spot only"},
      {effectOf("key.chroma", {{"keyHue", 0.58}, {"tolerance", 0.2}}),
       [&](auto&, auto& a) { return at(a, 5, 5).a < 0.01f && at(a, 40, 5).a == 1; }, "key removes the blue"},
  };
  for (const auto& row : rows) {
    const WorkingImage before = scene();
    WorkingImage after = scene();
    applyOne(after, row.effect);
    EXPECT_TRUE(row.holds(before, after)) << row.what;
  }
}

TEST(KernelEffects, NoiseReductionSmoothsFineNoise) {
  auto variance = [](const WorkingImage& img) {
    double sum = 0, sq = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const double v = straightAt(img, x, y).g;
        sum += v;
        sq += v * v;
      }
    const double n = double(img.width()) * img.height();
    return sq / n - (sum / n) * (sum / n);
  };
  auto noisy = [] {
    return makeImage(40, 40, [](int x, int y) {
      const float n = ((x * 7 + y * 13) % 5 - 2) * 0.01f;
      return Px{0.5f + n, 0.5f + n, 0.5f + n};
    });
  };
  WorkingImage img = noisy();
  applyOne(img, effectOf("blur.noiseReduction", {{"amount", 1}}));
  EXPECT_LT(variance(img), variance(noisy()) * 0.5);
}

TEST(KernelEffects, ExposureWorksInLinearLight) {
  WorkingImage img = solidImage(2, 2, {0.5f, 0.5f, 0.5f, 0.5f});
  applyOne(img, effectOf("color.exposure", {{"ev", 1}}));
  // sRGB 0.5 is linear 0.2140; doubled, 0.4281 is sRGB 0.6863.
  const Px p = straightAt(img, 0, 0);
  EXPECT_NEAR(p.g, 0.6863f, 1e-3);
  EXPECT_FLOAT_EQ(p.a, 0.5f);
}

TEST(KernelEffects, GrainIsTheSameForTheSameFrame) {
  auto grained = [](int64_t frame) {
    WorkingImage img = solidImage(32, 32, {0.5f, 0.5f, 0.5f});
    applyOne(img, effectOf("stylize.grain", {{"amount", 1}, {"size", 1}}), frame);
    return img;
  };
  EXPECT_TRUE(testing::bitIdentical(grained(7), grained(7)));
  EXPECT_FALSE(testing::bitIdentical(grained(7), grained(8)));
  const WorkingImage g = grained(3);
  double sum = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) sum += straightAt(g, x, y).r - 0.5;
  EXPECT_LT(std::fabs(sum / 1024), 0.02);  // grain, not a shift
}

// The grain's pixels are pinned: the noise is a stored project's look, drawn
// alike in preview, export and every later build. Over a picture away from
// the layer's origin with transparent and part-covered pixels, at sizes
// under, at and over the pixel, on whole and fractional lattices.
TEST(KernelEffects, GrainKeepsItsPixels) {
  auto digest = [](const WorkingImage& img) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < img.height(); ++y) {
      const auto* b = reinterpret_cast<const unsigned char*>(img.row(y));
      for (size_t i = 0; i < sizeof(float) * 4 * size_t(img.width()); ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    return h;
  };
  const std::pair<double, uint64_t> rows[] = {{0.5, 12810566929483581233ull},
                                              {1, 15603425788536430590ull},
                                              {1.5, 3807736153713590361ull},
                                              {2.7, 13304982342101208364ull}};
  for (const auto& [size, want] : rows) {
    WorkingImage img = testing::noiseImage(67, 31);
    img.setOrigin(-7, 5);
    applyOne(img, effectOf("stylize.grain", {{"amount", 0.6}, {"size", size}}), 11);
    EXPECT_EQ(digest(img), want) << "size " << size;
  }
}

// Clarity and glow keep their working plane from one picture to the next
// on a thread: a picture after a larger, different one gets the pixels it
// gets on a thread that never drew one.
TEST(KernelEffects, AKeptWorkingPlaneLeavesNothingOfThePictureBefore) {
  const Effect effects[] = {effectOf("detail.clarity", {{"clarity", 0.7}, {"dehaze", 0.4}}),
                            effectOf("stylize.glow", {{"intensity", 0.8}, {"radius", 3}, {"threshold", 0.2}})};
  for (const Effect& e : effects) {
    auto drawn = [&] {
      WorkingImage img = testing::noiseImage(29, 17);
      applyOne(img, e);
      return img;
    };
    WorkingImage fresh;
    std::thread([&] { fresh = drawn(); }).join();
    WorkingImage before = solidImage(71, 43, {0.9f, 0.95f, 1.0f});
    applyOne(before, e);
    EXPECT_TRUE(testing::bitIdentical(drawn(), fresh)) << e.type;
  }
}

// Clarity and glow give the plain rows' bits with the AVX2 rows: over
// settings that take every branch (haze added and removed, a threshold of
// 1, a glow too small to blur), on a picture with clear, half-covered and
// out-of-range pixels, an odd width and rows longer than a band of the
// blur's columns.
TEST(KernelEffects, ClarityAndGlowGiveThePlainBitsOnWideCores) {
  if (!wideKernelsAvailable()) GTEST_SKIP() << "the CPU has no AVX2";
  const Effect effects[] = {
      effectOf("detail.clarity", {{"clarity", 0.3}}),
      effectOf("detail.clarity", {{"clarity", -0.8}}),
      effectOf("detail.clarity", {{"clarity", 0.7}, {"dehaze", 0.4}}),
      effectOf("detail.clarity", {{"clarity", 0.2}, {"dehaze", -0.6}}),
      effectOf("detail.clarity", {{"dehaze", 1}}),
      effectOf("stylize.glow", {{"intensity", 0.5}, {"radius", 20}, {"threshold", 0.6}}),
      effectOf("stylize.glow", {{"intensity", 1}, {"radius", 3}, {"threshold", 0}, {"warmth", 1}}),
      effectOf("stylize.glow", {{"intensity", 0.8}, {"radius", 0.2}, {"threshold", 0.95}, {"warmth", 0.5}}),
      effectOf("stylize.glow", {{"intensity", 0.3}, {"radius", 6}, {"threshold", 1}}),
  };
  for (size_t i = 0; i < std::size(effects); ++i) {
    const Effect& e = effects[i];
    SCOPED_TRACE(::testing::Message() << e.type << ", setting " << i);
    WorkingImage plain = testing::noiseImage(131, 41), wide = testing::noiseImage(131, 41);
    setWideKernelsEnabled(false);
    applyOne(plain, e);
    setWideKernelsEnabled(true);
    applyOne(wide, e);
    EXPECT_FALSE(testing::bitIdentical(plain, testing::noiseImage(131, 41)));
    EXPECT_TRUE(testing::bitIdentical(wide, plain));
  }
}

TEST(KernelEffects, ClarityRadiusFollowsTheExtent) {
  EXPECT_EQ(ClarityKernel::localRadius({0, 0, 1920, 1080}), 48);
  WorkingImage img = testing::noiseImage();
  const WorkingImage before = testing::noiseImage();
  ClarityKernel::apply(img, {0, 0, 37, 0}, 1, 1);
  EXPECT_TRUE(testing::bitIdentical(img, before));
}

}  // namespace
}  // namespace tremvalo
