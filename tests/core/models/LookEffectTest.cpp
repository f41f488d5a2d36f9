/*
 * Checks how effects are decoded from JSON, written back, built in code and placed in an ordered
 * list. Text goes through parsed and decoded into an Effect, and toJson with json::write turns it
 * back into text that is compared exactly. The registry test uses no JSON: stack builds a list
 * from type names and insertIndex says where another type belongs. The helpers report bad input
 * through non-fatal expectations and return an empty value, so the remaining cases still run.
 */
#include <gtest/gtest.h>

#include "core/models/Effect.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"

using namespace tremvalo;

namespace {

Json parsed(const char* text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

Effect decoded(const char* text) {
  auto e = decodeEffect(parsed(text));
  EXPECT_TRUE(e) << text;
  return e ? *e : Effect{};
}

// Callers care only about the type names and their order; parameters stay empty.
std::vector<Effect> stack(std::initializer_list<const char*> types) {
  std::vector<Effect> out;
  for (const char* t : types) out.push_back(Effect::make(t, {}));
  return out;
}

}  // namespace

TEST(EffectJson, OnlyTypeIsRequired) {
  const Effect e = decoded(R"({"type":"color.vibrance"})");
  EXPECT_TRUE(uuid::isValid(e.id));
  EXPECT_EQ(e.type, "color.vibrance");
  EXPECT_TRUE(e.enabled);
  EXPECT_TRUE(e.params.empty());
  EXPECT_EQ(*json::write(toJson(e)),
            R"({"id":")" + e.id + R"(","type":"color.vibrance","enabled":true,"params":{}})");

  // All four texts are valid JSON, so parsed succeeds and the refusal has to come from
  // decodeEffect: type missing, a number, null, or no object at all.
  for (const char* bad : {R"({"id":"A"})", R"({"type":7})", R"({"type":null})", "[]"})
    EXPECT_FALSE(decodeEffect(parsed(bad))) << bad;
}

TEST(EffectJson, LenientFieldsAndStrictParameters) {
  struct Row {
    const char* json;
    bool enabled;
    size_t params;
  };
  // A wrongly typed enabled falls back to true, and params that is no object gives an empty map.
  // An empty parameter object is valid, and so is one whose value is null beside an unknown key,
  // hence the sizes 1 and 2.
  const Row rows[] = {
      {R"({"id":"X","type":"t","enabled":"no"})", true, 0},
      {R"({"id":"X","type":"t","enabled":false,"params":[]})", false, 0},
      // One bad parameter empties the whole map; the effect survives.
      {R"({"id":"X","type":"t","params":{"amount":{"value":"high"},"ok":{"value":1}}})", true, 0},
      {R"({"id":"X","type":"t","params":{"p":{"string":3}}})", true, 0},
      {R"({"id":"X","type":"t","params":{"p":{"track":{"keyframes":[{"frame":0}]}}}})", true, 0},
      {R"({"id":"X","type":"t","params":{"p":{"track":[]}}})", true, 0},
      {R"({"id":"X","type":"t","params":{"curve":{}}})", true, 1},
      {R"({"id":"X","type":"t","params":{"a":{"value":null,"other":1},"b":{"value":2}}})", true, 2},
  };
  for (const auto& r : rows) {
    const Effect e = decoded(r.json);
    EXPECT_EQ(e.id, "X") << r.json;
    EXPECT_EQ(e.enabled, r.enabled) << r.json;
    EXPECT_EQ(e.params.size(), r.params) << r.json;
  }
  // A numeric id is treated like a missing one and replaced by a new UUID, whereas the string "X"
  // above is kept as it is.
  const Effect e = decoded(R"({"id":7,"type":"t"})");
  EXPECT_TRUE(uuid::isValid(e.id));
}

TEST(EffectJson, ParametersWriteOnlyWhatIsPresent) {
  // The same text is input and expected output, so it must be spelled just as the writer spells
  // it: slashes escaped, keys in this order, whole numbers without a decimal point.
  const char* text =
      R"({"id":"E","type":"color.lut","enabled":false,"params":{"curve":{},)"
      R"("exposure":{"value":0.5,"track":{"keyframes":[{"frame":0,"value":1,"interpolationOut":"smooth"}]}},)"
      R"("path":{"string":"\/tmp\/a.cube"}}})";
  const Effect e = decoded(text);
  ASSERT_EQ(e.params.size(), 3u);
  EXPECT_EQ(e.params.at("curve"), EffectParam{});
  EXPECT_EQ(e.params.at("exposure").value, 0.5);
  ASSERT_TRUE(e.params.at("exposure").track);
  EXPECT_EQ(e.params.at("exposure").track->keyframes.size(), 1u);
  EXPECT_EQ(e.params.at("path").string, "/tmp/a.cube");
  EXPECT_EQ(*json::write(toJson(e)), text);
}

TEST(Effect, Make) {
  const Effect a = Effect::make("color.exposure", {{"exposure", 0.5}, {"gamma", 1}});
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.type, "color.exposure");
  EXPECT_EQ(a.params.size(), 2u);
  EXPECT_EQ(a.params.at("exposure"), (EffectParam{0.5, std::nullopt, std::nullopt}));
  const Effect b = Effect::make("color.exposure", {});
  const Effect c = Effect::make("color.exposure", {});
  EXPECT_TRUE(b.params.empty());
  EXPECT_TRUE(uuid::isValid(b.id));
  // Equal arguments still make two separate effects.
  EXPECT_NE(b.id, c.id);
}

TEST(EffectRegistry, InsertIndexFollowsTheCatalogueOrder) {
  struct Row {
    std::vector<Effect> list;
    const char* id;
    size_t expected;
  };
  // The results are those of a walk past entries that rank no later than the new type.
  // color.hueCurves passes color.exposure and stops at color.lut, giving 1; stylize.glow passes
  // all three and gives 3. Case matters, so Color.Exposure counts as outside the order.
  const Row rows[] = {
      {{}, "color.exposure", 0},
      {stack({"color.exposure", "color.lut", "blur.gaussian"}), "color.hueCurves", 1},
      {stack({"color.exposure", "color.lut", "blur.gaussian"}), "stylize.glow", 3},
      {stack({"color.contrast", "color.lut"}), "color.exposure", 0},
      // A second effect of the same id goes behind the first.
      {stack({"color.exposure", "color.exposure", "color.curves"}), "color.exposure", 2},
      // An id outside the order stops an id inside it ...
      {stack({"color.exposure", "audio.denoise", "color.saturation"}), "color.contrast", 1},
      // ... and is itself always appended.
      {stack({"audio.denoise", "color.exposure"}), "audio.denoise", 2},
      {stack({"color.exposure"}), "Color.Exposure", 1},
  };
  for (const auto& r : rows) EXPECT_EQ(EffectRegistry::insertIndex(r.list, r.id), r.expected) << r.id;
  EXPECT_EQ(EffectRegistry::kVisualEffectOrder.front(), "color.exposure");
  EXPECT_EQ(EffectRegistry::kVisualEffectOrder.back(), "stylize.glow");
}
