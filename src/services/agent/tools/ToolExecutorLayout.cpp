// apply_layout: several visual clips framed into the slots of one layout
// (split screens, picture in picture, grids, sidebars), either new media
// on new tracks or clips already on the timeline. Framing follows the
// caller's anchor only; the picture is never looked at.
#include <algorithm>
#include <map>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/DoubleText.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"
#include "services/agent/tools/ToolMedia.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

const ArgType& slotEntryType() {
  static const ArgType type{"ApplyLayoutInput.SlotEntry",
                            {{"slot", ArgKind::string, true},
                             {"mediaRef", ArgKind::string},
                             {"clipIds", ArgKind::array, false, nullptr, ArgKind::string},
                             {"anchor", ArgKind::string},
                             {"anchorX", ArgKind::number},
                             {"anchorY", ArgKind::number}}};
  return type;
}
const ArgType& layoutInputType() {
  static const ArgType type{"ApplyLayoutInput",
                            {{"layout", ArgKind::string, true},
                             {"slots", ArgKind::array, true, &slotEntryType()},
                             {"startFrame", ArgKind::integer},
                             {"endFrame", ArgKind::integer},
                             {"fit", ArgKind::string}}};
  return type;
}

bool present(const Json& object, const char* key) { return object.contains(key) && !object[key].is_null(); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

struct Span {
  std::string slot;
  int64_t start;
  int64_t end;
};

}  // namespace

const std::map<std::string, std::pair<double, double>>& ToolExecutor::layoutAnchors() {
  static const std::map<std::string, std::pair<double, double>> anchors = {
      {"center", {0.5, 0.5}}, {"top", {0.5, 0}},      {"bottom", {0.5, 1}},     {"left", {0, 0.5}},
      {"right", {1, 0.5}},    {"top_left", {0, 0}},   {"top_right", {1, 0}},    {"bottom_left", {0, 1}},
      {"bottom_right", {1, 1}}};
  return anchors;
}

std::pair<double, double> ToolExecutor::resolveAnchor(const Json& entry, const std::string& path) {
  std::pair<double, double> anchor{0.5, 0.5};
  if (present(entry, "anchor")) {
    const std::string name = entry["anchor"].get<std::string>();
    auto it = layoutAnchors().find(name);
    if (it == layoutAnchors().end()) {
      std::vector<std::string> names;
      for (const auto& [n, _] : layoutAnchors()) names.push_back(n);
      throw ToolError{path + ": invalid anchor '" + name + "'. Valid: " + joined(names) +
                      ", or anchorX/anchorY for in-between values."};
    }
    anchor = it->second;
  }
  for (auto [key, target] : {std::pair<const char*, double*>{"anchorX", &anchor.first}, {"anchorY", &anchor.second}}) {
    if (!present(entry, key)) continue;
    const double v = entry[key].get<double>();
    if (!(v >= 0 && v <= 1))
      throw ToolError{path + ": " + key + " must be between 0 and 1 (got " + describeDouble(v) + ")"};
    *target = v;
  }
  return anchor;
}

ToolResult ToolExecutor::applyLayout(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, layoutInputType(), "apply_layout");
  const Json& slotEntries = args.at("slots");
  clipTools::checkElementKeys(slotEntries, slotEntryType().allowedKeys(), "slots");
  const std::string layoutName = args.at("layout").get<std::string>();
  const auto layout = videoLayoutFromString(layoutName);
  if (!layout) {
    std::vector<std::string> names;
    for (VideoLayout l : kAllVideoLayouts) names.emplace_back(toString(l));
    throw ToolError{"unknown layout '" + layoutName + "'. Valid: " + joined(names)};
  }
  const std::string fitName = present(args, "fit") ? args["fit"].get<std::string>() : "fill";
  const auto fit = layoutFitFromString(fitName);
  if (!fit || (fitName != "fill" && fitName != "fit"))
    throw ToolError{"invalid fit '" + fitName + "'. Valid: fill, fit"};
  if (slotEntries.empty()) throw ToolError{"apply_layout needs a non-empty 'slots' array"};

  const std::vector<LayoutSlot> layoutSlotList = layoutSlots(*layout);
  struct PlanEntry {
    LayoutSlot slot;
    const Json* entry;
    std::pair<double, double> anchor;
  };
  std::vector<PlanEntry> plan;
  std::set<std::string> named;
  std::set<std::string> assignedClips;
  bool anyMedia = false;
  bool anyClips = false;
  for (size_t i = 0; i < slotEntries.size(); ++i) {
    const std::string path = clipTools::elementPath("slots", i);
    const Json& e = slotEntries[i];
    const std::string slotId = e.at("slot").get<std::string>();
    auto slot = std::find_if(layoutSlotList.begin(), layoutSlotList.end(),
                             [&](const LayoutSlot& s) { return s.id == slotId; });
    if (slot == layoutSlotList.end()) {
      std::vector<std::string> ids;
      for (const LayoutSlot& s : layoutSlotList) ids.push_back(s.id);
      throw ToolError{path + ": '" + slotId + "' is not a slot of layout '" + layoutName + "'. Slots: " + joined(ids)};
    }
    if (!named.insert(slotId).second) throw ToolError{path + ": duplicate slot '" + slotId + "'"};
    const std::string exactlyOne = path + ": provide exactly one of 'mediaRef' or 'clipIds'";
    if (present(e, "clipIds")) {
      if (present(e, "mediaRef")) throw ToolError{exactlyOne};
      if (e["clipIds"].empty()) throw ToolError{path + ": 'clipIds' must not be empty"};
      for (const Json& id : e["clipIds"])
        if (!assignedClips.insert(id.get<std::string>()).second)
          throw ToolError{path + ": clip '" + id.get<std::string>() +
                          "' is assigned to more than one slot; each clip can fill only one."};
      anyClips = true;
    } else {
      if (!present(e, "mediaRef")) throw ToolError{exactlyOne};
      anyMedia = true;
    }
    plan.push_back({*slot, &e, resolveAnchor(e, path)});
  }
  std::vector<std::string> missing;
  for (const LayoutSlot& s : layoutSlotList)
    if (!named.count(s.id)) missing.push_back(s.id);
  std::sort(missing.begin(), missing.end());
  if (!missing.empty())
    throw ToolError{"layout '" + layoutName + "' needs every slot filled. Missing: " + joined(missing)};
  if (anyMedia && anyClips)
    throw ToolError{"apply_layout: don't mix 'mediaRef' and 'clipIds' — either place new clips (all mediaRef) or "
                    "re-layout existing clips (all clipIds)."};

  std::vector<std::string> notes;
  std::map<std::string, MediaAssetRef> assetBySlot;
  int64_t startFrame = 0;
  int64_t duration = 0;
  if (anyMedia) {
    startFrame = present(args, "startFrame") ? args["startFrame"].get<int64_t>() : 0;
    if (startFrame < 0) throw ToolError{"startFrame must be >= 0 (got " + std::to_string(startFrame) + ")"};
    const auto span = present(args, "endFrame") ? checked::sub(args["endFrame"].get<int64_t>(), startFrame)
                                                : std::optional<int64_t>(0);
    if (!span || *span < 1) throw ToolError{"apply_layout placing new clips requires endFrame > startFrame."};
    duration = *span;
    for (const PlanEntry& p : plan) {
      const std::string ref = p.entry->at("mediaRef").get<std::string>();
      MediaAssetRef a = tools::asset(ref, editor, "Media asset");
      if (a->type() != ClipType::video && a->type() != ClipType::image)
        throw ToolError{"slot '" + p.slot.id + "': asset " + ref + " is " + std::string(toString(a->type())) +
                        "; layout slots take video or image."};
      assetBySlot[p.slot.id] = a;
    }
  } else {
    const Timeline& timeline = editor.activeTimeline();
    std::map<std::string, std::vector<Span>> byTrack;
    std::map<std::string, std::vector<Span>> bySlot;
    for (const PlanEntry& p : plan)
      for (const Json& idValue : p.entry->at("clipIds")) {
        const std::string id = idValue.get<std::string>();
        const auto at = editor.findClip(id);
        if (!at) throw ToolError{"slot '" + p.slot.id + "': clip not found: " + id};
        const Track& track = timeline.tracks[static_cast<size_t>(at->trackIndex)];
        const Clip& clip = track.clips[static_cast<size_t>(at->clipIndex)];
        if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::image)
          throw ToolError{"slot '" + p.slot.id + "': clip " + id + " is " + std::string(toString(clip.mediaType)) +
                          "; layout applies to video/image clips."};
        const Span span{p.slot.id, clip.startFrame, clip.startFrame + clip.durationFrames};
        for (const Span& other : byTrack[track.id])
          if (other.slot != span.slot && span.start < other.end && other.start < span.end)
            throw ToolError{"clips in slots '" + other.slot + "' and '" + span.slot +
                            "' are on the same track and their times overlap; only the first would render. Move them "
                            "to separate tracks (or place new clips with mediaRef) so every region shows."};
        byTrack[track.id].push_back(span);
        bySlot[span.slot].push_back(span);
      }
    if (plan.size() >= 2) {
      bool together = false;
      for (const auto& [_, spans] : bySlot)
        for (const Span& candidate : spans) {
          const int64_t f = candidate.start;
          together = together || std::all_of(bySlot.begin(), bySlot.end(), [f](const auto& slotSpans) {
                       return std::any_of(slotSpans.second.begin(), slotSpans.second.end(),
                                          [f](const Span& s) { return s.start <= f && f < s.end; });
                     });
        }
      if (!together)
        throw ToolError{"the selected clips never play at the same time, so no single frame shows every region. "
                        "Overlap their timeline ranges (or place new clips with mediaRef) before laying them out."};
    }
  }

  const TimelineSnapshot before = timelineSnapshot(editor);
  std::map<std::string, std::vector<std::string>> touched;
  // A fresh canvas takes the first video's size in the layout's own undo
  // step, before the slots are measured against it.
  tools::UndoGroupScope step(editor, "Apply Layout (Agent)");
  if (anyMedia) {
    std::vector<MediaAssetRef> inSlotOrder;
    for (const LayoutSlot& s : layoutSlotList) inSlotOrder.push_back(assetBySlot.at(s.id));
    if (auto note = applySettingsIfNeededForAgent(editor, inSlotOrder)) notes.push_back(*note);
  }
  editor.withTimelineSwap("Apply Layout (Agent)", true, [&] {
    if (anyMedia) {
      std::vector<LayoutSlot> byZ = layoutSlotList;
      std::stable_sort(byZ.begin(), byZ.end(), [](const LayoutSlot& a, const LayoutSlot& b) { return a.z < b.z; });
      std::map<std::string, std::string> trackBySlot;
      for (const LayoutSlot& s : byZ) {
        const int64_t at = editor.insertTrack(0, ClipType::video);
        trackBySlot[s.id] = editor.activeTimeline().tracks[static_cast<size_t>(at)].id;
      }
      for (const PlanEntry& p : plan) {
        const auto index = clipTools::trackIndexOf(editor.activeTimeline(), trackBySlot.at(p.slot.id));
        if (!index) continue;
        const auto ids = editor.placeClip(*assetBySlot.at(p.slot.id), *index, startFrame, duration, true);
        if (!ids.empty()) touched[p.slot.id] = {ids.front()};
      }
    } else {
      for (const PlanEntry& p : plan) touched[p.slot.id] = p.entry->at("clipIds").get<std::vector<std::string>>();
    }
    for (const PlanEntry& p : plan) {
      auto it = touched.find(p.slot.id);
      if (it == touched.end()) continue;
      for (const std::string& id : it->second) {
        auto clip = editor.clipFor(id);
        if (!clip) continue;
        const auto placement = editor.layoutPlacement(*clip, p.slot.rect, *fit, p.anchor.first, p.anchor.second);
        const auto at = editor.findClip(id);
        editor.mutateActiveTimeline([&](Timeline& t) {
          Clip& c = t.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)];
          c.transform = placement.transform;
          c.crop = placement.crop;
          c.positionTrack.reset();
          c.scaleTrack.reset();
          c.rotationTrack.reset();
          c.cropTrack.reset();
        });
      }
    }
  });
  if (touched.empty()) throw ToolError{"apply_layout changed no clips."};
  if (anyClips)
    notes.push_back("Stacking follows current track order (index 0 on top); fix with manage_tracks reorder if an inset "
                    "isn't on top.");
  std::vector<std::string> ids;
  Json slotsOut = Json::object();
  for (const auto& [slot, clipIds] : touched) {
    slotsOut[slot] = clipIds;
    ids.insert(ids.end(), clipIds.begin(), clipIds.end());
  }
  return mutationResult(editor, before, ids, Json{{"layout", layoutName}, {"slots", slotsOut}}, notes);
}

}  // namespace tremvalo
