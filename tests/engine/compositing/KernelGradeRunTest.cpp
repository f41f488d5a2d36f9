// A grade's pointwise effects applied a band of rows at a time give the
// pixels of the effects applied one after another over the whole picture,
// and exposure's tabled transfers stay on the sRGB curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "KernelFixtures.h"
#include "core/models/GradeCurve.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {
namespace {

using testing::bitIdentical;
using testing::effectOf;
using testing::curveText;
using testing::noiseImage;
using testing::warmLut;

std::vector<ResolvedEffect> resolved(const std::vector<Effect>& effects) { return resolveEffects(effects, 3); }

// The effects one after another, each over the whole picture.
void oneAfterAnother(WorkingImage& img, const std::vector<ResolvedEffect>& effects) {
  const PixelRect extent = img.extent();
  for (const ResolvedEffect& e : effects) applyEffect(img, e, EffectContext{extent});
}

float largestDifference(const WorkingImage& a, const WorkingImage& b) {
  float worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < 4 * a.width(); ++x) worst = std::max(worst, std::fabs(a.row(y)[x] - b.row(y)[x]));
  return worst;
}

// The effects as their kernels apply them from the parameters alone, none
// made ready for the frame and none fused.
void plainly(WorkingImage& img, const std::vector<ResolvedEffect>& effects) {
  const PixelRect extent = img.extent();
  for (const ResolvedEffect& e : effects) applyEffect(img, ResolvedEffect{e.descriptor, e.params, nullptr}, EffectContext{extent});
}

// A noise picture away from the layer's origin (vignette and grain read
// where a pixel lies), tall enough for several bands.
WorkingImage picture() {
  WorkingImage img = noiseImage(41, 57);
  img.setOrigin(6, -9);
  return img;
}

TEST(KernelGradeRun, PointwiseRunsGiveThePixelsOfOneEffectAfterAnother) {
  const std::string lut = warmLut();
  struct Case {
    const char* name;
    std::vector<Effect> effects;
  };
  const std::vector<Case> cases = {
      {"contrast, saturation, vignette",
       {effectOf("color.contrast", {{"amount", 1.15}}), effectOf("color.saturation", {{"amount", 1.2}}),
        effectOf("stylize.vignette", {{"amount", -0.6}, {"roundness", -0.5}})}},
      {"temperature, vibrance, levels, highlights",
       {effectOf("color.temperature", {{"temperature", 4200}, {"tint", 12}}),
        effectOf("color.vibrance", {{"amount", 0.4}}), effectOf("color.blacksWhites", {{"blacks", 0.1}}),
        effectOf("color.highlightsShadows", {{"highlights", -0.4}, {"shadows", 0.3}})}},
      {"wheels, curves, grain, key",
       {effectOf("color.wheels", {{"lift_x", 0.2}, {"gamma_m", 1.3}}), effectOf("color.curves", {}, {{"curve", curveText()}}),
        effectOf("stylize.grain", {{"amount", 0.5}, {"size", 2}}), effectOf("key.chroma", {{"tolerance", 0.3}})}},
      {"a lightening vignette with a round frame, then contrast",
       {effectOf("stylize.vignette", {{"amount", 0.5}, {"roundness", 0.7}}), effectOf("color.contrast", {{"amount", 0.7}})}},
      {"exposure, a LUT, saturation",
       {effectOf("color.exposure", {{"ev", 0.3}}), effectOf("color.lut", {{"intensity", 0.8}}, {{"path", lut}}),
        effectOf("color.saturation", {{"amount", 1.2}})}},
  };
  for (const Case& c : cases) {
    const std::vector<ResolvedEffect> effects = resolved(c.effects);
    ASSERT_EQ(effects.size(), c.effects.size()) << c.name;
    ASSERT_EQ(pointwiseLead(effects), effects.size()) << c.name;
    WorkingImage want = picture();
    oneAfterAnother(want, effects);

    WorkingImage whole = picture();
    applyEffects(whole, std::span<const ResolvedEffect>(effects));
    EXPECT_TRUE(bitIdentical(whole, want)) << c.name << ": the whole picture in bands";

    // Uneven bands, as a converting pass hands them out.
    WorkingImage bands = picture();
    const PixelRect extent = bands.extent();
    for (auto [y0, y1] : {std::pair{0, 1}, {1, 17}, {17, 40}, {40, 57}})
      applyEffectRows(bands, effects, y0, y1, extent);
    EXPECT_TRUE(bitIdentical(bands, want)) << c.name << ": rows a band at a time";
    EXPECT_FALSE(bitIdentical(want, picture())) << c.name << ": the effects did something";
  }
  std::remove(lut.c_str());
}

TEST(KernelGradeRun, EffectsThatReadNeighboursKeepTheirPlaceInTheList) {
  const std::vector<Effect> list = {effectOf("color.contrast", {{"amount", 1.3}}), effectOf("blur.gaussian", {{"radius", 3}}),
                                    effectOf("color.saturation", {{"amount", 0.4}}),
                                    effectOf("stylize.vignette", {{"amount", -0.5}})};
  const std::vector<ResolvedEffect> effects = resolved(list);
  EXPECT_EQ(pointwiseLead(effects), 1u);
  WorkingImage want = picture();
  oneAfterAnother(want, effects);
  WorkingImage got = picture();
  applyEffects(got, list, 3);
  // The blur leaves alphas whose round trips round: within a float's
  // rounding, where a misplaced blur would differ by tenths.
  EXPECT_LT(largestDifference(got, want), 1e-5);
  // Nothing neutral, disabled or unknown is kept to run.
  Effect off = effectOf("color.contrast", {{"amount", 1.4}});
  off.enabled = false;
  EXPECT_TRUE(resolved({off, effectOf("color.saturation", {{"amount", 1}}), effectOf("no.such.effect")}).empty());
}

// Effects made ready once a frame and fused draw what the plain kernels
// draw over a table of settings: bit for bit on opaque pixels, and within
// a float's rounding (far under an 8-bit level) on part-covered ones,
// where the fused run skips the round trips between effects.
TEST(KernelGradeRun, FusedRunsDrawWhatThePlainKernelsDraw) {
  const std::string lut = warmLut();
  auto grade = [&](double ev, double contrast, double saturation, double vignette, double roundness) {
    return std::vector<Effect>{effectOf("color.exposure", {{"ev", ev}}),
                               effectOf("color.contrast", {{"amount", contrast}}),
                               effectOf("color.saturation", {{"amount", saturation}}),
                               effectOf("stylize.vignette", {{"amount", vignette}, {"roundness", roundness}})};
  };
  struct Case {
    const char* name;
    std::vector<Effect> effects;
  };
  std::vector<Case> cases = {
      {"the everyday grade", grade(0.3, 1.15, 1.2, -0.4, 0)},
      {"the extremes down", grade(-3, 0.5, 0, -1, -1)},
      {"the extremes up", grade(3, 1.5, 2, 1, 1)},
      {"a squarer lightening vignette", grade(0.1, 0.9, 0.7, 0.6, -0.6)},
  };
  cases.push_back({"temperature, a LUT, exposure",
                   {effectOf("color.temperature", {{"temperature", 3800}, {"tint", -20}}),
                    effectOf("color.lut", {{"intensity", 0.6}}, {{"path", lut}}), effectOf("color.exposure", {{"ev", -0.7}})}});
  cases.push_back({"a LUT whole, then contrast",
                   {effectOf("color.lut", {{"intensity", 1}}, {{"path", lut}}), effectOf("color.contrast", {{"amount", 1.3}})}});
  // A fused run between effects that are not fused.
  cases.push_back({"curves, exposure, saturation, vibrance",
                   {effectOf("color.curves", {}, {{"curve", curveText()}}), effectOf("color.exposure", {{"ev", 0.5}}),
                    effectOf("color.saturation", {{"amount", 1.4}}), effectOf("color.vibrance", {{"amount", 0.3}})}});
  for (const bool opaque : {true, false}) {
    // Colours below black and past white, alphas of every kind.
    uint32_t state = 99;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) / 16777216.0f;
    };
    WorkingImage source = testing::makeImage(300, 37, [&](int x, int y) {
      const float a = opaque ? 1.0f : (x + y) % 9 == 0 ? 0.0f : 0.05f + 0.95f * next();
      return testing::Px{1.3f * next() - 0.1f, next(), 1.2f * next(), a};
    });
    source.setOrigin(-11, 4);
    // Transparent pixels whose colour is not 0 (a premultiplied source's
    // compression noise): the effects that scale colour scale them too.
    if (!opaque)
      for (int x = 0; x < source.width(); x += 7) storePx(source.pixel(x, 5), Px{0.3f, 0.2f, 0.1f, 0});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (opaque ? ", opaque" : ", part-covered"));
      const std::vector<ResolvedEffect> effects = resolved(c.effects);
      ASSERT_EQ(effects.size(), c.effects.size());
      WorkingImage want(source.width(), source.height());
      want.copyFrom(source);
      plainly(want, effects);
      WorkingImage got(source.width(), source.height());
      got.copyFrom(source);
      applyEffects(got, std::span<const ResolvedEffect>(effects));
      if (opaque)
        EXPECT_TRUE(bitIdentical(got, want)) << largestDifference(got, want);
      else
        EXPECT_LT(largestDifference(got, want), 2e-5f);
      EXPECT_GT(largestDifference(want, source), 0.01f) << "the effects did something";
    }
  }
  std::remove(lut.c_str());
}

// The vignette passes over the columns inside its inner frame: every
// pixel still follows the vignette's formula, alone and fused with a
// saturation, at every roundness and midpoint, in a picture away from its
// extent's corner.
TEST(KernelGradeRun, TheVignettesPixelsFollowItsFormula) {
  struct Case {
    double amount, midpoint, roundness, feather;
  };
  const Case cases[] = {{-0.6, 0.5, 0, 0.5}, {0.7, 0.2, 0.8, 0.3}, {-1, 0.9, -1, 0.1}, {-0.4, 0, -0.3, 1},
                        {0.5, 1, 0, 0}};
  const PixelRect extent{-30, 10, 260, 90};
  for (const Case& c : cases)
    for (const bool fused : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "amount " << c.amount << ", midpoint " << c.midpoint << ", roundness "
                                      << c.roundness << (fused ? ", fused" : ", alone"));
      WorkingImage img = testing::makeImage(220, 70, [](int x, int y) {
        return testing::Px{0.2f + 0.003f * x, 0.8f - 0.01f * y, 0.5f, 1};
      });
      img.setOrigin(-12, 17);
      std::vector<Effect> list = {effectOf("stylize.vignette", {{"amount", c.amount},
                                                                {"midpoint", c.midpoint},
                                                                {"roundness", c.roundness},
                                                                {"feather", c.feather}})};
      if (fused) list.insert(list.begin(), effectOf("color.saturation", {{"amount", 0.5}}));
      const std::vector<ResolvedEffect> effects = resolved(list);
      for (int y0 = 0; y0 < img.height(); y0 += 16)
        applyEffectRows(img, effects, y0, std::min(img.height(), y0 + 16), extent);
      const double cx = extent.x + extent.width / 2.0, cy = extent.y + extent.height / 2.0;
      const double half = std::min(extent.width, extent.height) / 2.0;
      const double r = c.roundness;
      const double ax = r > 0 ? extent.width / 2.0 + (half - extent.width / 2.0) * r : extent.width / 2.0;
      const double ay = r > 0 ? extent.height / 2.0 + (half - extent.height / 2.0) * r : extent.height / 2.0;
      const double power = r < 0 ? 2 - 4 * r : 2;
      double worst = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          double in[3] = {0.2 + 0.003 * x, 0.8 - 0.01 * y, 0.5};
          if (fused) {
            const double l = 0.2126 * in[0] + 0.7152 * in[1] + 0.0722 * in[2];
            for (double& v : in) v = l + (v - l) * 0.5;
          }
          const double u = std::fabs((x - 12 + 0.5 - cx) / ax), v = std::fabs((y + 17 + 0.5 - cy) / ay);
          const double dist = std::pow(std::pow(u, power) + std::pow(v, power), 1 / power);
          const double e0 = 0.2 + c.midpoint, e1 = e0 + 0.05 + c.feather;
          const double t0 = std::clamp((dist - e0) / (e1 - e0), 0.0, 1.0), t = t0 * t0 * (3 - 2 * t0);
          for (int k = 0; k < 3; ++k) {
            const double want = c.amount < 0 ? in[k] * (1 + c.amount * t) : in[k] + (1 - in[k]) * c.amount * t;
            worst = std::max(worst, std::fabs(img.pixel(x, y)[k] - want));
          }
        }
      EXPECT_LT(worst, 1e-4);
    }
}

// Exposure's wide lookups give the plain loop's bits: colours below black
// (−0 too), past white and past the table, NaN, every kind of alpha, alone
// and in a fused run.
TEST(KernelGradeRun, WideExposureGivesThePlainBits) {
  const float odd[] = {-0.0f, 0.0f, -0.3f, 0.999999f, 1.0f, 1.7f, 12.0f, -15.0f, std::nanf("")};
  auto source = [&] {
    uint32_t state = 7;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<float>(state >> 8) / 16777216.0f;
    };
    WorkingImage img(101, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 101; ++x) {
        const float a = y == 0 ? 0.0f : y % 3 == 0 ? 0.3f + 0.7f * next() : 1.0f;
        float c[3] = {next(), next(), next()};
        if ((x + y) % 5 == 0) c[(x + y) % 3] = odd[(x * 7 + y) % 9];
        premultiplyInto(img.pixel(x, y), c[0], c[1], c[2], a);
      }
    return img;
  };
  for (const std::vector<Effect>& list :
       {std::vector<Effect>{effectOf("color.exposure", {{"ev", 0.4}})},
        std::vector<Effect>{effectOf("color.exposure", {{"ev", -1.2}}), effectOf("color.saturation", {{"amount", 1.3}})}}) {
    WorkingImage plain = source();
    setWideKernelsEnabled(false);
    applyEffects(plain, list, 0);
    setWideKernelsEnabled(true);
    WorkingImage wide = source();
    applyEffects(wide, list, 0);
    EXPECT_TRUE(bitIdentical(wide, plain)) << list.size() << " effects";
  }
}

// A frame's LUT is read once, when its effects are made ready: a table
// replaced under the same name while the frame is drawn leaves that frame
// as it began, and the next frame reads the new one.
TEST(KernelGradeRun, AFramesTableIsReadOnceForAllItsBands) {
  const std::string path = warmLut();
  const std::vector<Effect> list = {effectOf("color.lut", {{"intensity", 1}}, {{"path", path}}),
                                    effectOf("color.saturation", {{"amount", 1.3}})};
  const std::vector<ResolvedEffect> frame = resolved(list);
  WorkingImage before = picture();
  applyEffects(before, std::span<const ResolvedEffect>(frame));
  {
    // Another size, so that the loader sees the change.
    std::ofstream out(path);
    out << "LUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n";
  }
  WorkingImage bands = picture();
  const PixelRect extent = bands.extent();
  for (auto [y0, y1] : {std::pair{0, 20}, {20, 57}}) applyEffectRows(bands, frame, y0, y1, extent);
  EXPECT_TRUE(bitIdentical(bands, before));
  WorkingImage next = picture();
  applyEffects(next, list, 3);
  EXPECT_FALSE(bitIdentical(next, before));
  std::remove(path.c_str());
}

// Exposure c' = srgb(2^ev · linear(c)) on straight colour, through tables:
// within 10⁻⁴ of the curve in double precision (an 8-bit level is
// 3.9·10⁻³), below black and above white too, where values are mirrored or
// computed exactly; alone and fused with what follows it.
TEST(KernelGradeRun, TabledExposureStaysOnTheCurve) {
  auto toLinear = [](double c) {
    const double a = std::fabs(c);
    return std::copysign(a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4), c);
  };
  auto toSrgb = [](double l) {
    const double a = std::fabs(l);
    return std::copysign(a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055, l);
  };
  constexpr int kSteps = 2400;
  auto value = [](int i) { return -0.2 + 2.4 * i / kSteps; };  // −0.2 … 2.2
  for (double ev : {-2.0, 0.3, 0.4, 1.5}) {
    for (bool fused : {false, true}) {
      WorkingImage img(kSteps + 1, 2);
      for (int i = 0; i <= kSteps; ++i) {
        const float v = float(value(i));
        premultiplyInto(img.pixel(i, 0), v, v * 0.5f, 0.0031f, 1);
        premultiplyInto(img.pixel(i, 1), v, 0.5f, 1 - v, 0.5f);
      }
      std::vector<Effect> list = {effectOf("color.exposure", {{"ev", ev}})};
      if (fused) list.push_back(effectOf("color.contrast", {{"amount", 1.0001}}));
      applyEffects(img, list, 0);
      double worst = 0;
      for (int y = 0; y < 2; ++y)
        for (int i = 0; i <= kSteps; ++i) {
          const double v = value(i);
          const double in[2][3] = {{v, v * 0.5, 0.0031}, {v, 0.5, 1 - v}};
          float s[4];
          unpremultiplyInto(s, img.pixel(i, y));
          for (int c = 0; c < 3; ++c) {
            double want = toSrgb(toLinear(float(in[y][c])) * std::exp2(ev));
            if (fused) want = (want - 0.5) * 1.0001 + 0.5;
            worst = std::max(worst, std::fabs(s[c] - want));
          }
        }
      EXPECT_LT(worst, 1e-4) << "ev " << ev << (fused ? " fused" : " alone");
    }
  }
}

}  // namespace
}  // namespace tremvalo
