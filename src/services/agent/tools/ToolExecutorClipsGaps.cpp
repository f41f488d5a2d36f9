// close_gaps and manage_tracks: edits of whole tracks. close_gaps ripples
// the black gaps out of the storyline; manage_tracks reorders, flags and
// removes tracks, addressing them by their index at the call's start.
#include <algorithm>

#include "core/platform/base/Checked.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolExecutorClipsShared.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

// The track that carries the programme: the video track with the most clip
// frames (earliest on a tie); overlay tracks and tracks with text never.
std::optional<int64_t> storylineTrack(const Timeline& timeline) {
  std::optional<int64_t> best;
  int64_t bestScore = 0;
  for (size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& t = timeline.tracks[i];
    // Skipping empty tracks means a returned index names a track that had at least one clip, and
    // closeGaps can treat nullopt as nothing to work on.
    if (t.role == TrackRole::overlay || t.clips.empty()) continue;
    if (std::any_of(t.clips.begin(), t.clips.end(), [](const Clip& c) { return c.mediaType == ClipType::text; }))
      continue;
    // The bonus puts video ahead of longer tracks of other types: a video track with 10 clip
    // frames scores 1,000,000,010 and beats an audio track with 5,000. Another type is still
    // picked when no video track qualifies.
    int64_t score = t.type == ClipType::video ? 1'000'000'000 : 0;
    for (const Clip& c : t.clips) score = checked::addSat(score, c.durationFrames);
    // The strict comparison keeps the earlier track on a tie; the test for an unset best lets the
    // first candidate in even with a score of 0.
    if (!best || score > bestScore) {
      best = static_cast<int64_t>(i);
      bestScore = score;
    }
  }
  return best;
}

// Holes before and between the clips, in ascending order, each running from its first black frame
// to the start of the next clip. Clips at 10 to 30 and 50 to 60 give {0, 10} and {30, 50}. The
// space after the last clip is not a gap.
std::vector<FrameRange> gaps(const Track& track) {
  // Sorting pointers leaves the track's own order alone and copies no clips; they hold only while
  // the track is unchanged, which this call guarantees.
  std::vector<const Clip*> clips;
  for (const Clip& c : track.clips) clips.push_back(&c);
  std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });
  std::vector<FrameRange> out;
  if (clips.empty()) return out;
  if (clips.front()->startFrame >= 1) out.push_back({0, clips.front()->startFrame});
  for (size_t i = 1; i < clips.size(); ++i) {
    const int64_t end = clips[i - 1]->startFrame + clips[i - 1]->durationFrames;
    // Clips that abut or overlap add nothing, so no range is empty or reversed.
    if (end < clips[i]->startFrame) out.push_back({end, clips[i]->startFrame});
  }
  return out;
}

bool holdsMulticam(const Track& t) {
  return std::any_of(t.clips.begin(), t.clips.end(), [](const Clip& c) { return c.multicamGroupId.has_value(); });
}

// A value that isn't a boolean reads as not sent, so a row whose only flag is "muted": "yes" is
// refused by manageTracks as having no flag.
std::optional<bool> flag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A missing key and a value of another kind both give an empty list, so manageTracks can loop
// without asking which parts were sent.
Json listOrEmpty(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_array() ? *it : Json::array();
}

}  // namespace

// Measures the gaps and ripples them out, pass after pass, until none is found, the editor refuses
// or the pass limit is reached. The storyline is chosen once, so that later passes can't switch to
// another track.
ToolResult ToolExecutor::closeGaps(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {}, "close_gaps");
  const auto storyline = storylineTrack(editor.activeTimeline());
  if (!storyline) throw ToolError{"No storyline track with clips found."};
  // Taken before the first edit, because mutationResult receives it as the state to report
  // against.
  const TimelineSnapshot before = timelineSnapshot(editor);
  int64_t gapsClosed = 0;
  int64_t removedFrames = 0;
  std::optional<std::string> laterRefusal;
  tools::withUndoGroup(editor, "Close Gaps (Agent)", [&] {
    // The bound ends the loop even if ripples keep leaving gaps behind.
    for (int pass = 0; pass < 32; ++pass) {
      // Fetched again in each pass, since the ripple edits the timeline; the ranges in found are
      // values and don't depend on this reference.
      const auto& tracks = editor.activeTimeline().tracks;
      if (!checked::validIndex(*storyline, tracks.size())) break;
      const std::vector<FrameRange> found = gaps(tracks[static_cast<size_t>(*storyline)]);
      if (found.empty()) break;
      const auto outcome = editor.rippleDeleteRangesOnTrack(*storyline, found, {});
      if (!outcome.isOk()) {
        // Nothing has changed yet on a first refusal, so it is an error. Once a pass has
        // succeeded, its work is kept and the refusal becomes a note.
        if (gapsClosed == 0) throw ToolError{"Ripple delete refused: " + outcome.reason};
        laterRefusal = outcome.reason;
        break;
      }
      gapsClosed += static_cast<int64_t>(found.size());
      removedFrames += outcome.report.removedFrames;
    }
  });
  if (gapsClosed == 0)
    return ToolResult::text("No gaps on the storyline — timeline already plays continuously from 00:00.");
  const Json extra = {{"gapsClosed", gapsClosed}, {"removedFrames", removedFrames}};
  std::vector<std::string> notes;
  if (laterRefusal) notes.push_back("A later pass refused: " + *laterRefusal + ".");
  return mutationResult(editor, before, {}, extra, notes);
}

// Turns each index into a track id and runs its checks before the undo group opens, so input
// refused here leaves the timeline as it was. The edits then run in a fixed order: moves, flags,
// removals.
ToolResult ToolExecutor::manageTracks(EditorViewModel& editor, const Json& args) {
  validateUnknownKeys(args, {"reorder", "set", "remove"}, "manage_tracks");
  // A copy, so that indices keep their meaning while tracks move: with reorder {index 2, to 0} and
  // remove [2], both entries mean the same track.
  const std::vector<Track> tracksAtStart = editor.activeTimeline().tracks;
  auto trackId = [&](int64_t index, const std::string& path) {
    if (!checked::validIndex(index, tracksAtStart.size()))
      throw ToolError{path + ": track index " + std::to_string(index) + " out of range (timeline has " +
                      std::to_string(tracksAtStart.size()) + " tracks)"};
    return tracksAtStart[static_cast<size_t>(index)].id;
  };
  const std::set<std::string> multicamTracks = [&] {
    std::set<std::string> ids;
    for (const Track& t : tracksAtStart)
      if (holdsMulticam(t)) ids.insert(t.id);
    return ids;
  }();

  // Moves run one after another, so a later one meets the order left by those before it.
  struct Move {
    std::string trackId;
    int64_t to;
  };
  struct FlagSetting {
    std::string trackId;
    // Unset means leave the flag alone, which is different from false.
    std::optional<bool> muted, hidden, syncLocked;
  };
  std::vector<Move> moves;
  std::vector<FlagSetting> settings;
  std::vector<std::string> removals;

  const Json reorder = listOrEmpty(args, "reorder");
  for (size_t i = 0; i < reorder.size(); ++i) {
    const std::string path = clipTools::elementPath("reorder", i);
    const Json& e = reorder[i];
    if (!e.is_object()) throw ToolError{path + " must be an object"};
    validateUnknownKeys(e, {"index", "to"}, path);
    const auto index = argInt(e, "index");
    const auto to = argInt(e, "to");
    if (!index || !to) throw ToolError{path + ": 'index' and 'to' are required"};
    moves.push_back({trackId(*index, path), *to});
  }
  const Json set = listOrEmpty(args, "set");
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string path = clipTools::elementPath("set", i);
    const Json& e = set[i];
    if (!e.is_object()) throw ToolError{path + " must be an object"};
    validateUnknownKeys(e, {"index", "muted", "hidden", "syncLocked"}, path);
    const auto index = argInt(e, "index");
    if (!index) throw ToolError{path + ": 'index' is required"};
    FlagSetting s{"", flag(e, "muted"), flag(e, "hidden"), flag(e, "syncLocked")};
    if (!s.muted && !s.hidden && !s.syncLocked)
      throw ToolError{path + ": pass at least one of muted, hidden, syncLocked"};
    s.trackId = trackId(*index, path);
    settings.push_back(std::move(s));
  }
  const Json remove = listOrEmpty(args, "remove");
  for (size_t i = 0; i < remove.size(); ++i) {
    const std::string path = clipTools::elementPath("remove", i);
    const Json& e = remove[i];
    // Any JSON number: clients write 1.0 as readily as 1.
    std::optional<int64_t> index;
    // is_number_integer is true for unsigned numbers too, hence the exclusion. An unsigned value
    // above INT64_MAX matches no branch and is refused below instead of wrapping to a negative
    // index.
    if (e.is_number_integer() && !e.is_number_unsigned()) index = e.get<int64_t>();
    else if (e.is_number_unsigned() && e.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      index = static_cast<int64_t>(e.get<uint64_t>());
    else if (e.is_number_float()) index = checked::toInt<int64_t>(e.get<double>());
    if (!index) throw ToolError{path + " must be a track index"};
    removals.push_back(trackId(*index, path));
  }
  if (moves.empty() && settings.empty() && removals.empty())
    throw ToolError{"Nothing to do — pass at least one of reorder, set, remove."};
  for (const std::string& id : removals)
    if (multicamTracks.count(id))
      throw ToolError{"A multicam group's track can't be removed — delete the group's clips first (remove_clips) and "
                      "the empty track prunes itself."};
  // An unset optional doesn't equal false, so only an explicit request to unlock is refused; a row
  // that just mutes a multicam track passes.
  for (const FlagSetting& s : settings)
    if (s.syncLocked == false && multicamTracks.count(s.trackId))
      throw ToolError{"Sync lock stays on for a multicam group's tracks — unlocking would let ripples shift the "
                      "group's members apart."};

  const TimelineSnapshot before = timelineSnapshot(editor);
  tools::withUndoGroup(editor, "Manage Tracks (Agent)", [&] {
    if (!moves.empty()) {
      // The timeline as it was before the live moves, which commitTrackReorder needs once they
      // have all been applied.
      const Timeline copy = editor.timeline();
      for (const Move& m : moves) editor.reorderTrackLive(m.trackId, m.to);
      editor.commitTrackReorder(copy);
    }
    for (const FlagSetting& s : settings) {
      // Looked up by id because the moves above may have shifted the track from the index the
      // caller sent.
      const auto index = clipTools::trackIndexOf(editor.activeTimeline(), s.trackId);
      if (!index) continue;
      const Track& t = editor.activeTimeline().tracks[static_cast<size_t>(*index)];
      // Read before the first toggle, since t refers into the timeline that the toggles edit.
      const bool muted = t.muted, hidden = t.hidden, syncLocked = t.syncLocked;
      // The editor offers a toggle, not a setter: without the comparison, muted: true on a muted
      // track would unmute it.
      if (s.muted && *s.muted != muted) editor.toggleTrackFlag(*index, &Track::muted, "Mute Track", "Unmute Track");
      if (s.hidden && *s.hidden != hidden) editor.toggleTrackFlag(*index, &Track::hidden, "Hide Track", "Show Track");
      if (s.syncLocked && *s.syncLocked != syncLocked) editor.toggleTrackSyncLock(*index);
    }
    // Removals come last, after the flag lookups. The set folds repeats, so remove [1, 1] asks for
    // one track.
    if (!removals.empty()) editor.removeTracks(std::set<std::string>(removals.begin(), removals.end()));
  });

  Json rows = Json::array();
  const Timeline& after = editor.activeTimeline();
  for (size_t i = 0; i < after.tracks.size(); ++i) {
    const Track& t = after.tracks[i];
    Json row = {{"index", static_cast<int64_t>(i)},
                {"label", editor.timelineTrackDisplayLabel(static_cast<int64_t>(i))},
                {"type", std::string(toString(t.type))}};
    // Only departures from the usual state are written: a row without these keys is an audible,
    // visible, sync-locked track.
    if (t.muted) row["muted"] = true;
    if (t.hidden) row["hidden"] = true;
    if (!t.syncLocked) row["syncLocked"] = false;
    rows.push_back(std::move(row));
  }
  std::vector<std::string> notes;
  if (!moves.empty() || !removals.empty())
    notes.push_back("Track indices changed — 'tracks' is the new order; index 0 renders on top.");
  // Other timelines can hold this one as a sequence clip, so losing tracks here alters their
  // picture as well; the loop collects their names for a warning.
  if (!removals.empty()) {
    std::string names;
    for (const Timeline& t : editor.timelines()) {
      if (t.id == after.id) continue;
      bool references = false;
      for (const Track& track : t.tracks)
        for (const Clip& c : track.clips)
          references = references || (c.sourceClipType == ClipType::sequence && c.mediaRef == after.id);
      // Added after all of a timeline's clips are scanned, so it is named once however many of its
      // clips refer here.
      if (references) names += (names.empty() ? "" : ", ") + std::string("\u00AB") + t.name + "\u00BB";
    }
    if (!names.empty())
      notes.push_back("WARNING: sequence clips in " + names + " reference THIS timeline." +
                      (after.totalFrames() > 0
                           ? " Removing its tracks changes them too."
                           : " It is now EMPTY — those clips will render BLACK. If you removed tracks as a "
                             "workaround (e.g. to exclude from export), undo now and use export_all_timelines "
                             "exclude instead."));
  }
  return mutationResult(editor, before, {}, Json{{"tracks", rows}}, notes);
}

}  // namespace tremvalo
