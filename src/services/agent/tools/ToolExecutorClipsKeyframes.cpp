// set_keyframes: the whole keyframe track of one property of one clip,
// replaced by the rows sent (or cleared by an empty list). Values are
// stored as sent: the renderer and the mix bound what they read.
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/platform/base/Checked.h"
#include "core/platform/base/DoubleText.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

// keyframes is declared optional and of any kind, which leaves its check, and the wording of the
// error, to setKeyframes.
const ArgType& keyframesInputType() {
  static const ArgType type{"SetKeyframesInput",
                            {{"clipId", ArgKind::string, true},
                             {"property", ArgKind::string, true},
                             {"keyframes", ArgKind::any}}};
  return type;
}

// Whole numbers arrive in three JSON forms, signed, unsigned and floating point, and each is
// brought to int64_t or refused; a negative frame passes.
int64_t kfInt(const Json& v, const std::string& path) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    // A larger value falls through to the throw, where a plain cast would have made it negative.
    if (v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.get<uint64_t>());
  } else if (v.is_number_float()) {
    if (auto i = checked::toInt<int64_t>(v.get<double>())) return *i;
  }
  throw ToolError{path + ": expected integer"};
}

double kfDouble(const Json& v, const std::string& path) {
  if (!v.is_number()) throw ToolError{path + ": expected number"};
  const double d = v.get<double>();
  // The only limit on a value: an opacity of 5 is accepted, an infinity is not.
  if (!std::isfinite(d)) throw ToolError{path + ": value must be finite (got " + describeDouble(d) + ")"};
  return d;
}

Interpolation kfInterp(const Json& v, const std::string& path) {
  if (v.is_string())
    if (auto i = interpolationFromString(v.get<std::string>())) return *i;
  // A string is shown bare and anything else as JSON text, since get<std::string> would throw on a
  // number.
  const std::string shown = v.is_string() ? v.get<std::string>() : v.dump();
  throw ToolError{path + ": expected one of 'linear', 'hold', 'smooth' (got " + shown + ")"};
}

// Stable by frame; the last row sent for a frame wins.
template <class V>
std::vector<Keyframe<V>> sortAndDedupe(std::vector<Keyframe<V>> keys) {
  // Stability keeps rows of one frame in the order sent, which the loop below relies on: [30, 1],
  // [0, 0], [30, 2] becomes frame 0 with 0 and frame 30 with 2.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  std::vector<Keyframe<V>> out;
  for (const auto& k : keys) {
    // Equal frames are neighbours after the sort, so comparing with the last key is enough. Value
    // and interpolation are both replaced, so nothing of the earlier row survives.
    if (!out.empty() && out.back().frame == k.frame) {
      out.back().value = k.value;
      out.back().interpolationOut = k.interpolationOut;
    } else {
      out.push_back(k);
    }
  }
  return out;
}

// fieldNames decides how many numbers a row holds and how errors name them; build receives exactly
// that many finite numbers, in the same order. One bad row throws, so a partial list is never
// returned.
template <class V>
std::vector<Keyframe<V>> parseKeyframes(const Json& rows, const std::string& path,
                                        const std::vector<std::string>& fieldNames,
                                        const std::function<V(const std::vector<double>&)>& build) {
  const size_t n = fieldNames.size();
  std::string fields;
  for (size_t i = 0; i < n; ++i) fields += (i ? ", " : "") + fieldNames[i];
  std::vector<Keyframe<V>> keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string rowPath = clipTools::elementPath(path, i);
    const Json& row = rows[i];
    if (!row.is_array()) throw ToolError{rowPath + ": expected array [frame, " + fields + ", interp?]"};
    const size_t length = row.size();
    // Checked before any element is read by index. A scalar property has n = 1 and takes 2 or 3
    // elements; crop has n = 4 and takes 5 or 6.
    if (length != n + 1 && length != n + 2)
      throw ToolError{rowPath + ": expected [frame, " + fields + "] or [frame, " + fields + ", interp] (got " +
                      std::to_string(length) + " elements)"};
    Keyframe<V> key;
    key.frame = kfInt(row[0], rowPath + "[0] (frame)");
    std::vector<double> values;
    for (size_t j = 1; j <= n; ++j)
      values.push_back(kfDouble(row[j], rowPath + "[" + std::to_string(j) + "] (" + fieldNames[j - 1] + ")"));
    // The interpolation, when sent, sits right after the last value; a row without it gets smooth.
    key.interpolationOut = length == n + 2 ? kfInterp(row[n + 1], rowPath + "[" + std::to_string(n + 1) + "] (interp)")
                                           : Interpolation::smooth;
    key.value = build(values);
    keys.push_back(key);
  }
  return sortAndDedupe(std::move(keys));
}

// No keys gives nullopt, so that assigning the result removes the clip's track instead of leaving
// one without keys.
template <class V>
std::optional<KeyframeTrack<V>> trackOf(std::vector<Keyframe<V>> keys) {
  if (keys.empty()) return std::nullopt;
  return KeyframeTrack<V>{std::move(keys)};
}

}  // namespace

ToolResult ToolExecutor::setKeyframes(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, keyframesInputType(), "set_keyframes");
  const std::string clipId = args.at("clipId").get<std::string>();
  const std::string property = args.at("property").get<std::string>();
  auto rowsIt = args.find("keyframes");
  if (rowsIt == args.end() || !rowsIt->is_array())
    throw ToolError{"Missing required field 'keyframes' (must be an array)"};
  static const std::set<std::string> properties = {"crop", "opacity", "position", "rotation", "scale", "volume"};
  // Must stay ahead of the branches below, whose final else handles whatever is left as crop: a
  // name added to this set without its own branch would be parsed as crop rows.
  if (!properties.count(property))
    throw ToolError{"Unknown property '" + property +
                    "'. Expected one of: crop, opacity, position, rotation, scale, volume"};
  if (!editor.findClip(clipId)) throw ToolError{"Clip not found: " + clipId};
  const Json& rows = *rowsIt;

  const TimelineSnapshot before = timelineSnapshot(editor);
  // Each branch parses all its rows before it commits, so a malformed row throws before the clip
  // is touched.
  tools::withUndoGroup(editor, "Set Keyframes (Agent)", [&] {
    // These builders index without a check and rely on parseKeyframes to pass as many numbers as
    // there are field names.
    const std::function<double(const std::vector<double>&)> scalar = [](const auto& v) { return v[0]; };
    const std::function<AnimPair(const std::vector<double>&)> pair = [](const auto& v) {
      return AnimPair{v[0], v[1]};
    };
    if (property == "volume" || property == "opacity" || property == "rotation") {
      auto track = trackOf(parseKeyframes<double>(rows, "keyframes", {"value"}, scalar));
      auto member = property == "volume"    ? &Clip::volumeTrack
                    : property == "opacity" ? &Clip::opacityTrack
                                            : &Clip::rotationTrack;
      // Replaces the whole track with no merging: a key that isn't in the rows sent is gone, while
      // the clip's other properties keep theirs.
      editor.commitClipProperty(clipId, [&](Clip& c) { c.*member = track; });
    } else if (property == "position" || property == "scale") {
      auto track = trackOf(parseKeyframes<AnimPair>(rows, "keyframes", {"a", "b"}, pair));
      auto member = property == "position" ? &Clip::positionTrack : &Clip::scaleTrack;
      editor.commitClipProperty(clipId, [&](Clip& c) { c.*member = track; });
    } else {
      // The order must match the field names passed below, or errors would name the wrong edge.
      const std::function<Crop(const std::vector<double>&)> crop = [](const auto& v) {
        Crop c;
        c.top = v[0];
        c.right = v[1];
        c.bottom = v[2];
        c.left = v[3];
        return c;
      };
      auto track = trackOf(parseKeyframes<Crop>(rows, "keyframes", {"top", "right", "bottom", "left"}, crop));
      editor.commitClipProperty(clipId, [&](Clip& c) { c.cropTrack = track; });
    }
  });
  std::vector<std::string> notes;
  if (rows.empty()) notes.push_back("Cleared " + property + " keyframes.");
  return mutationResult(editor, before, {clipId}, Json::object(), notes);
}

}  // namespace tremvalo
