#pragma once
// A clip's colour grade as the agent's colour tools see it: named knobs,
// RGB and hue curves and a LUT, read from and written back to the clip's
// "color.*" effects. Never stored; a clip keeps only its effects.
//
// Every knob is absent by default; the empty state is "no grade".
// Writing builds a fresh stack in catalogue order, one effect per stage,
// numbers rounded to three decimals (halves away from zero). Reading walks
// a stack in order, a later effect of a type overwriting an earlier one,
// disabled effects read like enabled ones.
#include <optional>
#include <string>
#include <vector>

#include "core/models/Effect.h"
#include "core/models/GradeCurve.h"
#include "core/models/HueCurves.h"
#include "core/platform/json/Json.h"

namespace tremvalo {

struct GradeState {
  std::optional<double> exposure;
  std::optional<double> temperature;
  std::optional<double> tint;
  std::optional<double> contrast;
  std::optional<double> highlights;
  std::optional<double> shadows;
  std::optional<double> blacks;
  std::optional<double> whites;
  std::optional<double> shadowsHue;
  std::optional<double> shadowsAmount;
  std::optional<double> shadowsLum;
  std::optional<double> midsHue;
  std::optional<double> midsAmount;
  std::optional<double> midsGamma;
  std::optional<double> highsHue;
  std::optional<double> highsAmount;
  std::optional<double> highsGain;
  std::optional<double> vibrance;
  std::optional<double> saturation;
  std::optional<GradeCurve> curve;
  std::optional<HueCurves> hueCurves;
  std::optional<std::string> lutPath;
  std::optional<double> lutIntensity;

  bool operator==(const GradeState&) const = default;

  // The grade of an effect list (none or empty gives the empty state).
  static GradeState fromEffects(const std::optional<std::vector<Effect>>& effects);
  // The colour grade object's knobs, curves and LUT (see colorObject);
  // values of the wrong type read as absent. Never fails.
  static GradeState fromColorObject(const Json& object);

  // One secondary correction: a source hue (degrees, any value, wrapped)
  // and what to do around it.
  struct HueTarget {
    double targetHue = 0;
    std::optional<double> hueShift;  // degrees, -30…30
    std::optional<double> satScale;  // 0…2, 1 neutral
    std::optional<double> lumShift;  // -0.5…0.5
  };
  // A narrow bump (half-width 0.06 of the circle) per adjustment of each
  // target, anchored back to neutral on both sides; at one position the
  // point farthest from neutral wins, between equals the later one.
  static HueCurves compileHueCurves(const std::vector<HueTarget>& targets);

  // The grade as new colour effects in catalogue order.
  std::vector<Effect> buildStack() const;
  // The colour grade object: the knobs in the colour tool's vocabulary,
  // neutral wheel values left out, curves as [x, y] pairs, the LUT as
  // {path, strength}; none when nothing is left.
  std::optional<Json> colorObject() const;
};

}  // namespace tremvalo
