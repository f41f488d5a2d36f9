#pragma once
// One entry of a clip's ordered effect stack: an effect id of the catalogue
// (or an audio setting such as "audio.denoise"), an on/off switch and named
// parameters. The list order is the processing order.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/Keyframe.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

// Any combination of the three may be present. A track with keyframes wins
// over `value`, and `value` over the catalogue default; a track without
// keyframes counts as absent.
struct EffectParam {
  std::optional<double> value;
  std::optional<std::string> string;  // a file path or a curve record's JSON text
  std::optional<KeyframeTrack<double>> track;  // frames from the clip's first frame
  bool operator==(const EffectParam&) const = default;
};

struct Effect {
  std::string id = uuid::make();
  std::string type;  // effect id, e.g. "color.curves"
  bool enabled = true;
  std::map<std::string, EffectParam> params;

  bool operator==(const Effect&) const = default;

  // A fresh enabled effect with one value-only parameter per entry.
  static Effect make(std::string type, const std::map<std::string, double>& values);
};

// Only the present fields; nothing set gives {}.
Json toJson(const EffectParam& p);
// Strict within the parameter: a present key of the wrong type fails it.
json::Decoded<EffectParam> decodeEffectParam(const Json& j);

// Always "id", "type", "enabled" and "params".
Json toJson(const Effect& e);
// Fails only without a text "type"; a bad id or flag takes its default and
// one bad parameter empties the whole parameter map.
json::Decoded<Effect> decodeEffect(const Json& j);

namespace EffectRegistry {

// The visual catalogue in its order; stacks built by the editors follow it.
inline constexpr std::array<std::string_view, 20> kVisualEffectOrder = {
    "color.exposure",   "color.contrast",    "color.highlightsShadows", "color.blacksWhites",
    "color.temperature", "color.vibrance",   "color.saturation",        "color.wheels",
    "color.curves",     "color.hueCurves",   "color.lut",               "detail.clarity",
    "key.chroma",       "blur.gaussian",     "blur.sharpen",            "blur.noiseReduction",
    "blur.motion",      "stylize.grain",     "stylize.vignette",        "stylize.glow"};

// Where a new effect of `effectId` goes: before the first effect that comes
// later in the catalogue order, or that is outside it while `effectId` is
// inside; else at the end. An id outside the order is always appended.
size_t insertIndex(const std::vector<Effect>& effects, std::string_view effectId);

}  // namespace EffectRegistry

}  // namespace tremvalo
