/*
 * Tests two kinds of colour curve that live as JSON text inside an effect's parameter: grade
 * curves, which run from 0 to 1 with fixed ends, and hue curves, which wrap round. Both follow the
 * same path: points are evaluated, written to text, stored in an effect list with upsert and found
 * again with read. The list is shared state within a test, so the upsert steps must run in the
 * order given. Reading and replacing act on the first effect of the matching type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/models/GradeCurve.h"
#include "core/models/HueCurves.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

using Points = std::vector<CurvePoint>;

std::vector<Effect> stack(std::initializer_list<const char*> types) {
  std::vector<Effect> out;
  for (const char* t : types) out.push_back(Effect::make(t, {}));
  return out;
}

std::vector<std::string> types(const std::vector<Effect>& effects) {
  std::vector<std::string> out;
  for (const auto& e : effects) out.push_back(e.type);
  return out;
}

// Only the string part of the parameter is set, which is the form the curve readers expect.
Effect withText(const char* type, const char* key, std::string text) {
  Effect e = Effect::make(type, {});
  e.params[key].string = std::move(text);
  return e;
}

}  // namespace

TEST(GradeCurve, Eval) {
  struct Row {
    Points points;
    double x, y;
  };
  // Points are sorted by x before use: at 0.25 the value lies midway between 0.1 and 0.5, which is
  // 0.3.
  const Points unordered{{1, 0.8}, {0, 0.1}, {0.5, 0.5}};
  // Two points at the same x make a jump. At 0.5 the first one wins with 0.2; just after it the
  // line starts from 0.9, so 0.5001 gives 0.9 + 0.1 · 0.0002 = 0.90002.
  const Points step{{0, 0}, {0.5, 0.2}, {0.5, 0.9}, {1, 1}};
  // With no points the curve is the identity, with x limited to 0 to 1; a single point gives a
  // constant.
  const Row rows[] = {
      {{}, 0, 0},           {{}, 0.3, 0.3},          {{}, 1, 1},
      {{}, -0.5, 0},        {{}, 2, 1},              {unordered, 0.25, 0.3},
      {unordered, 0.75, 0.65}, {{{0.4, 0.7}}, 0, 0.7}, {{{0.4, 0.7}}, 0.9, 0.7},
      {step, 0.5, 0.2},     {step, 0.5001, 0.90002}, {step, 0.25, 0.1},
  };
  for (const auto& r : rows) EXPECT_NEAR(GradeCurve::eval(r.points, r.x), r.y, 1e-12) << r.x;
  EXPECT_TRUE(std::isnan(GradeCurve::eval(unordered, std::nan(""))));
}

TEST(GradeCurve, TextForm) {
  GradeCurve c;
  c.master = {{0, 0.1}, {1, 0.9}};
  c.blue = {{0.5, 0.25}};
  const std::string text = *json::write(toJson(c));
  EXPECT_EQ(text,
            R"({"master":[{"x":0,"y":0.1},{"x":1,"y":0.9}],"red":[],"green":[],"blue":[{"x":0.5,"y":0.25}]})");
  EXPECT_EQ(GradeCurve::fromJson(text), c);
  // All four channels must be present as arrays of complete points, even when empty; one missing
  // channel or coordinate rejects the text.
  for (const char* bad : {R"({"master":[],"red":[],"green":[]})",
                          R"({"master":[{"x":0}],"red":[],"green":[],"blue":[]})",
                          R"({"master":{},"red":[],"green":[],"blue":[]})", "not json", ""})
    EXPECT_FALSE(GradeCurve::fromJson(bad)) << bad;
}

TEST(GradeCurve, ReadAndStoreInTheEffectStack) {
  GradeCurve c;
  c.red = {{0, 0.2}, {1, 1}};
  const std::string text = *json::write(toJson(c));

  // Only the first "color.curves" effect counts.
  std::vector<Effect> two{withText("color.curves", "curve", "{}"), withText("color.curves", "curve", text)};
  // The first effect's "{}" cannot be read, and the result is the default curve instead of a
  // fallback to the second effect.
  EXPECT_EQ(GradeCurve::read(two), GradeCurve{});
  EXPECT_EQ(GradeCurve::read({withText("color.curves", "curve", text)}), c);
  EXPECT_EQ(GradeCurve::read({}), GradeCurve{});

  std::vector<Effect> list = stack({"color.exposure", "color.lut"});
  // The new effect goes between exposure and lut, not at the end of the list.
  c.upsert(list);
  EXPECT_EQ(types(list), (std::vector<std::string>{"color.exposure", "color.curves", "color.lut"}));
  EXPECT_EQ(list[1].params.at("curve"), (EffectParam{std::nullopt, text, std::nullopt}));

  // Replacing keeps the effect's switch and other parameters.
  list[1].enabled = false;
  list[1].params["extra"].value = 1;
  // A stray number beside the text, which the replacement must clear: the whole "curve" parameter
  // is rewritten while "extra" stays.
  list[1].params["curve"].value = 3;
  GradeCurve other;
  other.master = {{0.5, 0.5}};
  other.upsert(list);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_EQ(list[1].params.at("extra").value, 1);
  EXPECT_EQ(list[1].params.at("curve"),
            (EffectParam{std::nullopt, *json::write(toJson(other)), std::nullopt}));

  // Identity curves (empty, or exactly (0,0)-(1,1)) remove the first effect only.
  list.insert(list.end(), withText("color.curves", "curve", text));
  GradeCurve identity;
  identity.green = {{0, 0}, {1, 1}};
  EXPECT_TRUE(identity.isIdentity());
  identity.upsert(list);
  EXPECT_EQ(types(list), (std::vector<std::string>{"color.exposure", "color.lut", "color.curves"}));
  GradeCurve reversed;
  // Identity is judged on the points as stored, so the same two points in reverse order do not
  // qualify.
  reversed.green = {{1, 1}, {0, 0}};
  EXPECT_FALSE(reversed.isIdentity());

  // A record that cannot be written removes the effect too.
  GradeCurve broken;
  // JSON has no form for infinity, so writing fails and upsert takes the removal path.
  broken.red = {{0.5, std::numeric_limits<double>::infinity()}};
  broken.upsert(list);
  EXPECT_EQ(types(list), (std::vector<std::string>{"color.exposure", "color.lut"}));
}

TEST(HueCurves, Eval) {
  struct Row {
    Points points;
    double x, y;
  };
  const Points two{{0.25, 0.8}, {0.75, 0.4}};
  // Hue is circular, so the last point joins the first across 1. From 0.75 to 1.25 the value
  // climbs from 0.4 to 0.8: x 0.875 is a quarter of the way, giving 0.5, and x 0 and x 1 both sit
  // at the middle with 0.6. No points gives the neutral 0.5.
  const Row rows[] = {
      {{}, 0, 0.5},       {{}, 0.42, 0.5},     {{}, 0.99, 0.5},
      {two, 0.5, 0.6},    {two, 0.875, 0.5},   {two, 0.125, 0.7},
      {two, 0, 0.6},      {two, 1, 0.6},       {{{0.3, 0.9}}, 0.1, 0.9},
      {{{0.3, 0.9}}, 0.8, 0.9}, {{{0, 0.2}, {1, 0.2}}, 1, 0.2},
      {{{0.75, 0.4}, {0.25, 0.8}}, 0.5, 0.6},  // stored order does not matter
  };
  for (const auto& r : rows) EXPECT_NEAR(HueCurves::eval(r.points, r.x), r.y, 1e-12) << r.x;
  ASSERT_EQ(HueCurves::defaultPoints().size(), 6u);
  EXPECT_EQ(HueCurves::defaultPoints()[3], (CurvePoint{0.5, 0.5}));
}

TEST(HueCurves, ChannelsAndTextForm) {
  // The channel's string form is not its case name: lum reads "Luma", so parsing "lum" fails.
  EXPECT_EQ(toString(HueCurves::Channel::lum), "Luma");
  EXPECT_EQ(hueCurveChannelFromString("Sat"), HueCurves::Channel::sat);
  EXPECT_FALSE(hueCurveChannelFromString("lum"));
  HueCurves c;
  c.points(HueCurves::Channel::sat) = {{0.5, 0.75}};
  EXPECT_EQ(curveKey(HueCurves::Channel::sat), "hueVsSat");
  const std::string text = *json::write(toJson(c));
  EXPECT_EQ(text, R"({"hueVsHue":[],"hueVsSat":[{"x":0.5,"y":0.75}],"hueVsLum":[]})");
  EXPECT_EQ(HueCurves::fromJson(text), c);
  EXPECT_FALSE(HueCurves::fromJson(R"({"hueVsHue":[],"hueVsSat":[]})"));
  EXPECT_FALSE(HueCurves::fromJson(R"({"hueVsHue":[{"y":1}],"hueVsSat":[],"hueVsLum":[]})"));
}

TEST(HueCurves, NeutralWithinATenThousandth) {
  struct Row {
    double y;
    bool neutral;
  };
  // The tolerance applies to y around 0.5, and one point outside it is enough to make the curves
  // count as changed. NaN is not neutral.
  const Row rows[] = {{0.5, true}, {0.50009, true}, {0.49991, true}, {0.5002, false},
                      {std::nan(""), false}};
  for (const auto& r : rows) {
    HueCurves c;
    c.hueVsLum = {{0.1, 0.5}, {0.9, r.y}};
    EXPECT_EQ(c.isNeutral(), r.neutral) << r.y;
  }
  EXPECT_TRUE(HueCurves{}.isNeutral());
}

TEST(HueCurves, Upsert) {
  HueCurves warm;
  warm.hueVsHue = {{0.1, 0.7}};
  const std::string text = *json::write(toJson(warm));

  // Neutral and nothing stored: unchanged.
  std::vector<Effect> list = stack({"color.exposure", "color.lut", "blur.gaussian"});
  const auto before = list;
  HueCurves{}.upsert(list);
  EXPECT_EQ(list, before);

  warm.upsert(list);
  EXPECT_EQ(types(list), (std::vector<std::string>{"color.exposure", "color.hueCurves", "color.lut",
                                                   "blur.gaussian"}));
  EXPECT_TRUE(list[1].enabled);
  EXPECT_EQ(list[1].params.size(), 1u);
  EXPECT_EQ(list[1].params.at("curves"), (EffectParam{std::nullopt, text, std::nullopt}));
  EXPECT_EQ(HueCurves::read(list), warm);

  // A disabled effect stays disabled; only "curves" is replaced.
  list[1].enabled = false;
  list[1].params["mix"].value = 0.5;
  const std::string id = list[1].id;
  HueCurves cool;
  cool.hueVsSat = {{0.6, 0.2}};
  cool.upsert(list);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_EQ(list[1].id, id);
  EXPECT_EQ(list[1].params.at("mix").value, 0.5);
  EXPECT_EQ(HueCurves::read(list), cool);

  // A record that cannot be written removes the effect, as a neutral one does.
  HueCurves broken;
  broken.hueVsLum = {{std::numeric_limits<double>::infinity(), 0.9}};
  broken.upsert(list);
  // Equality with the saved list shows that removal leaves the other effects and their order
  // untouched.
  EXPECT_EQ(list, before);
  // Puts an effect back so the neutral upsert has something to remove; its 0.50009 is within
  // tolerance and counts as neutral.
  warm.upsert(list);
  HueCurves neutral;
  neutral.hueVsHue = {{0.2, 0.50009}};
  neutral.upsert(list);
  EXPECT_EQ(list, before);
}

TEST(HueCurves, ReadLooksAtTheFirstEffectOnly) {
  HueCurves c;
  c.hueVsHue = {{0.5, 0.1}};
  // The first effect still decides the result although it holds no text, so the readable second
  // one is ignored.
  Effect first = Effect::make("color.hueCurves", {{"curves", 1}});  // a number, no text
  Effect second = withText("color.hueCurves", "curves", *json::write(toJson(c)));
  EXPECT_EQ(HueCurves::read({first, second}), HueCurves{});
  EXPECT_EQ(HueCurves::read({second, first}), c);
  // Reading does not look at the switch: a disabled effect still yields its curves.
  second.enabled = false;
  EXPECT_EQ(HueCurves::read({second}), c);
  EXPECT_EQ(HueCurves::read({withText("color.hueCurves", "curves", "{oops")}), HueCurves{});
}
