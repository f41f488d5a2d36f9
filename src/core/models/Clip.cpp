// The clip's JSON form and the names of its animatable properties.
#include "core/models/Clip.h"
#include "core/models/FileCoding.h"

#include <type_traits>
#include <utility>

namespace tremvalo {
namespace {

// The element type picks the toJson overload, so one template serves word timings, effects and
// blur regions. An empty vector gives an empty array, not null.
template <class T>
Json listToJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(toJson(item));
  return list;
}

// Optional fields, held inline or boxed: written only when present.
template <class Optional>
void putIfPresent(Json& j, const char* key, const Optional& v) {
  // Leaves the key out altogether rather than writing null for an absent value.
  if (!v) return;
  // The holder must declare value_type, as std::optional and BoxedOptional do. The choice is made
  // at compile time, so strings are stored directly and need no toJson overload.
  if constexpr (std::is_same_v<typename Optional::value_type, std::string>)
    j[key] = *v;
  else
    j[key] = toJson(*v);
}

// A list that is present but empty is still written, as an empty array, so it remains distinct
// from an absent one.
template <class Optional>
void putListIfPresent(Json& j, const char* key, const Optional& v) {
  if (v) j[key] = listToJson(*v);
}

}  // namespace

std::string_view toString(AnimatableProperty p) {
  switch (p) {
    case AnimatableProperty::opacity: return "opacity";
    case AnimatableProperty::position: return "position";
    case AnimatableProperty::scale: return "scale";
    case AnimatableProperty::rotation: return "rotation";
    case AnimatableProperty::crop: return "crop";
    case AnimatableProperty::volume: return "volume";
  }
  // Only a value that matches no enumerator gets here, and it is named like opacity.
  return "opacity";
}

// Compares with the names toString gives, exactly and with case, so a property has to be listed in
// kAllAnimatableProperties to be found.
std::optional<AnimatableProperty> animatablePropertyFromString(std::string_view s) {
  for (AnimatableProperty p : kAllAnimatableProperties)
    if (toString(p) == s) return p;
  return std::nullopt;
}

// Builds the clip as a tree. writeClip names the same keys in the same order, so a field added
// here must be added there at the same place, and in decodeClip too, or it would be lost on one of
// the ways through.
Json toJson(const Clip& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["mediaRef"] = c.mediaRef;
  j["mediaType"] = std::string(toString(c.mediaType));
  j["sourceClipType"] = std::string(toString(c.sourceClipType));
  j["startFrame"] = c.startFrame;
  j["durationFrames"] = c.durationFrames;
  j["trimStartFrame"] = c.trimStartFrame;
  j["trimEndFrame"] = c.trimEndFrame;
  j["speed"] = c.speed;
  j["volume"] = c.volume;
  j["fadeInFrames"] = c.fadeInFrames;
  j["fadeOutFrames"] = c.fadeOutFrames;
  j["fadeInInterpolation"] = std::string(toString(c.fadeInInterpolation));
  j["fadeOutInterpolation"] = std::string(toString(c.fadeOutInterpolation));
  j["opacity"] = c.opacity;
  j["transform"] = toJson(c.transform);
  j["crop"] = toJson(c.crop);
  putIfPresent(j, "linkGroupId", c.linkGroupId);
  putIfPresent(j, "captionGroupId", c.captionGroupId);
  putIfPresent(j, "multicamGroupId", c.multicamGroupId);
  putIfPresent(j, "textContent", c.textContent);
  putIfPresent(j, "textStyle", c.textStyle);
  putIfPresent(j, "textAnimation", c.textAnimation);
  putListIfPresent(j, "wordTimings", c.wordTimings);
  putIfPresent(j, "opacityTrack", c.opacityTrack);
  putIfPresent(j, "positionTrack", c.positionTrack);
  putIfPresent(j, "scaleTrack", c.scaleTrack);
  putIfPresent(j, "rotationTrack", c.rotationTrack);
  putIfPresent(j, "cropTrack", c.cropTrack);
  putIfPresent(j, "volumeTrack", c.volumeTrack);
  putListIfPresent(j, "effects", c.effects);
  putListIfPresent(j, "blurRegions", c.blurRegions);
  // An enum is stored by its name through toString, which is why this field doesn't go through
  // putIfPresent.
  if (c.blendMode) j["blendMode"] = std::string(toString(*c.blendMode));
  return j;
}

namespace encoding {
namespace {

// The bytes toJson gives for the clip's parts, written without their trees.
bool writeTransform(std::string& out, const Transform& t, json::WriteError* error) {
  json::ObjectWriter w(out, error);
  // The order of this chain is the order of the keys, because || runs from left to right. It stops
  // at the first number that can't be written, and the flags are then never reached.
  if (!w.number("centerX", t.centerX) || !w.number("centerY", t.centerY) || !w.number("width", t.width) ||
      !w.number("height", t.height) || !w.number("rotation", t.rotation))
    return false;
  w.boolean("flipHorizontal", t.flipHorizontal);
  w.boolean("flipVertical", t.flipVertical);
  w.close();
  return true;
}

bool writeCrop(std::string& out, const Crop& c, json::WriteError* error) {
  json::ObjectWriter w(out, error);
  if (!w.number("left", c.left) || !w.number("top", c.top) || !w.number("right", c.right) ||
      !w.number("bottom", c.bottom))
    return false;
  w.close();
  return true;
}

// writeTrack calls these overloads by the type of the keyframe's value: a plain number, a pair or
// a crop. All of them use the key "value", so the rest of the keyframe is written alike for every
// kind of track.
bool writeKeyframeValue(json::ObjectWriter& w, double v) { return w.number("value", v); }
bool writeKeyframeValue(json::ObjectWriter& w, const AnimPair& v) {
  // The nested writer appends to the same string as w, at the point just after the key. It has to
  // be closed before w takes its next key, or the later text would land inside the inner object.
  json::ObjectWriter p(w.key("value"), w.error());
  if (!p.number("a", v.a) || !p.number("b", v.b)) return false;
  p.close();
  return true;
}
bool writeKeyframeValue(json::ObjectWriter& w, const Crop& v) { return writeCrop(w.key("value"), v, w.error()); }

// An absent track counts as success with nothing written. A track without keyframes is still
// written, with an empty array, so it doesn't turn into an absent one.
template <class OptionalTrack>
bool writeTrack(json::ObjectWriter& clip, std::string_view key, const OptionalTrack& track) {
  if (!track) return true;
  json::ObjectWriter t(clip.key(key), clip.error());
  // The writer handles objects, so the array's brackets and commas are added by hand to the string
  // it writes to.
  std::string& out = t.key("keyframes");
  out.push_back('[');
  bool first = true;
  for (const auto& k : track->keyframes) {
    // The comma goes before every keyframe but the first, so three keyframes get two commas and
    // none trails.
    if (!first) out.push_back(',');
    first = false;
    json::ObjectWriter w(out, clip.error());
    w.integer("frame", k.frame);
    // Leaves at once, without the closing bracket; the false result travels up through writeClip.
    if (!writeKeyframeValue(w, k.value)) return false;
    w.string("interpolationOut", toString(k.interpolationOut));
    w.close();
  }
  out.push_back(']');
  t.close();
  return true;
}

// An optional record of any optional-like holder.
template <class Optional>
bool writeAsTree(json::ObjectWriter& w, std::string_view key, const Optional& v) {
  // Absence is success: || skips the right side, so an empty holder is never dereferenced.
  return !v || w.value(key, toJson(*v));
}
// Like the tree form, this writes a present but empty list as an empty array.
template <class Optional>
bool writeListAsTree(json::ObjectWriter& w, std::string_view key, const Optional& v) {
  return !v || w.value(key, listToJson(*v));
}
void writeIfPresent(json::ObjectWriter& w, std::string_view key, const BoxedOptional<std::string>& v) {
  if (v) w.string(key, *v);
}

}  // namespace

// Appends the clip to the end of out and hands the same error pointer to the writers of its parts.
// On false, out may already hold the beginning of the clip, so its text is usable only when the
// result is true.
bool writeClip(std::string& out, const Clip& c, json::WriteError* error) {
  json::ObjectWriter w(out, error);
  w.string("id", c.id);
  w.string("mediaRef", c.mediaRef);
  w.string("mediaType", toString(c.mediaType));
  w.string("sourceClipType", toString(c.sourceClipType));
  w.integer("startFrame", c.startFrame);
  w.integer("durationFrames", c.durationFrames);
  w.integer("trimStartFrame", c.trimStartFrame);
  w.integer("trimEndFrame", c.trimEndFrame);
  if (!w.number("speed", c.speed) || !w.number("volume", c.volume)) return false;
  w.integer("fadeInFrames", c.fadeInFrames);
  w.integer("fadeOutFrames", c.fadeOutFrames);
  w.string("fadeInInterpolation", toString(c.fadeInInterpolation));
  w.string("fadeOutInterpolation", toString(c.fadeOutInterpolation));
  // Each w.key call runs only once the part before it has been written, since || fixes the order.
  // Evaluating the keys ahead of time, for instance into variables, would put them in the wrong
  // places in the text.
  if (!w.number("opacity", c.opacity) || !writeTransform(w.key("transform"), c.transform, error) ||
      !writeCrop(w.key("crop"), c.crop, error))
    return false;
  writeIfPresent(w, "linkGroupId", c.linkGroupId);
  writeIfPresent(w, "captionGroupId", c.captionGroupId);
  writeIfPresent(w, "multicamGroupId", c.multicamGroupId);
  writeIfPresent(w, "textContent", c.textContent);
  // Tracks are written straight to the text, while styles, animations and lists go through a tree
  // of their own first. The two kinds are mixed because the chain follows the key order of toJson;
  // grouping them by kind would change the bytes.
  if (!writeAsTree(w, "textStyle", c.textStyle) || !writeAsTree(w, "textAnimation", c.textAnimation) ||
      !writeListAsTree(w, "wordTimings", c.wordTimings) || !writeTrack(w, "opacityTrack", c.opacityTrack) ||
      !writeTrack(w, "positionTrack", c.positionTrack) || !writeTrack(w, "scaleTrack", c.scaleTrack) ||
      !writeTrack(w, "rotationTrack", c.rotationTrack) || !writeTrack(w, "cropTrack", c.cropTrack) ||
      !writeTrack(w, "volumeTrack", c.volumeTrack) || !writeListAsTree(w, "effects", c.effects) ||
      !writeListAsTree(w, "blurRegions", c.blurRegions))
    return false;
  if (c.blendMode) w.string("blendMode", toString(*c.blendMode));
  // Ends the clip's object, so it must come after the last key.
  w.close();
  return true;
}

}  // namespace encoding

namespace decoding {
// A missing required field doesn't end the function early: the remaining reads still run, and
// finish gives the outcome at the end.
json::Decoded<Clip> decodeClip(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  Clip c = recordWithoutId<Clip>();
  // Every read but the three required ones is lenient: a missing, null,
  // wrong-typed or failing value keeps the default already in `c`.
  auto take = [](auto& field, auto&& read) {
    // Moves the value out of the temporary the reader returned, so strings aren't copied again.
    if (read) field = std::move(*read);
  };
  // A clip without a readable id gets a new one, so decoding such input twice gives clips with
  // different ids.
  if (auto id = r.read<std::string>("id")) c.id = std::move(*id);
  else c.id = uuid::make();
  take(c.mediaRef, r.read<std::string>("mediaRef", Field::required));
  take(c.mediaType, r.readEnum("mediaType", &clipTypeFromString));
  take(c.sourceClipType, r.readEnum("sourceClipType", &clipTypeFromString));
  take(c.startFrame, r.read<int64_t>("startFrame", Field::required));
  take(c.durationFrames, r.read<int64_t>("durationFrames", Field::required));
  take(c.trimStartFrame, r.read<int64_t>("trimStartFrame"));
  take(c.trimEndFrame, r.read<int64_t>("trimEndFrame"));
  take(c.speed, r.read<double>("speed"));
  take(c.volume, r.read<double>("volume"));
  take(c.fadeInFrames, r.read<int64_t>("fadeInFrames"));
  take(c.fadeOutFrames, r.read<int64_t>("fadeOutFrames"));
  take(c.fadeInInterpolation, r.readEnum("fadeInInterpolation", &interpolationFromString));
  take(c.fadeOutInterpolation, r.readEnum("fadeOutInterpolation", &interpolationFromString));
  take(c.opacity, r.read<double>("opacity"));
  take(c.transform, r.record("transform", &decodeTransform));
  take(c.crop, r.record("crop", &decodeCrop));
  // From here on the fields are optional, so they take what the read gives, and an unreadable
  // value leaves them absent instead of at some default.
  c.linkGroupId = r.read<std::string>("linkGroupId");
  c.captionGroupId = r.read<std::string>("captionGroupId");
  c.multicamGroupId = r.read<std::string>("multicamGroupId");
  c.textContent = r.read<std::string>("textContent");
  c.textStyle = r.record("textStyle", &decodeTextStyle);
  c.textAnimation = r.record("textAnimation", &decodeTextAnimation);
  c.wordTimings = r.list("wordTimings", &decodeWordTiming);
  // The template argument names the type of the keyed value: pairs for position and scale, a whole
  // crop for the crop, and single numbers for opacity, rotation and volume. It must agree with
  // what writeKeyframeValue writes for the same track.
  c.opacityTrack = r.record("opacityTrack", &decodeKeyframeTrack<double>);
  c.positionTrack = r.record("positionTrack", &decodeKeyframeTrack<AnimPair>);
  c.scaleTrack = r.record("scaleTrack", &decodeKeyframeTrack<AnimPair>);
  c.rotationTrack = r.record("rotationTrack", &decodeKeyframeTrack<double>);
  c.cropTrack = r.record("cropTrack", &decodeKeyframeTrack<Crop>);
  c.volumeTrack = r.record("volumeTrack", &decodeKeyframeTrack<double>);
  c.effects = r.list("effects", &decodeEffect);
  c.blurRegions = r.list("blurRegions", &decodeBlurRegion);
  // An unknown mode name leaves the field absent, and toJson then writes no "blendMode" key.
  c.blendMode = r.readEnum("blendMode", &blendModeFromString);
  return r.finish(std::move(c));
}
}  // namespace decoding

// Entry for callers that hold a Json tree; it forwards to the View overload, so both kinds of
// input follow the same rules.
json::Decoded<Clip> decodeClip(const Json& j) {
  return decoding::decodeClip(j);
}

}  // namespace tremvalo
