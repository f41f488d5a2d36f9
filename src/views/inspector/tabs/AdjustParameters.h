#pragma once
// Between the Adjust tab's controls and a clip's effect list: the row
// descriptors and their fixed tables, the readers that give each control
// its value, and the list edits that write one back. Effect lists hold no
// neutral effects: an edit creates an effect only for a value off its
// default, puts it at its place in the catalogue order, and removes it as
// soon as all its parameters (or curve points) are neutral again. Ranges,
// defaults, labels and units all come from EffectRegistry.
//
// Every edit here works on a plain list; editEffects() reads a clip's
// absent list as empty and stores an empty result as absent. Pure
// functions of their inputs and the catalogue; main thread by use.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QColor>

#include "core/models/Clip.h"
#include "core/models/HueCurves.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "views/controls/adjust/CurveEditing.h"

namespace tremvalo::adjust {

// One slider row: the effect and parameter it edits, its own caption
// (else the catalogue's label) and its track gradient (else a plain track).
struct EffectControl {
  std::string effectId;
  std::string paramKey;
  std::optional<std::string> label;
  std::optional<std::vector<QColor>> gradient;
  bool operator==(const EffectControl&) const = default;
};

struct Subgroup {
  std::string title;
  std::vector<EffectControl> controls;
};

using EffectIds = std::set<std::string>;
using EffectListEdit = std::function<void(std::vector<Effect>&)>;

// "Basic Correction": "Tone", "White Balance", "Presence", in the order shown.
const std::vector<Subgroup>& basicSubgroups();
// "Effects": "Detail", "Blur", "Motion Blur", "Vignette", "Film Grain", "Glow", "Chroma Key".
const std::vector<Subgroup>& effectsSubgroups();
// The distinct effect ids of each section's rows.
EffectIds basicEffectIds();
EffectIds effectsEffectIds();

// The wheels of the "Color Wheels" section, left to right.
struct Wheel {
  const char* title;
  const char* prefix;
};
inline constexpr Wheel kWheels[] = {{"Lift", "lift"}, {"Gamma", "gamma"}, {"Gain", "gain"}};

inline constexpr const char* kWheelsEffect = "color.wheels";
inline constexpr const char* kLutEffect = "color.lut";

// The catalogue's description of a row; none when the catalogue lacks
// the effect or the parameter.
const EffectParamSpec* specFor(const std::string& effectId, const std::string& paramKey);

// ---- Readers ----

// Some clip has an effect of one of these types (on or off, any values).
bool anyAdjusted(const EffectIds& ids, const std::vector<Clip>& clips);
// False once any clip has such an effect switched off.
bool sectionEnabled(const EffectIds& ids, const std::vector<Clip>& clips);
// A parameter of the first effect of `effectId`: its keyframe track at
// frame 0 when it has keyframes (falling back to the value), else its
// value, else `fallback`. The effect's switch is not consulted.
double paramValue(const Clip& clip, const std::string& effectId, const std::string& key, double fallback);
double controlValue(const Clip& clip, const EffectControl& control, const EffectParamSpec& spec);
double wheelParam(const Clip& clip, const std::string& key, double fallback);
// Of the first clip only.
std::optional<std::string> lutPath(const std::vector<Clip>& clips);
double lutIntensity(const std::vector<Clip>& clips);
GradeCurve curve(const std::vector<Effect>& effects);
// The value every clip shares (exact comparison), or none when they differ
// or there are no clips.
std::optional<double> commonValue(const std::vector<Clip>& clips, const std::function<double(const Clip&)>& read);

// ---- List edits ----

// Sets one parameter to a plain number (dropping a track or text there).
void upsertControl(std::vector<Effect>& effects, const EffectControl& control, double value);
void upsertCurve(const GradeCurve& curve, std::vector<Effect>& effects);
// x first, then y, each a full upsertControl of "color.wheels".
void setWheelColor(std::vector<Effect>& effects, const std::string& prefix, double x, double y);
void setCurveChannel(std::vector<Effect>& effects, CurveChannel channel, std::vector<CurvePoint> points);
void setHueCurveChannel(std::vector<Effect>& effects, HueCurves::Channel channel, std::vector<CurvePoint> points);
// Stores the path in the first "color.lut" effect, or a new one without an
// intensity; never removes it.
void setLUTPath(std::vector<Effect>& effects, const std::string& path);
// Only an existing "color.lut" effect is changed.
void setLUTIntensity(std::vector<Effect>& effects, double intensity);
void removeEffects(std::vector<Effect>& effects, const EffectIds& ids);
void setEffectsEnabled(std::vector<Effect>& effects, const EffectIds& ids, bool enabled);

// Runs `edit` on the clip's list (absent read as empty, empty stored as absent).
void editEffects(Clip& clip, const EffectListEdit& edit);

}  // namespace tremvalo::adjust
