/*
 * Keeps a set of four tone curves as JSON text inside a string parameter of one effect in a clip's
 * stack, and evaluates such curves. GradeCurve::read finds the text and decodes it; upsert encodes
 * the curves and stores or removes the effect. Both go through the helpers in the curves
 * namespace, which act on the first effect of the given type, so reading and writing meet the same
 * one.
 */
#include "core/models/GradeCurve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/platform/json/JsonWriter.h"

namespace tremvalo {
namespace {

// Compares the points exactly: a third point on the diagonal, or the same two in reverse order,
// does not count as identity though the curve evaluates alike.
bool isIdentityCurve(const std::vector<CurvePoint>& p) {
  return p.empty() || p == std::vector<CurvePoint>{{0, 0}, {1, 1}};
}

std::vector<Effect>::iterator firstOfType(std::vector<Effect>& effects, std::string_view type) {
  return std::find_if(effects.begin(), effects.end(),
                      [type](const Effect& e) { return e.type == type; });
}

Json pointsToJson(const std::vector<CurvePoint>& points) {
  Json list = Json::array();
  for (const auto& p : points) list.push_back(toJson(p));
  return list;
}

}  // namespace

Json toJson(const CurvePoint& p) {
  Json j = Json::object();
  j["x"] = p.x;
  j["y"] = p.y;
  return j;
}

json::Decoded<CurvePoint> decodeCurvePoint(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  CurvePoint p;
  if (auto x = r.read<double>("x", Field::required)) p.x = *x;
  if (auto y = r.read<double>("y", Field::required)) p.y = *y;
  return r.finish(std::move(p));
}

Json toJson(const GradeCurve& c) {
  Json j = Json::object();
  j["master"] = pointsToJson(c.master);
  j["red"] = pointsToJson(c.red);
  j["green"] = pointsToJson(c.green);
  j["blue"] = pointsToJson(c.blue);
  return j;
}

// All four keys are required; toJson writes a curve without points as an empty list, so its output
// has them all.
json::Decoded<GradeCurve> decodeGradeCurve(const Json& j) {
  using json::Field;
  json::ObjectReader r(j);
  GradeCurve c;
  if (auto v = r.list("master", &decodeCurvePoint, Field::required)) c.master = std::move(*v);
  if (auto v = r.list("red", &decodeCurvePoint, Field::required)) c.red = std::move(*v);
  if (auto v = r.list("green", &decodeCurvePoint, Field::required)) c.green = std::move(*v);
  if (auto v = r.list("blue", &decodeCurvePoint, Field::required)) c.blue = std::move(*v);
  return r.finish(std::move(c));
}

std::optional<GradeCurve> GradeCurve::fromJson(std::string_view text) {
  return json::decodeText(text, &decodeGradeCurve);
}

// Piecewise linear, flat beyond the end points; no points means the straight line from 0,0 to 1,1.
// With (0,0), (0.5,0.8), (1,1) and x = 0.25, t is 0.5 and the result 0.4.
double GradeCurve::eval(const std::vector<CurvePoint>& points, double x) {
  if (std::isnan(x)) return x;
  const auto p = curves::sortedByX(points.empty() ? std::vector<CurvePoint>{{0, 0}, {1, 1}} : points);
  if (x <= p.front().x) return p.front().y;
  if (x >= p.back().x) return p.back().y;
  for (size_t i = 1; i < p.size(); ++i) {
    // Stops at the first point not left of x. Where two points share an x, that x gives the first
    // one's y and anything just above starts from the last one's, which makes a step.
    if (x > p[i].x) continue;
    const CurvePoint& a = p[i - 1];
    const CurvePoint& b = p[i];
    const double d = b.x - a.x;
    const double t = d == 0 ? 0 : (x - a.x) / d;
    return a.y + (b.y - a.y) * t;
  }
  // Reached only when there is a single point and its x is NaN: both end tests fail and the loop
  // has nothing to visit.
  return p.back().y;
}

bool GradeCurve::isIdentity() const {
  return isIdentityCurve(master) && isIdentityCurve(red) && isIdentityCurve(green) &&
         isIdentityCurve(blue);
}

// No effect, no text and text that does not decode all give a default GradeCurve, so a caller
// cannot tell them apart.
GradeCurve GradeCurve::read(const std::vector<Effect>& effects) {
  const auto text = curves::firstEffectText(effects, kEffectType, kParamKey);
  if (!text) return {};
  return fromJson(*text).value_or(GradeCurve{});
}

void GradeCurve::upsert(std::vector<Effect>& effects) const {
  // An identity record, or one that cannot be written (a non-finite
  // coordinate), leaves no effect, as for the hue curves.
  if (!isIdentity()) {
    if (auto text = json::write(toJson(*this))) {
      curves::storeEffectText(effects, kEffectType, kParamKey, std::move(*text));
      return;
    }
  }
  curves::removeFirstEffect(effects, kEffectType);
}

namespace curves {

// NaN counts as larger than every number, which keeps the ordering consistent as std::stable_sort
// requires; a bare a.x < b.x would not. So 0.7, NaN, 0.2 becomes 0.2, 0.7, NaN, and points with
// equal x keep their order.
std::vector<CurvePoint> sortedByX(std::vector<CurvePoint> points) {
  std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) {
    if (std::isnan(a.x)) return false;
    return std::isnan(b.x) || a.x < b.x;
  });
  return points;
}

std::optional<std::string> firstEffectText(const std::vector<Effect>& effects,
                                           std::string_view type, std::string_view key) {
  for (const auto& e : effects) {
    if (e.type != type) continue;
    auto p = e.params.find(std::string(key));
    // The first effect of the type decides, even without the key; later ones are not searched.
    if (p == e.params.end()) return std::nullopt;
    return p->second.string;
  }
  return std::nullopt;
}

void storeEffectText(std::vector<Effect>& effects, std::string_view type, std::string_view key,
                     std::string text) {
  EffectParam param;
  param.string = std::move(text);
  auto it = firstOfType(effects, type);
  if (it != effects.end()) {
    // Replaces the whole parameter, dropping any value or track it had; the effect's id, switch
    // and other parameters stay.
    it->params[std::string(key)] = std::move(param);
    return;
  }
  Effect e;
  e.type = std::string(type);
  e.params.emplace(std::string(key), std::move(param));
  // The index is at most effects.size(), so the iterator built from it is valid for insert.
  const size_t at = EffectRegistry::insertIndex(effects, type);
  effects.insert(effects.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
}

void removeFirstEffect(std::vector<Effect>& effects, std::string_view type) {
  auto it = firstOfType(effects, type);
  if (it != effects.end()) effects.erase(it);
}

}  // namespace curves

}  // namespace tremvalo
