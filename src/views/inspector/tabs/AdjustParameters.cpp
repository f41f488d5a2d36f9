/*
 * Translates between the Adjust controls and the effects stored on clips. The row tables tie a
 * control to an effect type and a parameter key; that pair finds both the catalogue's spec and the
 * stored parameter. Readers take the first effect of a type, and the single-value edits change
 * that same one, while removal and switching act on each match. Edits work on a bare list, and
 * editEffects() takes that list out of a clip and puts it back.
 */
#include "views/inspector/tabs/AdjustParameters.h"

#include <algorithm>

#include "views/ui/AppTheme.h"

namespace tremvalo::adjust {

namespace {

EffectControl row(std::string effectId, std::string key, std::optional<std::string> label = std::nullopt) {
  return {std::move(effectId), std::move(key), std::move(label), std::nullopt};
}

std::vector<QColor> colours(const std::array<QColor, 2>& pair) { return {pair[0], pair[1]}; }

// The set folds repeated ids: the six "Tone" rows give four, since highlights and shadows share
// one effect, as do blacks and whites.
EffectIds idsOf(const std::vector<Subgroup>& groups) {
  EffectIds ids;
  for (const Subgroup& g : groups)
    for (const EffectControl& c : g.controls) ids.insert(c.effectId);
  return ids;
}

const Effect* firstOf(const std::vector<Effect>& effects, const std::string& type) {
  auto it = std::find_if(effects.begin(), effects.end(), [&](const Effect& e) { return e.type == type; });
  return it == effects.end() ? nullptr : &*it;
}

// Gives an iterator rather than a pointer because upsertControl() may erase what it finds; end()
// means no such effect.
std::vector<Effect>::iterator firstOf(std::vector<Effect>& effects, const std::string& type) {
  return std::find_if(effects.begin(), effects.end(), [&](const Effect& e) { return e.type == type; });
}

const std::vector<Effect>& effectsOf(const Clip& clip) {
  // Static, so the reference returned for a clip without effects stays valid after the call.
  static const std::vector<Effect> none;
  return clip.effects ? *clip.effects : none;
}

EffectParam plainNumber(double v) { return EffectParam{v, std::nullopt, std::nullopt}; }
EffectParam plainText(std::string s) { return EffectParam{std::nullopt, std::move(s), std::nullopt}; }

void insertInOrder(std::vector<Effect>& effects, Effect effect) {
  // The index is worked out in its own statement, before the move below empties the effect and its
  // type.
  const size_t at = EffectRegistry::insertIndex(effects, effect.type);
  effects.insert(effects.begin() + std::ptrdiff_t(at), std::move(effect));
}

// Every parameter of the catalogue at its default (stored value, else the
// default; tracks ignored), compared exactly.
bool isNeutral(const Effect& effect, const EffectDescriptor& descriptor) {
  for (const EffectParamSpec& spec : descriptor.params) {
    auto it = effect.params.find(spec.key);
    // A parameter that is missing, or that holds text but no number, counts as being at its
    // default.
    const double v = it == effect.params.end() ? spec.defaultValue : it->second.value.value_or(spec.defaultValue);
    if (v != spec.defaultValue) return false;
  }
  return true;
}

}  // namespace

const std::vector<Subgroup>& basicSubgroups() {
  static const std::vector<Subgroup> groups = [] {
    // Named locals, since row() leaves the gradient unset and these two rows need one.
    EffectControl temperature = row("color.temperature", "temperature");
    temperature.gradient = colours(AppTheme::Slider::tempGradient());
    // Tint sits on the same effect as temperature, so that effect stays in the list until both are
    // back at their defaults.
    EffectControl tint = row("color.temperature", "tint");
    tint.gradient = colours(AppTheme::Slider::tintGradient());
    return std::vector<Subgroup>{
        {"Tone",
         {row("color.exposure", "ev"), row("color.contrast", "amount"), row("color.highlightsShadows", "highlights"),
          row("color.highlightsShadows", "shadows"), row("color.blacksWhites", "blacks"),
          row("color.blacksWhites", "whites")}},
        {"White Balance", {temperature, tint}},
        {"Presence", {row("color.vibrance", "amount"), row("color.saturation", "amount")}},
    };
  }();
  return groups;
}

const std::vector<Subgroup>& effectsSubgroups() {
  // Keys repeat across effects ("amount" is in sharpen, vignette and grain), so a row is
  // identified by effect and key together, not by the key alone.
  static const std::vector<Subgroup> groups = {
      {"Detail",
       {row("blur.sharpen", "amount", "Sharpen"), row("blur.noiseReduction", "amount", "Noise Reduction"),
        row("detail.clarity", "clarity", "Clarity"), row("detail.clarity", "dehaze", "Dehaze")}},
      {"Blur", {row("blur.gaussian", "radius", "Blur")}},
      {"Motion Blur", {row("blur.motion", "radius", "Amount"), row("blur.motion", "angle", "Angle")}},
      {"Vignette",
       {row("stylize.vignette", "amount", "Amount"), row("stylize.vignette", "midpoint", "Midpoint"),
        row("stylize.vignette", "roundness", "Roundness"), row("stylize.vignette", "feather", "Feather")}},
      {"Film Grain", {row("stylize.grain", "amount", "Amount"), row("stylize.grain", "size", "Size")}},
      {"Glow",
       {row("stylize.glow", "intensity", "Інтенсивність"), row("stylize.glow", "radius", "Radius"),
        row("stylize.glow", "threshold", "Threshold"), row("stylize.glow", "warmth", "Warmth")}},
      {"Chroma Key",
       {row("key.chroma", "keyHue", "Key Hue"), row("key.chroma", "tolerance", "Tolerance"),
        row("key.chroma", "softness", "Softness"), row("key.chroma", "spill", "Spill")}},
  };
  return groups;
}

EffectIds basicEffectIds() { return idsOf(basicSubgroups()); }
EffectIds effectsEffectIds() { return idsOf(effectsSubgroups()); }

// The result points into the catalogue's descriptor; nothing is copied.
const EffectParamSpec* specFor(const std::string& effectId, const std::string& paramKey) {
  const EffectDescriptor* d = EffectRegistry::descriptor(effectId);
  if (!d) return nullptr;
  for (const EffectParamSpec& s : d->params)
    if (s.key == paramKey) return &s;
  return nullptr;
}

// ---- Readers ----

bool anyAdjusted(const EffectIds& ids, const std::vector<Clip>& clips) {
  // Presence alone is enough to count as adjusted, because upsertControl() erases an effect once
  // its parameters are back at their defaults.
  for (const Clip& c : clips)
    for (const Effect& e : effectsOf(c))
      if (ids.contains(e.type)) return true;
  return false;
}

bool sectionEnabled(const EffectIds& ids, const std::vector<Clip>& clips) {
  // Also true when no clip has a matching effect, so a caller who must tell "on" from "nothing
  // there" asks anyAdjusted() too.
  for (const Clip& c : clips)
    for (const Effect& e : effectsOf(c))
      if (ids.contains(e.type) && !e.enabled) return false;
  return true;
}

double paramValue(const Clip& clip, const std::string& effectId, const std::string& key, double fallback) {
  const Effect* e = firstOf(effectsOf(clip), effectId);
  if (!e) return fallback;
  auto it = e->params.find(key);
  if (it == e->params.end()) return fallback;
  const double v = it->second.value.value_or(fallback);
  const auto& track = it->second.track;
  // The plain value is handed to the track as its fallback. An empty track is passed over, so the
  // plain value counts then.
  return track && !track->keyframes.empty() ? track->sample(0, v) : v;
}

double controlValue(const Clip& clip, const EffectControl& control, const EffectParamSpec& spec) {
  return paramValue(clip, control.effectId, control.paramKey, spec.defaultValue);
}

double wheelParam(const Clip& clip, const std::string& key, double fallback) {
  return paramValue(clip, kWheelsEffect, key, fallback);
}

std::optional<std::string> lutPath(const std::vector<Clip>& clips) {
  if (clips.empty()) return std::nullopt;
  const Effect* e = firstOf(effectsOf(clips.front()), kLutEffect);
  if (!e) return std::nullopt;
  auto it = e->params.find("path");
  if (it == e->params.end()) return std::nullopt;
  // Also none when the parameter exists but stores no text.
  return it->second.string;
}

double lutIntensity(const std::vector<Clip>& clips) {
  // Full intensity is the answer for no clips, no LUT effect and no stored intensity; the last is
  // the normal state after setLUTPath() has created the effect.
  if (clips.empty()) return 1.0;
  return paramValue(clips.front(), kLutEffect, "intensity", 1.0);
}

GradeCurve curve(const std::vector<Effect>& effects) { return GradeCurve::read(effects); }

std::optional<double> commonValue(const std::vector<Clip>& clips, const std::function<double(const Clip&)>& read) {
  if (clips.empty()) return std::nullopt;
  const double first = read(clips.front());
  // One clip agrees with itself. Values 0.5, 0.5 and 0.3 give none, as do two that differ only by
  // rounding.
  for (size_t i = 1; i < clips.size(); ++i)
    if (read(clips[i]) != first) return std::nullopt;
  return first;
}

// ---- List edits ----

void upsertControl(std::vector<Effect>& effects, const EffectControl& control, double value) {
  // An effect type the catalogue lacks leaves the list untouched, even if the list holds such an
  // effect.
  const EffectDescriptor* descriptor = EffectRegistry::descriptor(control.effectId);
  if (!descriptor) return;
  auto it = firstOf(effects, control.effectId);
  if (it != effects.end()) {
    it->params[control.paramKey] = plainNumber(value);
    // Checked after the write and over the whole effect: with defaults of 0, setting highlights to
    // 0 erases the effect only if shadows is 0 as well. The erase invalidates the iterator, hence
    // the return right after it.
    if (isNeutral(*it, *descriptor)) effects.erase(it);
    return;
  }
  const EffectParamSpec* spec = specFor(control.effectId, control.paramKey);
  // Moving an untouched control to its default must not leave a neutral effect behind.
  if (spec && value == spec->defaultValue) return;
  Effect created = descriptor->makeEffect();
  created.params[control.paramKey] = plainNumber(value);
  insertInOrder(effects, std::move(created));
}

void upsertCurve(const GradeCurve& c, std::vector<Effect>& effects) { c.upsert(effects); }

void setWheelColor(std::vector<Effect>& effects, const std::string& prefix, double x, double y) {
  // The two calls each look the effect up afresh, because the first may erase it. With defaults of
  // 0 and the rest neutral, going from (0.2, 0) to (0, 0.3) removes the effect on x and creates a
  // new one on y.
  upsertControl(effects, row(kWheelsEffect, prefix + "_x"), x);
  upsertControl(effects, row(kWheelsEffect, prefix + "_y"), y);
}

void setCurveChannel(std::vector<Effect>& effects, CurveChannel channel, std::vector<CurvePoint> points) {
  // Reads the whole curve first, so that the other channels survive when one is replaced and the
  // result is written back.
  GradeCurve c = curve(effects);
  // The qualified name is needed: the parameter "points" hides the function of that name.
  tremvalo::points(c, channel) = std::move(points);
  upsertCurve(c, effects);
}

void setHueCurveChannel(std::vector<Effect>& effects, HueCurves::Channel channel, std::vector<CurvePoint> points) {
  HueCurves c = HueCurves::read(effects);
  c.points(channel) = std::move(points);
  c.upsert(effects);
}

void setLUTPath(std::vector<Effect>& effects, const std::string& path) {
  auto it = firstOf(effects, kLutEffect);
  if (it != effects.end()) {
    // Only the path is replaced; a stored intensity stays as it was.
    it->params["path"] = plainText(path);
    return;
  }
  Effect created;
  created.type = kLutEffect;
  created.params.emplace("path", plainText(path));
  insertInOrder(effects, std::move(created));
}

void setLUTIntensity(std::vector<Effect>& effects, double intensity) {
  auto it = firstOf(effects, kLutEffect);
  // No neutral check here: an intensity of 1.0 must not remove the effect, since it also holds the
  // path.
  if (it != effects.end()) it->params["intensity"] = plainNumber(intensity);
}

void removeEffects(std::vector<Effect>& effects, const EffectIds& ids) {
  // Takes out duplicates of a type as well, so anyAdjusted() is false for these ids afterwards.
  std::erase_if(effects, [&](const Effect& e) { return ids.contains(e.type); });
}

void setEffectsEnabled(std::vector<Effect>& effects, const EffectIds& ids, bool enabled) {
  for (Effect& e : effects)
    if (ids.contains(e.type)) e.enabled = enabled;
}

void editEffects(Clip& clip, const EffectListEdit& edit) {
  // The list is moved out, so until it is put back the clip's own list is in a moved-from state.
  // An edit must work on its argument and not look at the clip's effects.
  std::vector<Effect> list = clip.effects ? std::move(*clip.effects) : std::vector<Effect>{};
  edit(list);
  if (list.empty())
    clip.effects.reset();
  else
    clip.effects = std::move(list);
}

}  // namespace tremvalo::adjust
