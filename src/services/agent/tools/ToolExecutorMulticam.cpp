// The multicam tools: manage_multicam creates a group from library media
// (members checked, master chosen, members synced, clips placed as one
// step) or ungroups one; change_cam switches the program's angle or
// layout over frame ranges; get_multicam reads a group back.
#include <algorithm>
#include <cmath>

#include <QCoreApplication>

#include "core/models/MediaAsset.h"
#include "core/models/VideoLayout.h"
#include "core/platform/async/MediaReads.h"
#include "core/platform/json/JsonWriter.h"
#include "core/utilities/JsonNumberRounding.h"
#include "engine/editor/ToolError.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolMedia.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {
namespace {

std::string noGroup(const std::string& id) {
  return "No multicam group '" + id + "'. get_timeline lists multicamGroups.";
}

// An empty array passes too, since all_of over nothing is true. Callers therefore test the size
// themselves: createSection asks for two members, changeCam for one entry.
bool isListOfObjects(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); });
}

Json rangeJson(const FrameRange& r) { return Json::array({r.start, r.end}); }

// Each row becomes a [label, startFrame, endFrame] triple rather than an object, which keeps long
// programs short in the reply.
Json programJson(const std::vector<EditorViewModel::MulticamProgramRow>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(Json::array({r.label, r.startFrame, r.endFrame}));
  return out;
}

// The match is exact and case-sensitive, so "Mic" yields nullopt, which memberSpec turns into an
// error that names the member's path.
std::optional<MulticamSource::MemberKind> memberKind(const std::string& text) {
  if (text == "angle") return MulticamSource::MemberKind::angle;
  if (text == "mic") return MulticamSource::MemberKind::mic;
  if (text == "both") return MulticamSource::MemberKind::both;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

// The flags master, pinned and unsynced are written when they hold and left out otherwise, so a
// reader must take a missing flag as false.
Json ToolExecutor::memberRow(const MulticamSource::Member& member, const std::string& masterMemberId) {
  Json row{{"angleLabel", member.angleLabel},
           {"kind", std::string(toString(member.kind))},
           {"mediaRef", member.mediaRef},
           {"offsetSeconds", member.sync.offsetSeconds},
           {"confidence", member.sync.confidence}};
  if (member.id == masterMemberId) row["master"] = true;
  // A locked offset counts as pinned whatever its confidence, so a pinned member with confidence 0
  // is not called unsynced. An unlocked member at 0.4 gets neither flag. The negated test also
  // sends a NaN confidence to unsynced, which a plain <= 0 would not.
  if (member.sync.locked) row["pinned"] = true;
  else if (!(member.sync.confidence > 0)) row["unsynced"] = true;
  return row;
}

// An unknown group gives an empty array instead of an error, so callers that need the group to
// exist must check that first.
Json ToolExecutor::memberRows(const EditorViewModel& editor, const std::string& groupId) {
  Json rows = Json::array();
  if (const MulticamSource* group = editor.multicamGroup(groupId))
    for (const MulticamSource::Member& m : group->members) rows.push_back(memberRow(m, group->masterMemberId));
  return rows;
}

std::string ToolExecutor::requireGroup(const EditorViewModel& editor, const std::optional<std::string>& groupId) {
  if (!groupId) throw ToolError{"groupId is required."};
  if (!editor.multicamGroup(*groupId)) throw ToolError{noGroup(*groupId)};
  return *groupId;
}

// groupId takes precedence: when it is present, clipId is not looked at, and a bad groupId fails
// without falling back to the clip.
std::string ToolExecutor::resolveGroupId(const EditorViewModel& editor, const Json& args) {
  if (std::optional<std::string> group = argString(args, "groupId")) return requireGroup(editor, group);
  if (std::optional<std::string> clipId = argString(args, "clipId")) {
    const std::optional<Clip> clip = editor.clipFor(*clipId);
    // The clip may still carry the id of a group the editor no longer finds, so the group is
    // looked up as well. A missing clip, an ungrouped clip and a stale group id all end in the
    // same error.
    if (clip && clip->multicamGroupId && editor.multicamGroup(*clip->multicamGroupId)) return *clip->multicamGroupId;
    throw ToolError{"Clip '" + *clipId + "' is not part of a multicam group."};
  }
  throw ToolError{"Pass groupId or clipId."};
}

// Turns one member object into a spec, or throws with path in front so the caller can tell which
// entry failed. The asset's real type and audio are checked against the declared kind here, before
// any syncing starts.
EditorViewModel::MulticamMemberSpec ToolExecutor::memberSpec(const Json& member, const std::string& path,
                                                             const EditorViewModel& editor) {
  validateUnknownKeys(member, {"mediaRef", "kind", "angleLabel", "offsetSeconds"}, path);
  const std::string mediaRef = requireString(member, "mediaRef");
  const std::string kindText = requireString(member, "kind");
  const std::optional<MulticamSource::MemberKind> kind = memberKind(kindText);
  if (!kind) throw ToolError{path + ": kind must be angle, mic, or both."};
  const MediaAssetRef a = tools::asset(mediaRef, editor, path + " member");
  const bool video = a->type() == ClipType::video;
  switch (*kind) {
    case MulticamSource::MemberKind::angle:
      if (!video) throw ToolError{path + ": angle members must be video."};
      break;
    case MulticamSource::MemberKind::mic:
      // A video with sound can serve as a mic, so a camera file may be listed purely for its
      // audio; a silent video is refused.
      if (!(a->type() == ClipType::audio || (video && a->hasAudio()))) throw ToolError{path + ": mic members need audio."};
      break;
    case MulticamSource::MemberKind::both:
      if (!(video && a->hasAudio())) throw ToolError{path + ": 'both' members must be video with audio."};
      break;
  }
  EditorViewModel::MulticamMemberSpec spec;
  spec.mediaRef = mediaRef;
  spec.kind = *kind;
  spec.angleLabel = argString(member, "angleLabel");
  spec.pinnedOffsetSeconds = argDouble(member, "offsetSeconds");
  return spec;
}

// Returns the mediaRef of the member the others are synced against. An angle is never returned:
// naming one is an error, and the default search does not consider that kind.
std::string ToolExecutor::resolveMasterRef(const std::optional<std::string>& master,
                                           const std::vector<EditorViewModel::MulticamMemberSpec>& specs,
                                           const EditorViewModel& editor) {
  using Kind = MulticamSource::MemberKind;
  if (master) {
    // The id form of master is expanded against the known ids before it is compared with mediaRef,
    // while the label comparison uses the text as it was passed, ignoring case.
    const std::string expanded = expandOne(*master, currentIdUniverse(editor));
    const QString wanted = QString::fromStdString(*master);
    // The first member in list order that matches by ref or label decides. If two members share a
    // label and the first is an angle, the call fails rather than moving on to the second.
    for (const auto& s : specs) {
      const bool labelled =
          s.angleLabel && QString::fromStdString(*s.angleLabel).compare(wanted, Qt::CaseInsensitive) == 0;
      if (s.mediaRef != expanded && !labelled) continue;
      if (s.kind == Kind::angle)
        throw ToolError{"master '" + *master + "' is an angle \u2014 its audio is scratch. Pick a mic/both member."};
      return s.mediaRef;
    }
    throw ToolError{"master '" + *master + "' doesn't match a member's angleLabel or mediaRef."};
  }
  // The outer loop runs over kinds, so a mic wins over a 'both' member listed earlier: with cam1
  // as both, cam2 as angle and rec as mic, the result is rec.
  for (Kind wanted : {Kind::mic, Kind::both})
    for (const auto& s : specs)
      if (s.kind == wanted) return s.mediaRef;
  throw ToolError{"No mic member to sync against \u2014 mark one member as mic/both, or pin offsets explicitly."};
}

// create is taken by value so that it lives in the coroutine frame and can still be read after the
// co_await, where name and startFrame are needed. The QPointer turns null if the editor is
// destroyed in the meantime.
QCoro::Task<Json> ToolExecutor::createSection(Json create, QPointer<EditorViewModel> editor) {
  validateUnknownKeys(create, {"name", "members", "master", "startFrame", "searchWindowSeconds"},
                      "manage_multicam.create");
  auto members = create.find("members");
  if (members == create.end() || !isListOfObjects(*members) || members->size() < 2)
    throw ToolError{"create.members requires at least two entries (cameras and mics)."};
  std::vector<EditorViewModel::MulticamMemberSpec> specs;
  std::set<std::string> seen;
  for (size_t i = 0; i < members->size(); ++i) {
    const std::string path = "create.members[" + std::to_string(i) + "]";
    EditorViewModel::MulticamMemberSpec spec = memberSpec((*members)[i], path, *editor);
    // insert returns false in second when the ref is already there, so one media item can't fill
    // two members, not even under different kinds or labels.
    if (!seen.insert(spec.mediaRef).second) throw ToolError{path + ": duplicate mediaRef " + spec.mediaRef};
    specs.push_back(std::move(spec));
  }
  // Resolved before the sync so that a wrong master fails at once, without waiting for the members
  // to be analysed.
  const std::string masterRef = resolveMasterRef(argString(create, "master"), specs, *editor);
  const double window = argDouble(create, "searchWindowSeconds").value_or(240);
  const EditorViewModel::MulticamSyncOutcome synced =
      co_await editor->syncMulticamMembers(specs, masterRef, window, true);
  // The editor may have gone while the coroutine was suspended, so the pointer has to be tested
  // again before anything below dereferences it.
  if (!editor) throw ToolError{"Editor not available"};
  // A member whose file does not answer makes no group at all.
  for (const auto& f : synced.failures)
    if (async::media_reads::notAnsweredFileName(f.reason)) throw ToolError{f.reason};
  // The undo group opens after the sync and its failure check, so a member that stops the creation
  // leaves no undo step behind. A failed creation is thrown out of the lambda, which makes it
  // reach the caller as a ToolError like the argument errors.
  const auto made = tools::withUndoGroup(*editor, "Create Multicam (Agent)", [&] {
    auto creation = editor->createMulticamGroup(specs, synced.syncMaps, masterRef, argString(create, "name"),
                                                argInt(create, "startFrame"));
    if (!creation) throw creation.error();
    return *creation;
  });
  Json out{{"groupId", made.groupId}, {"members", memberRows(*editor, made.groupId)}, {"clipIds", made.clipIds}};
  // Failures that get this far did not stop the creation: the group exists, and these members are
  // reported with their reasons beside it.
  if (!synced.failures.empty()) {
    Json attention = Json::array();
    for (const auto& f : synced.failures) attention.push_back(Json{{"mediaRef", f.mediaRef}, {"reason", f.reason}});
    out["needsAttention"] = std::move(attention);
  }
  co_return out;
}

std::string ToolExecutor::ungroupSection(EditorViewModel& editor, const Json& ungroup) {
  validateUnknownKeys(ungroup, {"groupId"}, "manage_multicam.ungroup");
  // The id is checked before the undo group opens, so an unknown group fails without touching the
  // undo history.
  const std::string id = requireGroup(editor, argString(ungroup, "groupId"));
  tools::withUndoGroup(editor, "Ungroup Multicam (Agent)", [&] { editor.ungroupMulticam(id); });
  return id;
}

// create is looked at first, and a call that carries both keys runs create alone.
QCoro::Task<ToolResult> ToolExecutor::manageMulticam(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"create", "ungroup"}, "manage_multicam");
  // mutationResult compares this snapshot with the timeline afterwards, so it must be taken before
  // either section edits; taken later, the changes would be missing from the reply.
  const TimelineSnapshot before = timelineSnapshot(*editor);
  if (auto create = args.find("create"); create != args.end()) {
    if (!create->is_object()) throw ToolError{"manage_multicam.create must be an object."};
    Json created = co_await createSection(*create, editor);
    // createSection's own check doesn't cover this frame, which dereferences its own copy of the
    // pointer after a suspension.
    if (!editor) throw ToolError{"Editor not available"};
    co_return mutationResult(*editor, before, {}, Json{{"created", std::move(created)}});
  }
  if (auto ungroup = args.find("ungroup"); ungroup != args.end()) {
    if (!ungroup->is_object()) throw ToolError{"manage_multicam.ungroup must be an object."};
    const std::string id = ungroupSection(*editor, *ungroup);
    co_return mutationResult(*editor, before, {}, Json{{"ungrouped", id}});
  }
  throw ToolError{"Pass create or ungroup."};
}

// All entries are parsed into requests before the editor is changed, so an error in the last entry
// leaves the timeline as it was.
ToolResult ToolExecutor::changeCam(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"groupId", "clipId", "entries"}, "change_cam");
  const std::string groupId = resolveGroupId(editor, args);
  auto entries = args.find("entries");
  if (entries == args.end() || !isListOfObjects(*entries) || entries->empty())
    throw ToolError{"entries requires at least one {range, angle} entry."};
  std::vector<EditorViewModel::AngleSwitchRequest> requests;
  for (size_t i = 0; i < entries->size(); ++i) {
    const Json& e = (*entries)[i];
    const std::string path = "entries[" + std::to_string(i) + "]";
    validateUnknownKeys(e, {"range", "angle", "layout", "angles"}, path);
    auto range = e.find("range");
    std::optional<FrameRange> frames;
    if (range != e.end() && range->is_array() && range->size() == 2 && (*range)[0].is_number() &&
        (*range)[1].is_number()) {
      const double a = std::trunc((*range)[0].get<double>()), b = std::trunc((*range)[1].get<double>());
      // Fractions are cut before the comparison: [10.9, 20.2] becomes 10 to 20, while [10.2, 10.9]
      // becomes 10 to 10 and is refused as empty. The 9.2e18 bound sits just under the int64_t
      // limit, because casting a double outside that range is undefined behaviour.
      if (std::isfinite(a) && std::isfinite(b) && std::fabs(a) < 9.2e18 && std::fabs(b) < 9.2e18 && a < b)
        frames = FrameRange{static_cast<int64_t>(a), static_cast<int64_t>(b)};
    }
    if (!frames) throw ToolError{path + ": range must be [startFrame, endFrame) with start < end."};
    EditorViewModel::AngleSwitchRequest request;
    request.range = *frames;
    if (auto layout = e.find("layout"); layout != e.end() && layout->is_string()) {
      if (e.contains("angle"))
        throw ToolError{path + ": pass angle for a full-frame switch OR layout + angles, not both."};
      const std::string name = layout->get<std::string>();
      const std::optional<VideoLayout> chosen = videoLayoutFromString(name);
      // full is a real layout value but is refused here, since a full-frame switch is asked for
      // with angle; the list of valid names leaves it out for the same reason.
      if (!chosen || *chosen == VideoLayout::full) {
        std::vector<std::string> names;
        for (VideoLayout l : kAllVideoLayouts)
          if (l != VideoLayout::full) names.emplace_back(toString(l));
        throw ToolError{path + ": unknown layout '" + name + "'. Valid: " + joined(names) +
                        ". For full frame, pass angle instead."};
      }
      auto angles = e.find("angles");
      // The explicit empty test is needed because all_of accepts an empty array, which would give
      // a layout with no angles at all.
      const bool usable = angles != e.end() && angles->is_array() && !angles->empty() &&
                          std::all_of(angles->begin(), angles->end(), [](const Json& a) { return a.is_string(); });
      if (!usable) {
        std::vector<std::string> slotIds;
        for (const LayoutSlot& s : layoutSlots(*chosen)) slotIds.push_back(s.id);
        throw ToolError{path + ": layout needs angles \u2014 angleLabels in slot order (" + joined(slotIds) +
                        "); fewer than slots leaves cells empty."};
      }
      for (const Json& a : *angles) request.angles.push_back(a.get<std::string>());
      request.layout = *chosen;
    } else {
      auto angle = e.find("angle");
      if (angle == e.end() || !angle->is_string()) throw ToolError{"Missing required argument: angle"};
      // A full-frame switch is stored as a one-element angle list with the full layout, so
      // switchMulticamAngles receives one request shape for both forms.
      request.angles = {angle->get<std::string>()};
      request.layout = VideoLayout::full;
    }
    requests.push_back(std::move(request));
  }

  const TimelineSnapshot before = timelineSnapshot(editor);
  // The requests go in as one batch inside one undo group, so a single undo reverts the whole
  // call.
  const MulticamEngine::Outcome outcome = tools::withUndoGroup(editor, "Switch Angle (Agent)", [&] {
    auto switched = editor.switchMulticamAngles(groupId, requests);
    if (!switched) throw switched.error();
    return *switched;
  });
  Json extra{{"groupId", groupId}, {"switched", outcome.switched}};
  if (outcome.cutsMerged > 0) extra["cutsMerged"] = outcome.cutsMerged;
  if (!outcome.overlayClipIds.empty()) extra["overlayClipIds"] = outcome.overlayClipIds;
  if (!outcome.appliedRanges.empty()) {
    // Grows to the smallest range that covers every applied one: 100-200 and 400-450 give 100-450,
    // so the program rows also show the untouched stretch between them.
    FrameRange span = outcome.appliedRanges.front();
    for (const FrameRange& r : outcome.appliedRanges) {
      span.start = std::min(span.start, r.start);
      span.end = std::max(span.end, r.end);
    }
    extra["program"] = programJson(editor.multicamProgramRows(groupId, span));
  }
  if (!outcome.clamped.empty()) {
    Json clamped = Json::array();
    for (const auto& c : outcome.clamped)
      clamped.push_back(Json{{"requested", rangeJson(c.requested)}, {"applied", rangeJson(c.applied)}, {"culprit", c.culprit}});
    extra["clamped"] = std::move(clamped);
  }
  if (!outcome.skipped.empty()) {
    Json skipped = Json::array();
    for (const auto& s : outcome.skipped) skipped.push_back(Json{{"range", rangeJson(s.range)}, {"reason", s.reason}});
    extra["skipped"] = std::move(skipped);
  }
  // extra is the base object that mutationResult adds its own keys to, such as clips and notes, so
  // keys added here must not reuse those names.
  return mutationResult(editor, before, {}, extra);
}

ToolResult ToolExecutor::getMulticam(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"groupId", "clipId", "startFrame", "endFrame"}, "get_multicam");
  const std::string groupId = resolveGroupId(editor, args);
  // resolveGroupId hands back an id, so the group is fetched again for its name, and the pointer
  // is tested before use.
  const MulticamSource* group = editor.multicamGroup(groupId);
  if (!group) throw ToolError{noGroup(groupId)};
  const FrameWindow window = frameWindow(args);
  std::optional<FrameRange> range;
  if (window) range = FrameRange{window->first, window->second};
  // The set gives the track indexes in ascending order without repeats, and the array below keeps
  // that order.
  const std::set<int64_t> indexes = editor.multicamTrackIndexes(groupId);
  const Json doc{{"groupId", groupId},
                 {"name", group->name},
                 {"members", memberRows(editor, groupId)},
                 {"program", programJson(editor.multicamProgramRows(groupId, range))},
                 {"trackIndexes", std::vector<int64_t>(indexes.begin(), indexes.end())}};
  // Numbers are rounded to three decimals in the reply, so an offset of 1.23456 reads as 1.235. If
  // writing fails, the reply is an empty object rather than an error.
  auto text = json::write(roundJSONFloatingPointNumbers(doc, 3),
                          {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return ToolResult::text(text ? *text : "{}");
}

}  // namespace tremvalo
