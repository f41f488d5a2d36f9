// Colour grades between a clip's "color.*" effects, the knobs of the
// colour tools and the colour grade object that get_timeline shows.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string_view>
#include <utility>

#include "core/platform/json/JsonWriter.h"
#include "engine/compositing/kernels/LUTLoader.h"
#include "services/agent/tools/GradeState.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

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
  // The suffix covers shadowsAmount, midsAmount and highsAmount. The hue knobs get no neutral
  // value here, since 0 degrees is a real hue; colorObject drops them by looking at their amount
  // instead.
  if (knob == "shadowsLum" || knob.ends_with("Amount")) return 0.0;
  if (knob == "midsGamma" || knob == "highsGain") return 1.0;
  return std::nullopt;
}

// One wheel zone: its hue and amount knobs, its brightness knob and
// neutral value, and the three parameters of "color.wheels".
struct Zone {
  // Pointers to members let one loop over kZones read and write the three zones, so fromEffects
  // and buildStack can't disagree on which knob belongs to which parameter.
  Knob hue, amount, level;
  double neutralLevel;
  const char *x, *y, *m;
};
constexpr Zone kZones[] = {
    {&GradeState::shadowsHue, &GradeState::shadowsAmount, &GradeState::shadowsLum, 0, "lift_x", "lift_y", "lift_m"},
    {&GradeState::midsHue, &GradeState::midsAmount, &GradeState::midsGamma, 1, "gamma_x", "gamma_y", "gamma_m"},
    {&GradeState::highsHue, &GradeState::highsAmount, &GradeState::highsGain, 1, "gain_x", "gain_y", "gain_m"},
};

// Three decimals, halves away from zero; never a negative zero.
double round3(double v) {
  // For example 0.0625 becomes 62.5, rounds to 63 and gives 0.063. A value such as -0.0004 rounds
  // to -0.0, which compares equal to 0 and is returned as plain 0.0.
  const double r = std::round(v * 1000.0) / 1000.0;
  return r == 0 ? 0.0 : r;
}

// A missing parameter stays distinct from a stored zero, so fromEffects can leave the knob unset.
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

// Rounds on the way into the effect, so the slider values that buildStack writes through here
// carry at most three decimals.
Effect numbers(std::string type, std::initializer_list<std::pair<const char*, double>> values) {
  std::map<std::string, double> rounded;
  for (const auto& [key, v] : values) rounded[key] = round3(v);
  return Effect::make(std::move(type), rounded);
}

// For effects whose parameter is a text. The params entry is created by the subscript, and the
// other fields of the effect keep their defaults.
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
  // The whole list is checked before a point is taken, so one stray entry empties the result: [[0,
  // 0], 5] gives none, while [[0, 0], [1]] still gives the point (0, 0).
  for (const Json& p : *value)
    if (!p.is_array()) return {};
  for (const Json& p : *value)
    if (p.size() >= 2 && p[0].is_number() && p[1].is_number())
      out.push_back({p[0].get<double>(), p[1].get<double>()});
  return out;
}

// The pointer refers into the object passed in, so it must not outlive that object or be kept
// across a change to it.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Reads the stack back into knobs, the reverse of buildStack. Effects are taken in order and a
// later one of the same type wins, even where it lacks a parameter and so clears the knob. The
// enabled flag is not looked at: a disabled effect still supplies its values, and applyColor
// carries the flag separately. Types not named here are skipped.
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
      // An effect without its text clears the curve instead of keeping one from an earlier effect.
      g.curve = t ? GradeCurve::fromJson(*t) : std::nullopt;
    } else if (type == HueCurves::kEffectType) {
      const std::optional<std::string> t = text(e, "curves");
      g.hueCurves = t ? HueCurves::fromJson(*t) : std::nullopt;
    } else if (type == "color.lut") {
      g.lutPath = text(e, "path");
      g.lutIntensity = number(e, "intensity");
    } else if (type == "color.wheels") {
      // A wheel zone is stored as a point: the distance from the centre is the amount and the
      // angle is the hue. With x = 0 and y = -0.2 the amount is 0.2 and atan2 gives -90 degrees,
      // which becomes a hue of 270.
      for (const Zone& z : kZones) {
        const double x = number(e, z.x).value_or(0), y = number(e, z.y).value_or(0);
        const double a = std::hypot(x, y);
        // At the centre the angle means nothing, so hue and amount are both unset rather than
        // reported as hue 0.
        if (a > 1e-6) {
          double hue = std::atan2(y, x) * 180.0 / std::numbers::pi;
          if (hue < 0) hue += 360.0;
          g.*z.hue = hue;
          g.*z.amount = a;
        } else {
          g.*z.hue = std::nullopt;
          g.*z.amount = std::nullopt;
        }
        // Read whatever the amount is, so a zone changed in brightness alone is kept.
        g.*z.level = number(e, z.m);
      }
    }
  }
  return g;
}

// Writes the set knobs as effects in one fixed order, whatever order they were read in. An unset
// knob adds nothing by itself, but a plain slider that is set to 0 still gets its effect. The
// result holds only grade effects; the caller adds the clip's other ones.
std::vector<Effect> GradeState::buildStack() const {
  std::vector<Effect> out;
  if (exposure) out.push_back(numbers("color.exposure", {{"ev", *exposure}}));
  if (contrast) out.push_back(numbers("color.contrast", {{"amount", *contrast}}));
  // The two knobs share one effect, so an unset partner is written as neutral. Read back by
  // fromEffects, that partner is then set to 0 and no longer unset.
  if (highlights || shadows)
    out.push_back(numbers("color.highlightsShadows",
                          {{"highlights", highlights.value_or(0)}, {"shadows", shadows.value_or(0)}}));
  if (blacks || whites)
    out.push_back(numbers("color.blacksWhites", {{"blacks", blacks.value_or(0)}, {"whites", whites.value_or(0)}}));
  // The neutral temperature is 6500, not 0, so setting only the tint must fill in that number.
  if (temperature || tint)
    out.push_back(numbers("color.temperature", {{"temperature", temperature.value_or(6500)}, {"tint", tint.value_or(0)}}));
  if (vibrance) out.push_back(numbers("color.vibrance", {{"amount", *vibrance}}));
  if (saturation) out.push_back(numbers("color.saturation", {{"amount", *saturation}}));
  bool anyWheel = false;
  // One set knob in one zone is enough to write the effect, and then all nine parameters are
  // written, the untouched zones at neutral.
  for (const Zone& z : kZones) anyWheel = anyWheel || (this->*z.hue) || (this->*z.amount) || (this->*z.level);
  if (anyWheel) {
    std::map<std::string, double> params;
    for (const Zone& z : kZones) {
      // Turns hue and amount back into a point: hue 90 with amount 0.2 gives x = 0 and y = 0.2. An
      // amount without a hue points along hue 0. A hue without an amount gives the centre, so that
      // hue is gone at the next read.
      const double h = (this->*z.hue).value_or(0) * std::numbers::pi / 180.0;
      const double a = (this->*z.amount).value_or(0);
      params[z.x] = round3(a * std::cos(h));
      params[z.y] = round3(a * std::sin(h));
      params[z.m] = round3((this->*z.level).value_or(z.neutralLevel));
    }
    out.push_back(Effect::make("color.wheels", params));
  }
  // An identity curve adds no effect, so a clip whose curves were all cleared ends up without a
  // curve effect. A curve that can't be written as text is left out too.
  if (curve && !curve->isIdentity())
    if (auto t = json::write(toJson(*curve))) out.push_back(withText(std::string(GradeCurve::kEffectType), "curve", *t));
  if (hueCurves && !hueCurves->isNeutral())
    if (auto t = json::write(toJson(*hueCurves)))
      out.push_back(withText(std::string(HueCurves::kEffectType), "curves", *t));
  // The intensity is stored only along with a path; by itself it produces no effect. Unset means
  // full strength.
  if (lutPath) {
    Effect lut = withText("color.lut", "path", *lutPath);
    lut.params["intensity"].value = round3(lutIntensity.value_or(1));
    out.push_back(std::move(lut));
  }
  return out;
}

// Turns the grade into the object that fromColorObject can read again, with unset and neutral
// parts left out to keep it short. Gives none when nothing remains.
std::optional<Json> GradeState::colorObject() const {
  Json o = Json::object();
  for (const auto& [name, knob] : kKnobs) {
    const std::optional<double> v = this->*knob;
    if (!v) continue;
    // An exact comparison is enough for the wheel values buildStack writes, since rounding puts a
    // nearly neutral one exactly on 0 or 1. A knob without a neutral value, such as an exposure of
    // 0, stays listed.
    if (const std::optional<double> neutral = objectDefault(name); neutral && *v == *neutral) continue;
    o[std::string(name)] = *v;
  }
  // A hue is never shown without its amount.
  for (const char* zone : {"shadows", "mids", "highs"})
    if (!o.contains(std::string(zone) + "Amount")) o.erase(std::string(zone) + "Hue");
  if (curve) {
    const std::pair<const char*, const std::vector<CurvePoint>*> channels[] = {
        {"masterCurve", &curve->master}, {"redCurve", &curve->red}, {"greenCurve", &curve->green},
        {"blueCurve", &curve->blue}};
    // A channel without points is skipped, and fromColorObject reads the missing key back as an
    // empty channel.
    for (const auto& [key, points] : channels)
      if (!points->empty()) o[key] = pointsJson(*points);
  }
  if (hueCurves) {
    Json raw = Json::object();
    // These are the compiled points, not the targets that apply_color accepts: the effect keeps no
    // targets, so they can't be shown.
    for (HueCurves::Channel c : kAllHueCurveChannels)
      if (!hueCurves->points(c).empty()) raw[std::string(curveKey(c))] = pointsJson(hueCurves->points(c));
    if (!raw.empty()) o["hueCurvesRaw"] = std::move(raw);
  }
  if (lutPath) o["lut"] = Json{{"path", *lutPath}, {"strength", lutIntensity.value_or(1)}};
  if (o.empty()) return std::nullopt;
  return o;
}

// Reads leniently: a key of the wrong type is skipped and its knob stays unset, without an error.
// Unknown names are not noticed here; applyColor checks them before it calls this.
GradeState GradeState::fromColorObject(const Json& object) {
  GradeState g;
  if (!object.is_object()) return g;
  for (const auto& [name, knob] : kKnobs)
    if (const Json* v = member(object, std::string(name).c_str()); v && v->is_number()) g.*knob = v->get<double>();
  GradeCurve c{pointsFrom(member(object, "masterCurve")), pointsFrom(member(object, "redCurve")),
               pointsFrom(member(object, "greenCurve")), pointsFrom(member(object, "blueCurve"))};
  // Without points in at least one channel the curve stays unset, so that a grade without curves
  // doesn't look as if it had one.
  if (!(c.master.empty() && c.red.empty() && c.green.empty() && c.blue.empty())) g.curve = std::move(c);
  if (const Json* raw = member(object, "hueCurvesRaw"); raw && raw->is_object()) {
    HueCurves h{pointsFrom(member(*raw, "hueVsHue")), pointsFrom(member(*raw, "hueVsSat")),
                pointsFrom(member(*raw, "hueVsLum"))};
    if (!h.isNeutral()) g.hueCurves = std::move(h);
  }
  if (const Json* lut = member(object, "lut"); lut && lut->is_object()) {
    // Path and strength are taken independently. A strength without a path is held in the state,
    // but buildStack writes nothing for it.
    if (const Json* path = member(*lut, "path"); path && path->is_string()) g.lutPath = path->get<std::string>();
    if (const Json* strength = member(*lut, "strength"); strength && strength->is_number())
      g.lutIntensity = strength->get<double>();
  }
  return g;
}

// Gives none in three cases: the clip has no effect list, none of its effects is a colour effect,
// or colorObject finds nothing to show.
std::optional<Json> ToolExecutor::colorObject(const std::optional<std::vector<Effect>>& effects) {
  if (!effects) return std::nullopt;
  const bool graded =
      std::any_of(effects->begin(), effects->end(), [](const Effect& e) { return e.type.starts_with("color."); });
  if (!graded) return std::nullopt;
  return GradeState::fromEffects(effects).colorObject();
}

const std::set<std::string>& ToolExecutor::colorObjectAllowedKeys() {
  // Built once, on the first call. The knob names come from kKnobs, so a new knob is accepted in a
  // pasted grade without a change here. The extra names are typed by hand and must match the keys
  // that colorObject writes and fromColorObject reads.
  static const std::set<std::string> keys = [] {
    std::set<std::string> k;
    for (const auto& [name, knob] : kKnobs) k.emplace(name);
    for (const char* extra : {"masterCurve", "redCurve", "greenCurve", "blueCurve", "hueCurvesRaw", "lut"})
      k.emplace(extra);
    return k;
  }();
  return keys;
}

// ---- Hue targets ----

namespace {

// Measured on a hue circle of length 1, so 0.06 is 21.6 degrees to either side.
constexpr double kBumpHalfWidth = 0.06;
constexpr double kNeutralEpsilon = 1e-6;

// A position onto [0, 1): the signed fractional part, plus 1 when negative.
double wrapped(double p) {
  // For example a hue of -30 degrees is about -0.083 and becomes 0.917, the same place as 330
  // degrees.
  const double f = p - std::trunc(p);
  return f < 0 ? f + 1 : f;
}

// Adds a peak at c and a neutral point of 0.5 on either side, which keeps the change near the
// target hue. The feet wrap round the circle: a peak at 0.02 has them at 0.96 and 0.08. The points
// are left unsorted for finalized to order.
void bump(std::vector<CurvePoint>& raw, double c, double y) {
  raw.push_back({c, y});
  raw.push_back({wrapped(c - kBumpHalfWidth), 0.5});
  raw.push_back({wrapped(c + kBumpHalfWidth), 0.5});
}

std::vector<CurvePoint> finalized(std::vector<CurvePoint> raw) {
  if (raw.empty()) return raw;
  // Weakest first, measured from the neutral 0.5, because the map below keeps the last point
  // written at an x. With peaks at 0.5 and 0.56, the left foot of the second lands on the first
  // peak and must not flatten it. The sort is stable, so between equally strong points the later
  // target wins.
  std::stable_sort(raw.begin(), raw.end(), [](const CurvePoint& a, const CurvePoint& b) {
    return std::abs(a.y - 0.5) < std::abs(b.y - 0.5);
  });
  std::map<double, CurvePoint> filed;  // by rounded x: later (stronger) points replace earlier ones
  for (const CurvePoint& p : raw) filed[round3(p.x)] = {round3(p.x), round3(p.y)};
  std::vector<CurvePoint> out;
  // The map iterates by key, so the points come out by rising x with no x twice.
  for (const auto& [x, p] : filed) out.push_back(p);
  return out;
}

}  // namespace

// Adds a bump to the hue, saturation and luminance curves for each change a target asks for. In
// all three, 0.5 means no change and the values stay within 0 to 1. A change within
// kNeutralEpsilon of neutral adds no points, so a target may leave the curves untouched.
HueCurves GradeState::compileHueCurves(const std::vector<HueTarget>& targets) {
  std::vector<CurvePoint> hue, sat, lum;
  for (const HueTarget& t : targets) {
    const double c = wrapped(t.targetHue / 360.0);
    // Shifts from -30 to 30 degrees map onto 0 to 1 and larger ones are held at the ends: 15 gives
    // 0.75, and -45 gives 0.
    if (t.hueShift && std::abs(*t.hueShift) > kNeutralEpsilon)
      bump(hue, c, *t.hueShift >= 30 ? 1.0 : 0.5 + std::max(*t.hueShift, -30.0) / 60.0);
    // The scale is neutral at 1 and runs from 0 to 2: 1.5 gives 0.75, and 0 or less gives 0.
    if (t.satScale && std::abs(*t.satScale - 1) > kNeutralEpsilon)
      bump(sat, c, *t.satScale >= 2 ? 1.0 : 0.5 + (std::max(*t.satScale, 0.0) - 1) * 0.5);
    // Limited to -0.5 to 0.5 and moved up by a half: 0.2 gives 0.7.
    if (t.lumShift && std::abs(*t.lumShift) > kNeutralEpsilon)
      bump(lum, c, *t.lumShift >= 0.5 ? 1.0 : std::max(*t.lumShift, -0.5) + 0.5);
  }
  return {finalized(std::move(hue)), finalized(std::move(sat)), finalized(std::move(lum))};
}

// ---- apply_color ----

namespace {

const ArgType& applyColorInputType() {
  // The nested types are static because the outer types hold pointers to them, which must stay
  // valid for as long as the returned reference is used.
  static const ArgType hueTarget{"HueTargetInput",
                                 {{"targetHue", ArgKind::number, true},
                                  {"hueShift", ArgKind::number},
                                  {"satScale", ArgKind::number},
                                  {"lumShift", ArgKind::number}}};
  static const ArgType hueCurves{"HueCurvesInput", {{"targets", ArgKind::array, false, &hueTarget, ArgKind::object}}};
  static const ArgType lut{"LutInput", {{"path", ArgKind::string}, {"strength", ArgKind::number}}};
  static const ArgType type = [] {
    ArgType t{"ApplyColorInput",
              {{"clipIds", ArgKind::array, true, nullptr, ArgKind::string}, {"reset", ArgKind::boolean}}};
    // Taken from kKnobs, so the accepted arguments and the knobs that merge writes can't drift
    // apart.
    for (const auto& [name, knob] : kKnobs) t.fields.push_back({std::string(name), ArgKind::number});
    for (const char* curve : {"masterCurve", "redCurve", "greenCurve", "blueCurve"})
      t.fields.push_back({curve, ArgKind::array, false, nullptr, ArgKind::array, ArgKind::number});
    t.fields.push_back({"hueCurves", ArgKind::object, false, &hueCurves});
    t.fields.push_back({"lut", ArgKind::object, false, &lut});
    return t;
  }();
  return type;
}

// The order matters: merge pairs these names by index with the master, red, green and blue
// channels.
constexpr const char* kCurveArgs[] = {"masterCurve", "redCurve", "greenCurve", "blueCurve"};

// An explicit null counts as not given.
bool present(const Json& args, const char* key) { return args.contains(key) && !args.at(key).is_null(); }

// Expects arguments that decodeToolArgs has already accepted, since at() and get() throw on a
// wrong shape. A shift or scale that was not given stays unset, which compileHueCurves takes as no
// change.
std::vector<GradeState::HueTarget> hueTargets(const Json& args) {
  std::vector<GradeState::HueTarget> out;
  if (!present(args, "hueCurves") || !present(args.at("hueCurves"), "targets")) return out;
  for (const Json& t : args.at("hueCurves").at("targets")) {
    GradeState::HueTarget target{t.at("targetHue").get<double>(), {}, {}, {}};
    if (present(t, "hueShift")) target.hueShift = t.at("hueShift").get<double>();
    if (present(t, "satScale")) target.satScale = t.at("satScale").get<double>();
    if (present(t, "lumShift")) target.lumShift = t.at("lumShift").get<double>();
    out.push_back(target);
  }
  return out;
}

bool hasAnyParam(const Json& args) {
  for (const auto& [name, knob] : kKnobs)
    if (present(args, std::string(name).c_str())) return true;
  // An empty curve list counts as a parameter, because it is how a caller clears a channel. An
  // empty target list does not, as it would change nothing.
  for (const char* curve : kCurveArgs)
    if (present(args, curve)) return true;
  return !hueTargets(args).empty() || present(args, "lut");
}

// [[x, y, ...], ...] as points of three decimals; shorter lists skipped.
std::vector<CurvePoint> curvePoints(const Json& list) {
  std::vector<CurvePoint> out;
  for (const Json& p : list)
    if (p.size() >= 2) out.push_back({round3(p[0].get<double>()), round3(p[1].get<double>())});
  return out;
}

// For example -0.5 gives 0, 1.7 gives 1 and 0.12345 gives 0.123.
double clampedStrength(double s) { return s < 0 ? 0.0 : round3(std::min(s, 1.0)); }

std::optional<double> lutStrength(const Json& args) {
  if (!present(args, "lut") || !present(args.at("lut"), "strength")) return std::nullopt;
  return args.at("lut").at("strength").get<double>();
}

// Lays the arguments over the grade in g and leaves alone what was not passed. The LUT path comes
// in already stored, because copying a file can fail and this runs in the middle of an edit.
void merge(GradeState& g, const Json& args, const std::optional<std::string>& storedLut) {
  for (const auto& [name, knob] : kKnobs)
    if (const std::string key(name); present(args, key.c_str())) g.*knob = args.at(key).get<double>();
  if (std::any_of(std::begin(kCurveArgs), std::end(kCurveArgs), [&](const char* k) { return present(args, k); })) {
    // Starts from the curve the clip has, so passing redCurve alone keeps the other three
    // channels. An empty list empties its channel.
    GradeCurve c = g.curve.value_or(GradeCurve{{}, {}, {}, {}});
    std::vector<CurvePoint>* channels[] = {&c.master, &c.red, &c.green, &c.blue};
    for (size_t i = 0; i < 4; ++i)
      if (present(args, kCurveArgs[i])) *channels[i] = curvePoints(args.at(kCurveArgs[i]));
    g.curve = std::move(c);
  }
  // New targets replace the old hue curves completely and are not added to them. Without targets
  // the old ones stay.
  if (auto targets = hueTargets(args); !targets.empty()) g.hueCurves = GradeState::compileHueCurves(targets);
  const auto strength = lutStrength(args);
  // A new LUT without a strength starts at full strength and does not inherit that of the one it
  // replaces. A strength alone adjusts the LUT already there.
  if (storedLut) {
    g.lutPath = storedLut;
    g.lutIntensity = strength ? clampedStrength(*strength) : 1.0;
  } else if (strength) {
    g.lutIntensity = clampedStrength(*strength);
  }
}

// Returns the path of the stored file, which is the one the effect refers to. A failed copy ends
// the tool call with the loader's own words.
std::string storeLUT(const std::string& path, const EditorViewModel& editor) {
  auto stored = LUTLoader::store(path, editor.projectId());
  if (!stored) throw ToolError{stored.error().description()};
  return *stored;
}

bool isColor(const Effect& e) { return e.type.starts_with("color."); }

}  // namespace

// Works in three stages: check the arguments and clips, store the LUT file, then rewrite the
// effects of all the clips in one undo group. A pasted grade replaces what the clip had, while
// individual knobs are merged into it. Keep anything that can throw for bad input ahead of the
// edit.
ToolResult ToolExecutor::applyColor(EditorViewModel& editor, const Json& rawArgs) {
  Json args = rawArgs.is_object() ? rawArgs : Json::object();
  std::optional<Json> paste;
  // The pasted grade is taken out before decoding because applyColorInputType has no field for it;
  // its keys are checked separately below.
  if (auto it = args.find("color"); it != args.end()) {
    if (it->is_object()) paste = *it;
    args.erase("color");
  }
  decodeToolArgs(args, applyColorInputType(), "apply_color");
  std::vector<std::string> clipIds;
  for (const Json& id : args.at("clipIds")) clipIds.push_back(id.get<std::string>());
  if (clipIds.empty()) throw ToolError{"clipIds is empty."};
  const bool reset = present(args, "reset") && args.at("reset").get<bool>();
  if (paste) {
    // A paste states the whole grade, so a knob beside it would leave open which of the two
    // applies.
    if (hasAnyParam(args) || reset)
      throw ToolError{"'color' pastes a complete grade — don't combine it with individual knobs or reset."};
    validateUnknownKeys(*paste, colorObjectAllowedKeys(), "apply_color.color");
  } else if (!hasAnyParam(args) && !reset) {
    throw ToolError{"No grade parameters provided."};
  }
  // All clips are checked before one is touched, so a single bad id leaves the whole list
  // unchanged.
  for (const std::string& id : clipIds) {
    const std::optional<Clip> found = editor.clipFor(id);
    if (!found) throw ToolError{"Clip not found: " + id};
    const Clip& clip = *found;
    if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::image)
      throw ToolError{"Clip " + id + " is a " + std::string(toString(clip.mediaType)) +
                      " clip; apply_color needs a video or image clip."};
  }

  // Stored only once every clip has passed: nothing fails after the copy.
  std::optional<std::string> storedLut;
  // An empty path counts as no path: no file is stored, and a strength beside it then applies to
  // the LUT the clip has.
  if (present(args, "lut") && present(args.at("lut"), "path"))
    if (const std::string path = args.at("lut").at("path").get<std::string>(); !path.empty())
      storedLut = storeLUT(path, editor);
  std::optional<std::vector<Effect>> pasteStack;
  if (paste) {
    GradeState g = GradeState::fromColorObject(*paste);
    if (g.lutPath && !g.lutPath->empty()) g.lutPath = storeLUT(*g.lutPath, editor);
    if (g.lutIntensity) g.lutIntensity = std::clamp(*g.lutIntensity, 0.0, 1.0);
    // Built once and copied to each clip, so the LUT is stored a single time however many clips
    // are pasted to.
    pasteStack = g.buildStack();
  }

  // Taken before the edit, so that mutationResult has the earlier state to work from.
  const TimelineSnapshot snapshot = timelineSnapshot(editor);
  const std::string actionName =
      clipIds.size() == 1 ? "Color Grade (Agent)" : "Color Grade ×" + std::to_string(clipIds.size()) + " (Agent)";
  // The set drops repeated ids before they reach mutateClips.
  const std::set<std::string> ids(clipIds.begin(), clipIds.end());
  tools::withUndoGroup(editor, actionName, [&] {
    editor.mutateClips(ids, actionName, [&](Clip& clip) {
      std::vector<Effect> kept;
      const std::vector<Effect> old = clip.effects.value_or(std::vector<Effect>{});
      // Effects that are not colour effects keep their order and come first; the rebuilt grade
      // always follows them.
      for (const Effect& e : old)
        if (!isColor(e)) kept.push_back(e);
      std::vector<Effect> stack;
      if (pasteStack) {
        stack = *pasteStack;
      } else {
        // With reset the state starts blank, so only the arguments of this call make up the new
        // grade. Reset alone therefore removes the grade.
        GradeState g;
        // buildStack makes new effects and knows nothing of the old flags, so the types that were
        // switched off are remembered here and switched off again below. Adjusting a knob thus
        // doesn't turn on an effect the user had disabled.
        std::set<std::string> disabled;
        if (!reset) {
          g = GradeState::fromEffects(old);
          for (const Effect& e : old)
            if (isColor(e) && !e.enabled) disabled.insert(e.type);
        }
        merge(g, args, storedLut);
        stack = g.buildStack();
        for (Effect& e : stack)
          if (disabled.count(e.type)) e.enabled = false;
      }
      kept.insert(kept.end(), std::make_move_iterator(stack.begin()), std::make_move_iterator(stack.end()));
      // A clip left without effects gets no list at all instead of an empty one.
      if (kept.empty()) clip.effects.reset();
      else clip.effects = std::move(kept);
    });
  });
  return mutationResult(editor, snapshot, clipIds);
}

}  // namespace tremvalo
