// Colour grades between a clip's "color.*" effects, the knobs of the
// colour tools and the colour grade object that get_timeline shows.
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>

#include "agent/tools/GradeState.h"
#include "agent/tools/ToolExecutor.h"
#include "platform/json/JsonWriter.h"

namespace tremvalo {
namespace {

using Knob = std::optional<double> GradeState::*;

// The colour tool's knob names, in the order the grade object lists them.
constexpr std::pair<std::string_view, Knob> kKnobs[] = {
    {"exposure", &GradeState::exposure},       {"contrast", &GradeState::contrast},
    {"saturation", &GradeState::saturation},   {"vibrance", &GradeState::vibrance},
    {"temperature", &GradeState::temperature}, {"tint", &GradeState::tint},
    {"highlights", &GradeState::highlights},   {"shadows", &GradeState::shadows},
    {"blacks", &GradeState::blacks},           {"whites", &GradeState::whites},
    {"shadowsHue", &GradeState::shadowsHue},   {"shadowsAmount", &GradeState::shadowsAmount},
    {"shadowsLum", &GradeState::shadowsLum},   {"midsHue", &GradeState::midsHue},
    {"midsAmount", &GradeState::midsAmount},   {"midsGamma", &GradeState::midsGamma},
    {"highsHue", &GradeState::highsHue},       {"highsAmount", &GradeState::highsAmount},
    {"highsGain", &GradeState::highsGain},
};

// Knobs the grade object leaves out at their neutral value.
std::optional<double> objectDefault(std::string_view knob) {
  // Returns the value at which a wheel knob has no effect: 0 for the three amounts and the shadows
  // level, 1 for the mids and highs levels. Knobs that give no value here are shown whenever they
  // are set, so an exposure of exactly 0 still appears in the object.
  if (knob == "shadowsLum" || knob.ends_with("Amount")) return 0.0;
  if (knob == "midsGamma" || knob == "highsGain") return 1.0;
  return std::nullopt;
}

// One wheel zone: its hue and amount knobs, its brightness knob and
// neutral value, and the three parameters of "color.wheels".
struct Zone {
  // Member pointers, so the same loop can read and write a zone on whichever GradeState it is
  // given.
  Knob hue, amount, level;
  double neutralLevel;
  // Parameter names for the colour offset along two axes and for the level. The wheel stores hue
  // and amount as a point, while the knobs hold them as angle and distance.
  const char *x, *y, *m;
};
// The neutral level differs by zone: lift is at rest at 0, gamma and gain at 1. buildStack writes
// these values for zones whose level knob is unset, so a wrong one would alter the picture.
constexpr Zone kZones[] = {
    {&GradeState::shadowsHue, &GradeState::shadowsAmount, &GradeState::shadowsLum, 0, "lift_x", "lift_y", "lift_m"},
    {&GradeState::midsHue, &GradeState::midsAmount, &GradeState::midsGamma, 1, "gamma_x", "gamma_y", "gamma_m"},
    {&GradeState::highsHue, &GradeState::highsAmount, &GradeState::highsGain, 1, "gain_x", "gain_y", "gain_m"},
};

// Three decimals, halves away from zero; never a negative zero.
double round3(double v) {
  // For example, -0.0004 scales to -0.4 and rounds to -0.0. The comparison with 0 holds for that
  // too, so plain 0.0 is returned and no "-0" reaches stored parameters.
  const double r = std::round(v * 1000.0) / 1000.0;
  return r == 0 ? 0.0 : r;
}

// Empty both for a missing parameter and for one that holds no number, so callers can't tell the
// two apart.
std::optional<double> number(const Effect& e, const char* key) {
  auto it = e.params.find(key);
  if (it == e.params.end()) return std::nullopt;
  return it->second.value;
}

std::optional<std::string> text(const Effect& e, const char* key) {
  auto it = e.params.find(key);
  if (it == e.params.end()) return std::nullopt;
  return it->second.string;
}

// Every value goes through round3 before the effect is made, so a grade read back from its own
// stack can differ from the knobs in the fourth decimal.
Effect numbers(std::string type, std::initializer_list<std::pair<const char*, double>> values) {
  std::map<std::string, double> rounded;
  for (const auto& [key, v] : values) rounded[key] = round3(v);
  return Effect::make(std::move(type), rounded);
}

// Fills only the text side of one parameter. buildStack adds a numeric parameter to the same
// effect for the LUT.
Effect withText(std::string type, const char* key, std::string value) {
  Effect e;
  e.type = std::move(type);
  e.params[key].string = std::move(value);
  return e;
}

Json pointsJson(const std::vector<CurvePoint>& points) {
  Json list = Json::array();
  for (const CurvePoint& p : points) list.push_back(Json::array({p.x, p.y}));
  return list;
}

// [[x, y], ...]: inner lists of at least two numbers give points; anything
// that is not a list of lists gives none.
std::vector<CurvePoint> pointsFrom(const Json* value) {
  std::vector<CurvePoint> out;
  if (!value || !value->is_array()) return out;
  // The whole list is checked before a point is taken: [[0, 0], 5] gives nothing at all, while
  // [[0, 0], [1]] merely skips the short entry and keeps one point.
  for (const Json& p : *value)
    if (!p.is_array()) return {};
  for (const Json& p : *value)
    if (p.size() >= 2 && p[0].is_number() && p[1].is_number())
      out.push_back({p[0].get<double>(), p[1].get<double>()});
  return out;
}

// The pointer refers into the passed object, so it is valid only while that object lives
// unchanged.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Folds the effect list into one grade. When a type occurs twice the later effect wins completely:
// a parameter it lacks clears what the earlier one had set. Types without a branch here are
// ignored, and an effect's enabled flag is not consulted.
GradeState GradeState::fromEffects(const std::optional<std::vector<Effect>>& effects) {
  GradeState g;
  if (!effects) return g;
  for (const Effect& e : *effects) {
    const std::string_view type = e.type;
    if (type == "color.exposure") {
      g.exposure = number(e, "ev");
    } else if (type == "color.contrast") {
      g.contrast = number(e, "amount");
    } else if (type == "color.highlightsShadows") {
      // Both knobs come from one effect. Since buildStack fills the unset partner with 0, a grade
      // with only highlights set comes back from its stack with shadows at 0 instead of unset.
      g.highlights = number(e, "highlights");
      g.shadows = number(e, "shadows");
    } else if (type == "color.blacksWhites") {
      g.blacks = number(e, "blacks");
      g.whites = number(e, "whites");
    } else if (type == "color.temperature") {
      g.temperature = number(e, "temperature");
      g.tint = number(e, "tint");
    } else if (type == "color.vibrance") {
      g.vibrance = number(e, "amount");
    } else if (type == "color.saturation") {
      g.saturation = number(e, "amount");
    } else if (type == GradeCurve::kEffectType) {
      const std::optional<std::string> t = text(e, "curve");
      // An effect without its curve text clears the curve instead of keeping one from an earlier
      // effect.
      g.curve = t ? GradeCurve::fromJson(*t) : std::nullopt;
    } else if (type == HueCurves::kEffectType) {
      const std::optional<std::string> t = text(e, "curves");
      g.hueCurves = t ? HueCurves::fromJson(*t) : std::nullopt;
    } else if (type == "color.lut") {
      g.lutPath = text(e, "path");
      g.lutIntensity = number(e, "intensity");
    } else if (type == "color.wheels") {
      for (const Zone& z : kZones) {
        // A missing coordinate counts as 0, the centre of the wheel on that axis.
        const double x = number(e, z.x).value_or(0), y = number(e, z.y).value_or(0);
        const double a = std::hypot(x, y);
        // Near the centre the angle means nothing, so hue and amount are both unset. Stored
        // coordinates are rounded to thousandths by buildStack, so its smallest real offset,
        // 0.001, is well above this limit.
        if (a > 1e-6) {
          double hue = std::atan2(y, x) * 180.0 / std::numbers::pi;
          // atan2 gives -180 to 180 degrees, and the knob uses 0 to 360. With x = 0 and y = -0.2
          // the angle is -90, so the hue becomes 270 and the amount 0.2.
          if (hue < 0) hue += 360.0;
          g.*z.hue = hue;
          g.*z.amount = a;
        } else {
          g.*z.hue = std::nullopt;
          g.*z.amount = std::nullopt;
        }
        // Read outside the branch because a zone can have its level changed without any colour
        // offset.
        g.*z.level = number(e, z.m);
      }
    }
  }
  return g;
}

// Writes the grade as effects in a fixed order, whatever order fromEffects met them in. Unset
// knobs add no effect unless they share one with a knob that is set. Only colour effects come out,
// so a caller replacing a clip's effects must keep the others itself.
std::vector<Effect> GradeState::buildStack() const {
  std::vector<Effect> out;
  if (exposure) out.push_back(numbers("color.exposure", {{"ev", *exposure}}));
  if (contrast) out.push_back(numbers("color.contrast", {{"amount", *contrast}}));
  if (highlights || shadows)
    out.push_back(numbers("color.highlightsShadows",
                          {{"highlights", highlights.value_or(0)}, {"shadows", shadows.value_or(0)}}));
  if (blacks || whites)
    out.push_back(numbers("color.blacksWhites", {{"blacks", blacks.value_or(0)}, {"whites", whites.value_or(0)}}));
  // An unset temperature is written as 6500 when only tint is set, because both live in one
  // effect.
  if (temperature || tint)
    out.push_back(numbers("color.temperature", {{"temperature", temperature.value_or(6500)}, {"tint", tint.value_or(0)}}));
  if (vibrance) out.push_back(numbers("color.vibrance", {{"amount", *vibrance}}));
  if (saturation) out.push_back(numbers("color.saturation", {{"amount", *saturation}}));
  bool anyWheel = false;
  // One set knob in one zone is enough to write all nine wheel parameters, with the untouched
  // zones at their neutral values.
  for (const Zone& z : kZones) anyWheel = anyWheel || (this->*z.hue) || (this->*z.amount) || (this->*z.level);
  if (anyWheel) {
    std::map<std::string, double> params;
    for (const Zone& z : kZones) {
      // The inverse of the conversion in fromEffects: hue 90 with amount 0.2 gives x = 0 and y =
      // 0.2 after rounding. A hue without an amount gives the centre point, so that hue is lost
      // when the stack is read again.
      const double h = (this->*z.hue).value_or(0) * std::numbers::pi / 180.0;
      const double a = (this->*z.amount).value_or(0);
      params[z.x] = round3(a * std::cos(h));
      params[z.y] = round3(a * std::sin(h));
      params[z.m] = round3((this->*z.level).value_or(z.neutralLevel));
    }
    out.push_back(Effect::make("color.wheels", params));
  }
  // A curve that changes nothing adds no effect, and neither does one whose JSON can't be written.
  if (curve && !curve->isIdentity())
    if (auto t = json::write(toJson(*curve))) out.push_back(withText(std::string(GradeCurve::kEffectType), "curve", *t));
  if (hueCurves && !hueCurves->isNeutral())
    if (auto t = json::write(toJson(*hueCurves)))
      out.push_back(withText(std::string(HueCurves::kEffectType), "curves", *t));
  // The path decides whether there is a LUT effect. An intensity without a path is dropped, and a
  // path without an intensity gets full strength, 1.
  if (lutPath) {
    Effect lut = withText("color.lut", "path", *lutPath);
    lut.params["intensity"].value = round3(lutIntensity.value_or(1));
    out.push_back(std::move(lut));
  }
  return out;
}

std::optional<Json> GradeState::colorObject() const {
  Json o = Json::object();
  for (const auto& [name, knob] : kKnobs) {
    const std::optional<double> v = this->*knob;
    if (!v) continue;
    if (const std::optional<double> neutral = objectDefault(name); neutral && *v == *neutral) continue;
    o[std::string(name)] = *v;
  }
  // A hue is never shown without its amount.
  for (const char* zone : {"shadows", "mids", "highs"})
    if (!o.contains(std::string(zone) + "Amount")) o.erase(std::string(zone) + "Hue");
  // Each channel is listed only when it has points. fromColorObject reads a missing channel as an
  // empty one, so nothing is lost by leaving it out.
  if (curve) {
    const std::pair<const char*, const std::vector<CurvePoint>*> channels[] = {
        {"masterCurve", &curve->master}, {"redCurve", &curve->red}, {"greenCurve", &curve->green},
        {"blueCurve", &curve->blue}};
    for (const auto& [key, points] : channels)
      if (!points->empty()) o[key] = pointsJson(*points);
  }
  if (hueCurves) {
    Json raw = Json::object();
    for (HueCurves::Channel c : kAllHueCurveChannels)
      if (!hueCurves->points(c).empty()) raw[std::string(curveKey(c))] = pointsJson(hueCurves->points(c));
    if (!raw.empty()) o["hueCurvesRaw"] = std::move(raw);
  }
  // The strength is always spelled out with the path, using the same default of 1 that buildStack
  // writes.
  if (lutPath) o["lut"] = Json{{"path", *lutPath}, {"strength", lutIntensity.value_or(1)}};
  // A set of effects can still end up here with nothing to show, for example wheels with centred
  // points and levels 0, 1 and 1.
  if (o.empty()) return std::nullopt;
  return o;
}

// Reads the object form back into a grade. A knob with a non-number value is skipped and stays
// unset, with no error and no range check, so callers that want refusals must check beforehand.
GradeState GradeState::fromColorObject(const Json& object) {
  GradeState g;
  if (!object.is_object()) return g;
  for (const auto& [name, knob] : kKnobs)
    if (const Json* v = member(object, std::string(name).c_str()); v && v->is_number()) g.*knob = v->get<double>();
  GradeCurve c{pointsFrom(member(object, "masterCurve")), pointsFrom(member(object, "redCurve")),
               pointsFrom(member(object, "greenCurve")), pointsFrom(member(object, "blueCurve"))};
  // The curve stays unset unless some channel gave points, so an object without curve keys doesn't
  // carry an empty curve.
  if (!(c.master.empty() && c.red.empty() && c.green.empty() && c.blue.empty())) g.curve = std::move(c);
  if (const Json* raw = member(object, "hueCurvesRaw"); raw && raw->is_object()) {
    HueCurves h{pointsFrom(member(*raw, "hueVsHue")), pointsFrom(member(*raw, "hueVsSat")),
                pointsFrom(member(*raw, "hueVsLum"))};
    if (!h.isNeutral()) g.hueCurves = std::move(h);
  }
  if (const Json* lut = member(object, "lut"); lut && lut->is_object()) {
    if (const Json* path = member(*lut, "path"); path && path->is_string()) g.lutPath = path->get<std::string>();
    if (const Json* strength = member(*lut, "strength"); strength && strength->is_number())
      g.lutIntensity = strength->get<double>();
  }
  return g;
}

// The scan for a "color." type avoids building a grade for clips that have none. Empty means
// either no colour effects or only neutral ones.
std::optional<Json> ToolExecutor::colorObject(const std::optional<std::vector<Effect>>& effects) {
  if (!effects) return std::nullopt;
  const bool graded =
      std::any_of(effects->begin(), effects->end(), [](const Effect& e) { return e.type.starts_with("color."); });
  if (!graded) return std::nullopt;
  return GradeState::fromEffects(effects).colorObject();
}

const std::set<std::string>& ToolExecutor::colorObjectAllowedKeys() {
  static const std::set<std::string> keys = [] {
    // The knob names come from the same table that drives reading and writing, so a knob added
    // there is accepted here as well. The extra names below have to be kept in step by hand with
    // those fromColorObject looks up.
    std::set<std::string> k;
    for (const auto& [name, knob] : kKnobs) k.emplace(name);
    for (const char* extra : {"masterCurve", "redCurve", "greenCurve", "blueCurve", "hueCurvesRaw", "lut"})
      k.emplace(extra);
    return k;
  }();
  return keys;
}

}  // namespace tremvalo
