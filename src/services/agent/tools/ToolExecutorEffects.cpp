// apply_effect: adds, updates and removes the catalogue's non-colour
// effects on video and image clips, as one undo step. The list stays in the
// catalogue's canonical order and holds at most one effect of a type.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine/compositing/kernels/EffectCatalog.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

// Both objects are function-local statics because `t` takes the address of `entry` to describe the
// elements of `effects`; an automatic `entry` would leave that pointer dangling after the first
// call.
const ArgType& inputType() {
  static const ArgType entry{"ApplyEffectEntry",
                             {{"type", ArgKind::string, true}, {"params", ArgKind::object}, {"enabled", ArgKind::boolean}}};
  static const ArgType t{"ApplyEffectInput",
                         {{"clipIds", ArgKind::array, true, nullptr, ArgKind::string},
                          {"effects", ArgKind::array, false, &entry, ArgKind::object},
                          {"remove", ArgKind::array, false, nullptr, ArgKind::string}}};
  return t;
}

// An absent key and an explicit null both give nullptr, so callers need one test for "not given".
// The pointer leads into `object` and is good only while that value lives unchanged.
const Json* field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

// The separator goes between items only, so the caller supplies the outer quotes: {"a", "b"} with
// "', '" gives a', 'b. The set makes the order alphabetical.
std::string joined(const std::set<std::string>& items, const char* separator) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
  return out;
}

}  // namespace

// Works in two passes. The first checks every argument and every clip and may throw; the second
// changes clips. Keep new checks in the first pass, or a bad entry could leave some clips changed.
ToolResult ToolExecutor::applyEffect(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, inputType(), "apply_effect");
  std::vector<std::string> clipIds;
  for (const Json& id : args.at("clipIds")) clipIds.push_back(id.get<std::string>());
  if (clipIds.empty()) throw ToolError{"clipIds is empty."};
  std::vector<const Json*> entries;
  if (const Json* list = field(args, "effects"))
    for (const Json& e : *list) entries.push_back(&e);
  std::vector<std::string> removes;
  if (const Json* list = field(args, "remove"))
    for (const Json& r : *list) removes.push_back(r.get<std::string>());

  for (const Json* entry : entries) {
    const std::string type = entry->at("type").get<std::string>();
    const EffectDescriptor* descriptor = EffectRegistry::descriptor(type);
    if (!descriptor) throw ToolError{"Unknown effect '" + type + "'. See the apply_effect description for available types."};
    if (type.starts_with("color.")) throw ToolError{"'" + type + "' is a color grade — use apply_color, not apply_effect."};
    if (const Json* params = field(*entry, "params")) {
      // Every unknown key is gathered before throwing, so a single error names them all together
      // with the keys that are allowed.
      std::set<std::string> allowed, unknown;
      for (const EffectParamSpec& p : descriptor->params) allowed.insert(p.key);
      for (const auto& [key, value] : params->items())
        if (!allowed.count(key)) unknown.insert(key);
      if (!unknown.empty())
        throw ToolError{type + ": unknown param(s) '" + joined(unknown, "', '") + "'. Allowed: " + joined(allowed, ", ") +
                        "."};
      for (const auto& [key, value] : params->items())
        if (!value.is_number())
          throw ToolError{"apply_effect.effects: '" + type + "' param '" + key + "' must be a number."};
    }
  }
  if (entries.empty() && removes.empty()) throw ToolError{"Provide effects to add/update or remove types to delete."};
  for (const std::string& id : clipIds) {
    // The location found here is used at once to index tracks and clips and is not kept; the
    // change below finds clips by id again.
    const auto at = editor.findClip(id);
    if (!at) throw ToolError{"Clip not found: " + id};
    const ClipType type =
        editor.activeTimeline().tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)].mediaType;
    if (type != ClipType::video && type != ClipType::image)
      throw ToolError{"Clip " + id + " is a " + std::string(toString(type)) +
                      " clip; apply_effect needs a video or image clip."};
  }

  // Has to be taken before the change, since mutationResult receives it as the state from before.
  const TimelineSnapshot snapshot = timelineSnapshot(editor);
  const std::string actionName =
      clipIds.size() == 1 ? "Apply Effect (Agent)" : "Apply Effect ×" + std::to_string(clipIds.size()) + " (Agent)";
  tools::withUndoGroup(editor, actionName, [&] {
    editor.mutateClips(std::set<std::string>(clipIds.begin(), clipIds.end()), actionName, [&](Clip& clip) {
      std::vector<Effect> list = clip.effects.value_or(std::vector<Effect>{});
      // Removals run first, so a type named in both lists is deleted and then built afresh by
      // makeEffect, losing its earlier parameters. A type the clip does not have is simply passed
      // over.
      for (const std::string& type : removes) std::erase_if(list, [&](const Effect& e) { return e.type == type; });
      for (const Json* entry : entries) {
        const std::string type = entry->at("type").get<std::string>();
        const EffectDescriptor* descriptor = EffectRegistry::descriptor(type);
        if (!descriptor) continue;
        auto existing = std::find_if(list.begin(), list.end(), [&](const Effect& e) { return e.type == type; });
        // Starting from a copy of the existing effect makes this a merge: parameters and the
        // enabled state that the entry leaves out keep their values.
        Effect effect = existing != list.end() ? *existing : descriptor->makeEffect();
        if (const Json* enabled = field(*entry, "enabled")) effect.enabled = enabled->get<bool>();
        if (const Json* params = field(*entry, "params")) {
          for (const EffectParamSpec& spec : descriptor->params) {
            const Json* given = field(*params, spec.key.c_str());
            if (!given) continue;
            // Out-of-range numbers are pulled to the nearest bound, not refused: with a range of 0
            // to 1, 1.7 becomes 1. The result is then rounded to three decimals, so 0.12345 is
            // stored as 0.123.
            const double v = std::clamp(given->get<double>(), spec.range.lowerBound, spec.range.upperBound);
            effect.params[spec.key] = EffectParam{round3(v), std::nullopt, std::nullopt};
          }
        }
        // The old copy goes before the insert position is computed, so insertIndex sees a list
        // without this type. This is also what keeps a second entry of the same type from adding a
        // duplicate.
        std::erase_if(list, [&](const Effect& e) { return e.type == type; });
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(EffectRegistry::insertIndex(list, type)), std::move(effect));
      }
      // A clip with no effects left holds no list at all, not an empty one, the same state that
      // value_or reads as empty above.
      if (list.empty()) clip.effects.reset();
      else clip.effects = std::move(list);
    });
  });
  return mutationResult(editor, snapshot, clipIds);
}

}  // namespace tremvalo
