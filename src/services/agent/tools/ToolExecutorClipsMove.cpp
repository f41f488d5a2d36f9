// move_clips and remove_clips: clips to other tracks and frames with their
// link partners, and out of the timeline with their whole link groups.
#include "core/platform/base/Checked.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

// Both destinations are optional here; that at least one is present is checked for each move in
// moveClips.
const ArgType& moveType() {
  static const ArgType type{"MoveClipsInput.Move",
                            {{"clipId", ArgKind::string, true},
                             {"toTrack", ArgKind::integer},
                             {"toFrame", ArgKind::integer}}};
  return type;
}
const ArgType& moveInputType() {
  static const ArgType type{"MoveClipsInput", {{"moves", ArgKind::array, true, &moveType()}}};
  return type;
}

// Null counts as absent. get converts without a kind check of its own, so the arguments must have
// gone through decodeToolArgs first.
std::optional<int64_t> optionalInt(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

// Checks each move, adds the link partners, resolves everything to track indices and frames, and
// hands the editor one list, so a bad entry stops the call before any clip moves.
ToolResult ToolExecutor::moveClips(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, moveInputType(), "move_clips");
  const Json& moves = args.at("moves");
  if (moves.empty()) throw ToolError{"Missing or empty 'moves' array"};
  clipTools::checkElementKeys(moves, moveType().allowedKeys(), "moves");

  struct ParsedMove {
    std::string clipId;
    std::optional<std::string> destTrackId;
    std::optional<int64_t> toFrame;
  };
  std::vector<ParsedMove> parsed;
  // This reference is used until the list is resolved, which works because nothing edits the
  // timeline before then.
  const Timeline& timeline = editor.activeTimeline();
  for (size_t i = 0; i < moves.size(); ++i) {
    const Json& m = moves[i];
    const std::string path = clipTools::elementPath("moves", i);
    const auto toTrack = optionalInt(m, "toTrack");
    const auto toFrame = optionalInt(m, "toFrame");
    if (!toTrack && !toFrame) throw ToolError{path + ": at least one of 'toTrack' or 'toFrame' is required"};
    const std::string clipId = m.at("clipId").get<std::string>();
    const auto at = editor.findClip(clipId);
    if (!at) throw ToolError{path + ": clip not found: " + clipId};
    std::optional<std::string> destTrackId;
    if (toTrack) {
      if (!checked::validIndex(*toTrack, timeline.tracks.size()))
        throw ToolError{path + ": toTrack " + std::to_string(*toTrack) + " out of range " +
                        clipTools::indexRange(timeline.tracks.size())};
      // Compatibility is judged by the type of the track the clip lies on, not by the clip's own
      // media type.
      const ClipType sourceType = timeline.tracks[static_cast<size_t>(at->trackIndex)].type;
      const Track& dest = timeline.tracks[static_cast<size_t>(*toTrack)];
      if (!isCompatible(sourceType, dest.type))
        throw ToolError{path + ": toTrack " + std::to_string(*toTrack) + " (" + std::string(toString(dest.type)) +
                        ") is incompatible with clip's " + std::string(toString(sourceType)) + " source track"};
      destTrackId = dest.id;
    }
    if (toFrame && *toFrame < 0)
      throw ToolError{path + ": toFrame must be >= 0 (got " + std::to_string(*toFrame) + ")"};
    parsed.push_back({clipId, destTrackId, toFrame});
  }

  // Partners follow a frame change at their offsets; one named by its own
  // move keeps it, and one shared by two moved clips follows the first.
  std::set<std::string> named;
  // All named clips go in before any partner is looked up, so order doesn't matter: if A moves to
  // 100 and its partner B is listed later with 40, B goes to 40.
  for (const ParsedMove& p : parsed) named.insert(p.clipId);
  std::vector<ParsedMove> all = parsed;
  for (const ParsedMove& p : parsed) {
    // A change of track alone leaves the partners where they are.
    if (!p.toFrame) continue;
    // A failed insert means the clip already has a move. Partners are added without a destination
    // track, so they stay on their own.
    for (const auto& partner : editor.partnerMoves(p.clipId, *p.toFrame))
      if (named.insert(partner.clipId).second) all.push_back({partner.clipId, std::nullopt, partner.toFrame});
  }

  std::vector<EditorViewModel::ClipMove> resolved;
  std::vector<std::string> touched;
  for (const ParsedMove& p : all) {
    const auto at = editor.findClip(p.clipId);
    if (!at) continue;
    int64_t track = at->trackIndex;
    if (p.destTrackId)
      if (auto index = clipTools::trackIndexOf(timeline, *p.destTrackId)) track = *index;
    const Clip& clip = timeline.tracks[static_cast<size_t>(at->trackIndex)].clips[static_cast<size_t>(at->clipIndex)];
    // A move that gives only a track keeps the clip's present start frame.
    resolved.push_back({p.clipId, track, p.toFrame.value_or(clip.startFrame)});
    touched.push_back(p.clipId);
  }
  // Judged on the full list, partners included, since a partner drawn along could break a rule
  // that the named clips alone do not.
  if (auto violation = editor.multicamMoveViolation(resolved)) throw ToolError{*violation};

  const TimelineSnapshot before = timelineSnapshot(editor);
  tools::withUndoGroup(editor, parsed.size() == 1 ? "Move Clip (Agent)" : "Move Clips (Agent)", [&] {
    if (!resolved.empty()) editor.moveClips(resolved);
  });
  return mutationResult(editor, before, touched);
}

// Every id must exist before anything is removed, so one unknown id refuses the whole call.
ToolResult ToolExecutor::removeClips(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"clipIds"}, "remove_clips");
  const std::vector<std::string> ids = argStringArray(args, "clipIds");
  if (ids.empty()) throw ToolError{"Missing or empty 'clipIds' array"};
  for (const std::string& id : ids)
    if (!editor.findClip(id)) throw ToolError{"Clip not found: " + id};
  // Naming one clip of a link group removes the whole group; the set also folds ids sent twice.
  const std::set<std::string> widened = editor.expandToLinkGroup(std::set<std::string>(ids.begin(), ids.end()));
  const TimelineSnapshot before = timelineSnapshot(editor);
  editor.removeClips(widened, true);
  return mutationResult(editor, before);
}

}  // namespace tremvalo
