/*
 * Turns effects and their parameters into JSON and back, and finds the place of a new effect in a
 * stack. Decoding runs on json::View; the overloads taking a Json only forward to it, so both
 * accept the same input. An effect is read leniently but each parameter strictly, so damage in one
 * parameter costs the map and not the effect. The insert position comes from comparing ranks in
 * kVisualEffectOrder.
 */
#include "core/models/Effect.h"
#include "core/models/FileCoding.h"

#include <algorithm>
#include <utility>

namespace tremvalo {
namespace {

// Every parameter must read, or the map as a whole is unreadable.
json::Decoded<std::map<std::string, EffectParam>> decodeParams(json::View j) {
  if (!j.is_object())
    return unexpected(json::DecodeError{json::DecodeError::Kind::typeMismatch, "",
                                        "Expected to decode Dictionary<String, Any>"});
  std::map<std::string, EffectParam> out;
  for (const auto& [key, value] : j.members()) {
    // The error is filed under the parameter's key before it is passed up, so it tells which entry
    // failed.
    auto p = decoding::decodeEffectParam(value);
    if (!p) {
      json::DecodeError err = std::move(p).error();
      err.under(key);
      return unexpected(std::move(err));
    }
    out.emplace(std::string(key), std::move(*p));
  }
  return out;
}

// The rank is the index in the list, 0 for "color.exposure" and 12 for "key.chroma"; an id outside
// it, such as "audio.denoise", has none.
std::optional<size_t> catalogueRank(std::string_view effectId) {
  const auto& order = EffectRegistry::kVisualEffectOrder;
  auto it = std::find(order.begin(), order.end(), effectId);
  if (it == order.end()) return std::nullopt;
  return static_cast<size_t>(it - order.begin());
}

}  // namespace

Effect Effect::make(std::string type, const std::map<std::string, double>& values) {
  Effect e;
  e.type = std::move(type);
  for (const auto& [key, v] : values) e.params[key].value = v;
  return e;
}

Json toJson(const EffectParam& p) {
  Json j = Json::object();
  if (p.value) j["value"] = *p.value;
  if (p.string) j["string"] = *p.string;
  // A track that is set but has no keyframes is still written; only an unset one is left out.
  if (p.track) j["track"] = toJson(*p.track);
  return j;
}

namespace decoding {
json::Decoded<EffectParam> decodeEffectParam(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  EffectParam p;
  p.value = r.read<double>("value", Field::optional);
  p.string = r.read<std::string>("string", Field::optional);
  p.track = r.record("track", &decodeKeyframeTrack<double>, Field::optional);
  return r.finish(std::move(p));
}
}  // namespace decoding

json::Decoded<EffectParam> decodeEffectParam(const Json& j) {
  return decoding::decodeEffectParam(j);
}

Json toJson(const Effect& e) {
  Json params = Json::object();
  for (const auto& [key, p] : e.params) params[key] = toJson(p);
  Json j = Json::object();
  j["id"] = e.id;
  j["type"] = e.type;
  j["enabled"] = e.enabled;
  j["params"] = std::move(params);
  return j;
}

namespace decoding {
json::Decoded<Effect> decodeEffect(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  // Starts with an empty id, so both branches below have to set one.
  Effect e = recordWithoutId<Effect>();
  if (auto id = r.read<std::string>("id")) e.id = std::move(*id);
  else e.id = uuid::make();
  if (auto type = r.read<std::string>("type", Field::required)) e.type = std::move(*type);
  if (auto enabled = r.read<bool>("enabled")) e.enabled = *enabled;
  if (auto params = r.record("params", &decodeParams)) e.params = std::move(*params);
  return r.finish(std::move(e));
}
}  // namespace decoding

json::Decoded<Effect> decodeEffect(const Json& j) {
  return decoding::decodeEffect(j);
}

namespace EffectRegistry {

size_t insertIndex(const std::vector<Effect>& effects, std::string_view effectId) {
  const auto rank = catalogueRank(effectId);
  if (!rank) return effects.size();
  for (size_t i = 0; i < effects.size(); ++i) {
    const auto other = catalogueRank(effects[i].type);
    // The test is strict, so an effect goes after others of its own type. With exposure (0) and
    // lut (10) in the stack, curves (8) passes 0, stops at 10 and returns 1.
    if (!other || *other > *rank) return i;
  }
  return effects.size();
}

}  // namespace EffectRegistry

}  // namespace tremvalo
