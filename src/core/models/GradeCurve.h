#pragma once
// RGB curves of a colour grade, stored as JSON text in the "curve"
// parameter of the clip's first "color.curves" effect.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/Effect.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct CurvePoint {
  double x = 0;
  double y = 0;
  bool operator==(const CurvePoint&) const = default;
};

Json toJson(const CurvePoint& p);
// Both keys required.
json::Decoded<CurvePoint> decodeCurvePoint(const Json& j);

// Straight lines between control points; an empty list is the identity.
struct GradeCurve {
  std::vector<CurvePoint> master;  // red, green and blue alike
  std::vector<CurvePoint> red;
  std::vector<CurvePoint> green;
  std::vector<CurvePoint> blue;

  bool operator==(const GradeCurve&) const = default;

  static constexpr std::string_view kEffectType = "color.curves";
  static constexpr std::string_view kParamKey = "curve";

  // None unless the text is JSON holding all four lists.
  static std::optional<GradeCurve> fromJson(std::string_view text);
  // The output level at `x`, not clamped; NaN comes back unchanged.
  static double eval(const std::vector<CurvePoint>& points, double x);

  // Every list empty or exactly (0, 0), (1, 1).
  bool isIdentity() const;

  // The curves of the first "color.curves" effect, or the empty record.
  static GradeCurve read(const std::vector<Effect>& effects);
  // Stores the record in the first "color.curves" effect (inserting one in
  // catalogue order), or removes that effect for an identity record.
  void upsert(std::vector<Effect>& effects) const;
};

Json toJson(const GradeCurve& c);
// Strict: all four lists required.
json::Decoded<GradeCurve> decodeGradeCurve(const Json& j);

// What the RGB and hue curves share: their points and their place in the
// effect stack.
namespace curves {

// Ordered by x, keeping the stored order of equal x (NaN last).
std::vector<CurvePoint> sortedByX(std::vector<CurvePoint> points);

// The text of parameter `key` of the first effect of `type`; later effects
// of that type are never looked at.
std::optional<std::string> firstEffectText(const std::vector<Effect>& effects,
                                           std::string_view type, std::string_view key);
// Gives the first effect of `type` a parameter `key` holding only `text`
// (its other parameters, id and switch kept), or inserts a new enabled
// effect of that type in catalogue order.
void storeEffectText(std::vector<Effect>& effects, std::string_view type, std::string_view key,
                     std::string text);
void removeFirstEffect(std::vector<Effect>& effects, std::string_view type);

}  // namespace curves

}  // namespace tremvalo
