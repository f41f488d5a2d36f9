#pragma once
// Hue curves of a colour grade: hue (0...1, wrapping) on x, adjustment on y
// with 0.5 meaning no change. Stored as JSON text in the "curves" parameter
// of the clip's first "color.hueCurves" effect.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/Effect.h"
#include "core/models/GradeCurve.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

struct HueCurves {
  enum class Channel { hue, sat, lum };

  std::vector<CurvePoint> hueVsHue;
  std::vector<CurvePoint> hueVsSat;
  std::vector<CurvePoint> hueVsLum;

  bool operator==(const HueCurves&) const = default;

  static constexpr std::string_view kEffectType = "color.hueCurves";
  static constexpr std::string_view kParamKey = "curves";

  // Six neutral points at x = 0, 1/6, ... 5/6: what an empty list means.
  static const std::vector<CurvePoint>& defaultPoints();

  // None unless the text is JSON holding all three lists.
  static std::optional<HueCurves> fromJson(std::string_view text);
  // The adjustment at hue `x`, period 1, not clamped.
  static double eval(const std::vector<CurvePoint>& points, double x);

  // Every y within 0.0001 of 0.5 (empty lists included).
  bool isNeutral() const;
  // The list a channel's editor shows.
  const std::vector<CurvePoint>& points(Channel c) const;
  std::vector<CurvePoint>& points(Channel c);

  // The curves of the first "color.hueCurves" effect, or the empty record.
  static HueCurves read(const std::vector<Effect>& effects);
  // Stores the record in the first "color.hueCurves" effect (inserting one
  // in catalogue order), or removes that effect for a neutral record or one
  // that cannot be written.
  void upsert(std::vector<Effect>& effects) const;
};

inline constexpr std::array<HueCurves::Channel, 3> kAllHueCurveChannels = {
    HueCurves::Channel::hue, HueCurves::Channel::sat, HueCurves::Channel::lum};

// "Hue", "Sat", "Luma".
std::string_view toString(HueCurves::Channel c);
std::optional<HueCurves::Channel> hueCurveChannelFromString(std::string_view s);
// The record key of a channel's list ("hueVsHue").
std::string_view curveKey(HueCurves::Channel c);

Json toJson(const HueCurves& c);
// Strict: all three lists required.
json::Decoded<HueCurves> decodeHueCurves(const Json& j);

}  // namespace tremvalo
