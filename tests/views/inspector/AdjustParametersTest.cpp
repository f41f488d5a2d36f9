// The Adjust tab's readers and list edits without a window: no neutral
// effect is ever left behind, new effects go to their catalogue place,
// and the readers look at the first matching effect only.
#include <gtest/gtest.h>

#include "views/inspector/tabs/AdjustParameters.h"

namespace tremvalo::adjust {
namespace {

// Reduces a list to its type ids in list order, so one comparison checks which effects exist, how
// many, and where each sits.
std::vector<std::string> types(const std::vector<Effect>& list) {
  std::vector<std::string> out;
  for (const Effect& e : list) out.push_back(e.type);
  return out;
}

// Ids with a registry descriptor go through makeEffect(). The lookup can return null, so it is
// tested before use, and an id without a descriptor still becomes an effect, which lets a list
// hold types the registry does not know.
std::vector<Effect> stack(std::vector<std::string> ids) {
  std::vector<Effect> out;
  for (auto& id : ids) out.push_back(EffectRegistry::descriptor(id) ? EffectRegistry::descriptor(id)->makeEffect()
                                                                     : Effect::make(id, {}));
  return out;
}

EffectControl control(std::string effect, std::string key) { return {std::move(effect), std::move(key), {}, {}}; }

// An empty argument leaves c.effects untouched instead of storing an empty list, the same form
// editEffects leaves behind when a list runs empty.
Clip clipWith(std::vector<Effect> effects) {
  Clip c;
  if (!effects.empty()) c.effects = std::move(effects);
  return c;
}

// The first half edits through editEffects on a clip, the second calls upsertControl on a bare
// list. Together they show that upsertControl removes the neutral effect, while editEffects turns
// the emptied list into an absent one.
TEST(AdjustParameters, ANeutralSettingLeavesNoEffect) {
  Clip c;
  editEffects(c, [](auto& l) { upsertControl(l, control("color.exposure", "ev"), 0.5); });
  ASSERT_TRUE(c.effects);
  ASSERT_EQ(c.effects->size(), 1u);
  const Effect& e = c.effects->front();
  EXPECT_EQ(e.type, "color.exposure");
  EXPECT_TRUE(e.enabled);
  // Comparing the whole map also proves that no text, track or further parameter came along with
  // the value.
  EXPECT_EQ(e.params, (std::map<std::string, EffectParam>{{"ev", {0.5, {}, {}}}}));
  editEffects(c, [](auto& l) { upsertControl(l, control("color.exposure", "ev"), 0); });
  EXPECT_FALSE(c.effects) << "an empty list is stored as absent";

  // A default value on a clip without the effect changes nothing.
  editEffects(c, [](auto& l) { upsertControl(l, control("color.saturation", "amount"), 1); });
  EXPECT_FALSE(c.effects);
  // Unknown effects are not created.
  editEffects(c, [](auto& l) { upsertControl(l, control("color.nothing", "x"), 3); });
  EXPECT_FALSE(c.effects);

  // Temperature 5000, tint 0 stays; temperature back to 6500 removes it.
  std::vector<Effect> list;
  upsertControl(list, control("color.temperature", "temperature"), 5000);
  // Tint 0 is neutral by itself, yet the effect must survive because temperature is still 5000:
  // removal depends on all parameters, not just the one being written.
  upsertControl(list, control("color.temperature", "tint"), 0);
  ASSERT_EQ(types(list), std::vector<std::string>{"color.temperature"});
  upsertControl(list, control("color.temperature", "temperature"), 6500);
  EXPECT_TRUE(list.empty());

  // A disabled effect back at its defaults goes too; a keyframed
  // parameter becomes a plain value.
  list = stack({"stylize.vignette"});
  list[0].enabled = false;
  list[0].params["amount"] = {0.3, {}, KeyframeTrack<double>{{{0, 0.3, Interpolation::linear}}}};
  upsertControl(list, control("stylize.vignette", "amount"), 0.6);
  // Equality covers the track too, so the keyframe at frame 0 must be gone. The edit also leaves
  // the disabled flag as it was.
  EXPECT_EQ(list[0].params.at("amount"), (EffectParam{0.6, {}, {}}));
  EXPECT_FALSE(list[0].enabled);
  upsertControl(list, control("stylize.vignette", "amount"), 0);
  EXPECT_TRUE(list.empty());
}

// `index` is where the new effect must land. Motion blur goes between exposure and grain, so 1; in
// both rows holding "custom.thing" the new effect lands ahead of it, at 1 after exposure and at 0
// when it is alone.
TEST(AdjustParameters, NewEffectsGoToTheirCataloguePlace) {
  struct Row {
    std::vector<std::string> before;
    EffectControl control;
    double value;
    size_t index;
  } rows[] = {
      {{"color.curves", "stylize.glow"}, control("color.exposure", "ev"), 0.5, 0},
      {{"color.exposure", "stylize.grain"}, control("blur.motion", "radius"), 10, 1},
      {{"color.exposure", "custom.thing"}, control("stylize.glow", "intensity"), 0.5, 1},
      {{"custom.thing"}, control("color.exposure", "ev"), 1, 0},
  };
  for (const Row& row : rows) {
    std::vector<Effect> list = stack(row.before);
    upsertControl(list, row.control, row.value);
    // Must stop the test on failure, since the next line indexes into the list.
    ASSERT_EQ(list.size(), row.before.size() + 1);
    EXPECT_EQ(list[row.index].type, row.control.effectId) << row.control.effectId;
  }
}

TEST(AdjustParameters, CurvesAreRemovedOnlyForExactIdentity) {
  struct Row {
    std::vector<CurvePoint> master;
    bool stored;
  } rows[] = {
      {{{0, 0}, {1, 1}}, false},
      {{}, false},
      {{{1, 1}, {0, 0}}, true},
      {{{0, 0}, {1, 0.9999}}, true},
  };
  for (const Row& row : rows) {
    std::vector<Effect> list = stack({"color.exposure"});
    // A non-identity red curve brings the effect into being; clearing red below leaves master
    // alone to decide whether it stays.
    setCurveChannel(list, CurveChannel::red, {{0, 0}, {0.5, 0.7}, {1, 1}});
    ASSERT_EQ(types(list), (std::vector<std::string>{"color.exposure", "color.curves"}));
    setCurveChannel(list, CurveChannel::red, {});
    setCurveChannel(list, CurveChannel::master, row.master);
    // Exposure always accounts for one entry. The same end points in reverse order, or an end at
    // 0.9999, count as a real curve: there is no sorting and no tolerance.
    EXPECT_EQ(list.size(), row.stored ? 2u : 1u) << row.master.size();
    if (row.stored) EXPECT_EQ(curve(list).master, row.master);
  }
  // Text that does not decode reads as four empty channels.
  std::vector<Effect> bad = stack({"color.curves"});
  bad[0].params["curve"] = {{}, "{not json", {}};
  EXPECT_EQ(curve(bad), GradeCurve{});

  // Hue curves: all-neutral lists remove the effect.
  std::vector<Effect> hue;
  setHueCurveChannel(hue, HueCurves::Channel::sat, {{0.2, 0.8}});
  ASSERT_EQ(types(hue), std::vector<std::string>{"color.hueCurves"});
  // Unlike the curves above, hue points have a tolerance: 0.50005 is 0.00005 away from the neutral
  // 0.5 and still counts as neutral.
  setHueCurveChannel(hue, HueCurves::Channel::sat, {{0.2, 0.50005}});
  EXPECT_TRUE(hue.empty());
}

TEST(AdjustParameters, WheelMovesThatPassNeutralMakeANewEffect) {
  std::vector<Effect> list;
  setWheelColor(list, "lift", 0.3, 0);
  ASSERT_EQ(list.size(), 1u);
  // Copied, because the effect that owns this id is about to be removed from the list.
  const std::string first = list[0].id;
  // Marks the old effect: the replacement comes back enabled, so a disabled state does not survive
  // a move through neutral.
  list[0].enabled = false;
  // x = 0 first makes every wheel parameter neutral; y then creates anew.
  setWheelColor(list, "lift", 0, 0.2);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].id, first);
  EXPECT_TRUE(list[0].enabled);
  EXPECT_EQ(list[0].params.at("lift_y").value, 0.2);
  EXPECT_EQ(list[0].params.at("gamma_m").value, 1.0) << "every catalogue parameter at its default";
}

TEST(AdjustParameters, ReadersTakeTheFirstEffectAndTheFirstClip) {
  std::vector<Effect> effects = stack({"color.exposure", "color.exposure"});
  effects[0].enabled = false;
  effects[0].params["ev"] = {1.5, {}, {}};
  effects[1].params["ev"] = {-2, {}, {}};
  const EffectParamSpec& ev = *specFor("color.exposure", "ev");
  EXPECT_EQ(controlValue(clipWith(effects), control("color.exposure", "ev"), ev), 1.5) << "disabled shows its value";
  // With a track present, its keyframe value 2.5 wins over the plain 1.5 that is still stored.
  effects[0].params["ev"].track = KeyframeTrack<double>{{{20, 2.5, Interpolation::linear}}};
  EXPECT_EQ(controlValue(clipWith(effects), control("color.exposure", "ev"), ev), 2.5) << "one keyframe";
  EXPECT_EQ(controlValue(Clip{}, control("color.exposure", "ev"), ev), 0);

  // Present but all defaults still counts as adjusted; nothing matching is enabled.
  const std::vector<Clip> clips{Clip{}, clipWith(stack({"color.saturation"}))};
  EXPECT_TRUE(anyAdjusted(basicEffectIds(), clips));
  EXPECT_FALSE(anyAdjusted(effectsEffectIds(), clips));
  EXPECT_TRUE(sectionEnabled(effectsEffectIds(), clips));
  EXPECT_TRUE(sectionEnabled(basicEffectIds(), {}));
  std::vector<Effect> off = stack({"color.contrast"});
  off[0].enabled = false;
  // One disabled matching effect on any clip is enough to turn the section off, even though the
  // other clip's saturation is enabled.
  EXPECT_FALSE(sectionEnabled(basicEffectIds(), {clips[1], clipWith(off)}));

  // The LUT readers look at the first clip only.
  std::vector<Effect> lut;
  setLUTPath(lut, "/luts/a.cube");
  EXPECT_EQ(types(lut), std::vector<std::string>{"color.lut"});
  const Clip withLut = clipWith(lut);
  EXPECT_EQ(lutPath({withLut, Clip{}}), "/luts/a.cube");
  EXPECT_EQ(lutIntensity({withLut}), 1.0) << "a new LUT effect has no intensity";
  // The second clip's LUT is not used as a fallback when the first has none.
  EXPECT_EQ(lutPath({Clip{}, withLut}), std::nullopt);
  setLUTIntensity(lut, 0.4);
  EXPECT_EQ(lutIntensity({clipWith(lut)}), 0.4);
  std::vector<Effect> none;
  setLUTIntensity(none, 0.4);
  EXPECT_TRUE(none.empty()) << "an intensity never creates the effect";

  EXPECT_EQ(commonValue({withLut, withLut}, [](const Clip&) { return 2.0; }), 2.0);
  // With no clips there is no value to share, so the result is empty and the reader is never
  // needed.
  EXPECT_EQ(commonValue({}, [](const Clip&) { return 2.0; }), std::nullopt);
}

TEST(AdjustParameters, SectionTablesMatchTheCatalogue) {
  // A row naming a parameter the catalogue lacks would silently vanish.
  for (const auto* groups : {&basicSubgroups(), &effectsSubgroups()})
    for (const Subgroup& g : *groups)
      for (const EffectControl& c : g.controls) EXPECT_NE(specFor(c.effectId, c.paramKey), nullptr) << c.effectId;
}

}  // namespace
}  // namespace tremvalo::adjust
