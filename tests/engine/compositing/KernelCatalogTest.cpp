// The effect catalogue: its entries, new effects, parameter resolution and
// where a new effect goes in a clip's list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "KernelFixtures.h"
#include "engine/compositing/kernels/EffectCatalog.h"

namespace tremvalo {
namespace {

using testing::effectOf;

TEST(KernelCatalog, HoldsTwentyEffectsInCatalogueOrder) {
  const std::vector<std::string> expected = {
      "color.exposure", "color.contrast",   "color.saturation", "color.temperature",
      "color.highlightsShadows", "color.blacksWhites", "color.vibrance", "color.wheels",
      "color.hueCurves", "color.lut",       "color.curves",     "detail.clarity",
      "blur.gaussian",  "blur.sharpen",     "blur.noiseReduction", "blur.motion",
      "stylize.grain",  "stylize.vignette", "stylize.glow",     "key.chroma"};
  std::vector<std::string> ids;
  for (const auto& d : EffectRegistry::all()) ids.push_back(d.id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(EffectRegistry::byId().size(), 20u);
  // The placement order holds the same twenty ids.
  std::set<std::string> canonical(EffectRegistry::canonicalOrder.begin(), EffectRegistry::canonicalOrder.end());
  EXPECT_EQ(canonical, std::set<std::string>(expected.begin(), expected.end()));

  for (const auto& d : EffectRegistry::all()) {
    EXPECT_EQ(d.linearizes, d.id == "color.exposure") << d.id;
    EXPECT_EQ(d.resourceKey.has_value(), d.id == "color.lut") << d.id;
    EXPECT_NE(d.apply, nullptr) << d.id;
    for (const auto& p : d.params) {
      EXPECT_LE(p.range.lowerBound, p.defaultValue) << d.id << " " << p.key;
      EXPECT_LE(p.defaultValue, p.range.upperBound) << d.id << " " << p.key;
    }
  }
  EXPECT_EQ(EffectRegistry::descriptor("color.nothing"), nullptr);
}

TEST(KernelCatalog, DescriptorsCarryTheirNamesRangesAndUnits) {
  const EffectDescriptor* temp = EffectRegistry::descriptor("color.temperature");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->displayName, "Temperature & Tint");
  EXPECT_EQ(temp->category, "Color");
  ASSERT_EQ(temp->params.size(), 2u);
  EXPECT_EQ(temp->params[0], (EffectParamSpec{"temperature", "Temperature", {2000, 11000}, 6500, "K"}));
  EXPECT_EQ(temp->params[1], (EffectParamSpec{"tint", "Tint", {-100, 100}, 0, ""}));

  const EffectDescriptor* lut = EffectRegistry::descriptor("color.lut");
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(lut->params.at(0).label, "Інтенсивність");
  EXPECT_EQ(lut->resourceKey, "path");

  const EffectDescriptor* wheels = EffectRegistry::descriptor("color.wheels");
  ASSERT_NE(wheels, nullptr);
  std::vector<std::string> keys;
  for (const auto& p : wheels->params) keys.push_back(p.key + ":" + p.label);
  EXPECT_EQ(keys, (std::vector<std::string>{"lift_x:Lift", "lift_y:Lift", "lift_m:Lift", "gamma_x:Gamma",
                                            "gamma_y:Gamma", "gamma_m:Gamma", "gain_x:Gain", "gain_y:Gain",
                                            "gain_m:Gain"}));
  EXPECT_EQ(wheels->params[5].range, (ClosedRange{0.5, 2}));
  EXPECT_EQ(EffectRegistry::descriptor("blur.motion")->params[1].unit, "°");
  EXPECT_EQ(EffectRegistry::descriptor("key.chroma")->category, "Key");
}

TEST(KernelCatalog, MakeEffectHoldsExactlyTheDefaults) {
  const Effect glow = EffectRegistry::descriptor("stylize.glow")->makeEffect();
  EXPECT_EQ(glow.type, "stylize.glow");
  EXPECT_TRUE(glow.enabled);
  EXPECT_EQ(glow.id.size(), 36u);
  std::map<std::string, double> values;
  for (const auto& [k, p] : glow.params) {
    EXPECT_FALSE(p.string.has_value());
    EXPECT_FALSE(p.track.has_value());
    values[k] = p.value.value_or(-1);
  }
  EXPECT_EQ(values, (std::map<std::string, double>{{"intensity", 0}, {"radius", 20}, {"threshold", 0.6}, {"warmth", 0}}));
  EXPECT_TRUE(EffectRegistry::descriptor("color.hueCurves")->makeEffect().params.empty());
  EXPECT_TRUE(EffectRegistry::descriptor("color.curves")->makeEffect().params.empty());
  EXPECT_NE(EffectRegistry::descriptor("color.curves")->makeEffect().id, glow.id);
}

TEST(KernelCatalog, ResolveClampsAndFallsBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::string type, key;
    std::optional<double> stored;
    double expected;
  };
  const std::vector<Row> rows = {
      {"color.exposure", "ev", 5, 3},
      {"color.exposure", "ev", -7, -3},
      {"color.exposure", "ev", 1.25, 1.25},
      {"blur.gaussian", "radius", -2, 0},
      {"blur.gaussian", "radius", nan, 0},
      {"color.temperature", "temperature", nan, 2000},
      {"color.temperature", "temperature", std::numeric_limits<double>::infinity(), 11000},
      {"blur.gaussian", "radius", std::nullopt, 8},  // entry without a value: the default
  };
  for (const auto& row : rows) {
    const EffectDescriptor* d = EffectRegistry::descriptor(row.type);
    Effect e = d->makeEffect();
    e.params[row.key].value = row.stored;
    const auto r = d->resolve(e, 0);
    EXPECT_EQ(r.values.at(row.key), row.expected) << row.type << " " << row.key;
  }
}

TEST(KernelCatalog, ResolveSamplesTracksAndPassesTextThrough) {
  const EffectDescriptor* d = EffectRegistry::descriptor("stylize.vignette");
  Effect e;
  e.type = d->id;
  e.params["amount"].value = 0.25;
  e.params["amount"].track = KeyframeTrack<double>{};  // no keyframes: ignored
  e.params["midpoint"].track = KeyframeTrack<double>{
      {{0, 0.0, Interpolation::linear}, {10, 1.0, Interpolation::linear}}};
  e.params["feather"].value = 9;  // clamped
  e.params["stranger"].value = 3;
  e.params["stranger"].string = "text";
  e.params["note"].string = "{}";

  const auto r = d->resolve(e, 4);
  EXPECT_EQ(r.frame, 4);
  EXPECT_EQ(r.values, (std::map<std::string, double, std::less<>>{
                          {"amount", 0.25}, {"midpoint", 0.4}, {"roundness", 0}, {"feather", 1}}));
  EXPECT_EQ(r.strings, (std::map<std::string, std::string, std::less<>>{{"note", "{}"}, {"stranger", "text"}}));
  // A track past its last keyframe holds the last value, clamped.
  e.params["midpoint"].track->keyframes.back().value = 5;
  EXPECT_EQ(d->resolve(e, 50).values.at("midpoint"), 1);
  // Missing keys read as 0.
  EXPECT_EQ(r.value("missing"), 0);
  EXPECT_EQ(r.string("missing"), nullptr);
}

TEST(KernelCatalog, InsertIndexFollowsThePlacementOrder) {
  auto list = [](std::initializer_list<const char*> types) {
    std::vector<Effect> v;
    for (const char* t : types) v.push_back(effectOf(t));
    return v;
  };
  struct Row {
    std::vector<Effect> effects;
    std::string id;
    size_t expected;
  };
  const std::vector<Row> rows = {
      {list({"color.exposure", "blur.gaussian"}), "color.contrast", 1},
      {list({"color.exposure", "blur.gaussian"}), "color.exposure", 1},
      {list({"color.exposure", "blur.gaussian"}), "stylize.glow", 2},
      {list({}), "color.exposure", 0},
      {list({"color.contrast"}), "color.contrast", 1},
      {list({"audio.denoise", "color.contrast"}), "color.exposure", 0},
      {list({"color.exposure", "blur.gaussian"}), "audio.denoise", 2},
      // The placement order, not the catalogue order: key before the blurs.
      {list({"color.lut", "blur.gaussian"}), "key.chroma", 1},
      {list({"color.lut", "blur.gaussian"}), "color.curves", 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(EffectRegistry::insertIndex(row.effects, row.id), row.expected) << row.id;
}

}  // namespace
}  // namespace tremvalo
