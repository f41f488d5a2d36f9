// Mutation results: what an editing tool changed on the active timeline,
// as one compact JSON text — changed clips in get_timeline's shape, runs of
// equally shifted clips, collapsed caption groups, removed clip ids, new
// tracks and a warning when track indices moved.
#include <algorithm>
#include <map>

#include "agent/tools/ToolExecutor.h"
#include "models/ClipType.h"
#include "platform/json/JsonWriter.h"
#include "utilities/JsonNumberRounding.h"

namespace tremvalo {

namespace {

// The clipsNote text in mutationResult spells out 30, so both have to change together.
constexpr size_t kMaxListedClips = 30;

// A number stored as floating point also gives the fallback, even if its value is whole.
int64_t intMember(const Json& object, const char* key, int64_t fallback = 0) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return fallback;
  return it->get<int64_t>();
}

// Serves as a sort key only, so a clip without usable frames simply sorts as if it started at 0.
int64_t firstFrame(const Json& clip) {
  auto it = clip.find("frames");
  if (it == clip.end() || !it->is_array() || it->empty() || !(*it)[0].is_number_integer()) return 0;
  return (*it)[0].get<int64_t>();
}

// The active timeline's tracks in stored form, each holding only the clips
// that shape the rows of `ids`: those clips, their link partners and the
// other members of their caption groups. Their compact rows come out as the
// whole timeline's would, at the cost of the change rather than of the
// timeline.
Json tracksShapingJson(const EditorViewModel& editor, const std::set<std::string>& ids) {
  const Timeline& t = editor.activeTimeline();
  // The first pass collects the link and caption groups of the wanted clips. The second can then
  // pick up members on any track, including tracks that come before the wanted clip.
  std::set<std::string> links, captions;
  for (const Track& track : t.tracks)
    for (const Clip& c : track.clips)
      if (ids.count(c.id)) {
        if (c.linkGroupId) links.insert(*c.linkGroupId);
        if (c.captionGroupId) captions.insert(*c.captionGroupId);
      }
  Json tracks = Json::array();
  for (const Track& track : t.tracks) {
    Json clips = Json::array();
    for (const Clip& c : track.clips)
      if (ids.count(c.id) || (c.linkGroupId && links.count(*c.linkGroupId)) ||
          (c.captionGroupId && captions.count(*c.captionGroupId)))
        clips.push_back(toJson(c));
    // A track without matching clips still gets a row, so a row's position stays equal to the
    // track's index.
    Json row = Json::object();
    row["clips"] = std::move(clips);
    tracks.push_back(std::move(row));
  }
  return tracks;
}

}  // namespace

// Records where each clip sits and nothing else about it. An edit that changes only a clip's
// properties is invisible to a comparison of two snapshots, which is why mutationResult also takes
// the touched ids.
ToolExecutor::TimelineSnapshot ToolExecutor::timelineSnapshot(const EditorViewModel& editor) {
  TimelineSnapshot snapshot;
  const Timeline& t = editor.activeTimeline();
  size_t clips = 0;
  for (const Track& track : t.tracks) clips += track.clips.size();
  snapshot.placements.reserve(clips);
  snapshot.trackIds.reserve(t.tracks.size());
  for (size_t ti = 0; ti < t.tracks.size(); ++ti) {
    const Track& track = t.tracks[ti];
    snapshot.trackIds.push_back(track.id);
    for (const Clip& c : track.clips)
      snapshot.placements[c.id] = ClipPlacement{track.id, static_cast<int64_t>(ti), c.startFrame, c.durationFrames};
  }
  return snapshot;
}

// Replaces the changed captions of larger groups with one summary per group and track. It removes
// their ids from the caller's set, so it must run before that set is turned into clip rows.
Json ToolExecutor::collapseCaptionGroups(const EditorViewModel& editor, std::set<std::string>& changed) {
  std::map<std::string, std::string> groupOfClip;
  std::map<std::string, size_t> changedPerGroup;
  for (const Track& track : editor.activeTimeline().tracks)
    for (const Clip& c : track.clips)
      if (changed.count(c.id) && c.captionGroupId) {
        groupOfClip[c.id] = *c.captionGroupId;
        ++changedPerGroup[*c.captionGroupId];
      }
  std::set<std::string> collapsed;
  for (const auto& [group, count] : changedPerGroup)
    if (count > 2) collapsed.insert(group);
  Json out = Json::array();
  if (collapsed.empty()) return out;
  // Holds just the changed captions, but tracksShapingJson adds the rest of their groups, so a
  // summary describes the whole group and not only its changed part.
  std::set<std::string> members;
  for (const auto& [clip, group] : groupOfClip)
    if (collapsed.count(group)) {
      changed.erase(clip);
      members.insert(clip);
    }
  for (const Json& track : compactTracks(tracksShapingJson(editor, members), editor, std::nullopt, false)) {
    for (const Json& summary : track.value("captionGroups", Json::array())) {
      // Link partners brought in for the rows may belong to other caption groups, and those are
      // left out here.
      if (!summary.contains("captionGroupId") || !collapsed.count(summary["captionGroupId"].get<std::string>()))
        continue;
      Json s = summary;
      s["track"] = intMember(track, "index");
      out.push_back(std::move(s));
    }
  }
  return out;
}

// Gathers rows under clip ids from three sources: ordinary compact rows, caption rows and, for ids
// that neither gave, the timeline itself. It then picks the wanted ids and sorts them by track and
// start.
Json ToolExecutor::readShapedClips(const EditorViewModel& editor, const std::set<std::string>& ids) {
  Json out = Json::array();
  if (ids.empty()) return out;
  std::map<std::string, Json> lookup;
  for (const Json& track : compactTracks(tracksShapingJson(editor, ids), editor, std::nullopt, true)) {
    const int64_t index = intMember(track, "index");
    for (const Json& clip : track.value("clips", Json::array())) {
      Json shaped = clip;
      shaped["track"] = index;
      // A row can carry a linked audio clip inside it. It is entered under that id as well, so
      // asking for either clip finds the same row.
      if (shaped.contains("audio") && shaped["audio"].contains("id"))
        lookup.emplace(shaped["audio"]["id"].get<std::string>(), shaped);
      lookup.emplace(shaped.value("id", ""), std::move(shaped));
    }
    for (const Json& group : track.value("captionGroups", Json::array()))
      for (const Json& row : group.value("clips", Json::array())) {
        // Caption rows are plain arrays with the id first, two frame values next and the text
        // fourth. Rows of another form are skipped, and the timeline pass below still covers their
        // clips.
        if (!row.is_array() || row.size() < 4 || !row[0].is_string()) continue;
        Json shaped = Json::object();
        shaped["id"] = row[0];
        shaped["track"] = index;
        shaped["frames"] = Json::array({row[1], row[2]});
        shaped["textContent"] = row[3];
        shaped["captionGroupId"] = group.value("captionGroupId", "");
        lookup.emplace(row[0].get<std::string>(), std::move(shaped));
      }
  }
  const Timeline& t = editor.activeTimeline();
  for (size_t ti = 0; ti < t.tracks.size(); ++ti)
    for (const Clip& c : t.tracks[ti].clips) {
      // Covers wanted clips that the compact form didn't list under their own id. The frames are
      // start and end, so a clip at 100 lasting 50 gives [100, 150].
      if (!ids.count(c.id) || lookup.count(c.id)) continue;
      Json shaped = Json::object();
      shaped["id"] = c.id;
      shaped["track"] = static_cast<int64_t>(ti);
      shaped["frames"] = Json::array({c.startFrame, c.startFrame + c.durationFrames});
      if (c.textContent) shaped["textContent"] = *c.textContent;
      if (c.captionGroupId) shaped["captionGroupId"] = *c.captionGroupId;
      lookup.emplace(c.id, std::move(shaped));
    }
  std::set<std::string> taken;
  std::vector<Json> objects;
  for (const std::string& id : ids) {
    auto it = lookup.find(id);
    if (it == lookup.end()) continue;
    // Two wanted ids can lead to one row, as with a video and its linked audio. The row's own id
    // decides, so it is listed once.
    if (!taken.insert(it->second.value("id", "")).second) continue;
    objects.push_back(it->second);
  }
  // Clips with the same track and start keep the order of their ids, which makes the output
  // repeatable.
  std::stable_sort(objects.begin(), objects.end(), [](const Json& a, const Json& b) {
    const int64_t ta = intMember(a, "track"), tb = intMember(b, "track");
    if (ta != tb) return ta < tb;
    return firstFrame(a) < firstFrame(b);
  });
  for (Json& o : objects) out.push_back(std::move(o));
  return out;
}

// Compares the timeline with the snapshot taken before the edit. Clips that were touched, added,
// resized or moved to another track are listed one by one, and larger sets moved by the same
// distance become runs. The snapshot must come from the same timeline, or unrelated clips show up
// as added and removed.
ToolResult ToolExecutor::mutationResult(const EditorViewModel& editor, const TimelineSnapshot& since,
                                        const std::vector<std::string>& touched, const Json& extra,
                                        const std::vector<std::string>& notes) {
  const TimelineSnapshot after = timelineSnapshot(editor);
  std::set<std::string> changed;
  // Touched ids that no longer exist are left out here and reported among the removed clips if the
  // snapshot had them.
  for (const std::string& id : touched)
    if (after.placements.count(id)) changed.insert(id);
  for (const auto& [id, placement] : after.placements)
    if (!since.placements.count(id)) changed.insert(id);

  struct Shift {
    std::string id;
    int64_t from = 0;
  };
  std::map<std::pair<int64_t, int64_t>, std::vector<Shift>> shifts;  // (track index, by) -> clips
  for (const auto& [id, now] : after.placements) {
    auto was = since.placements.find(id);
    if (was == since.placements.end()) continue;
    const ClipPlacement& before = was->second;
    // Compares the track's id and not its index, so inserting a track above doesn't mark every
    // clip below it as moved.
    if (before.trackId == now.trackId && before.start == now.start && before.duration == now.duration) continue;
    // A clip already due to be listed isn't counted in a run as well.
    if (changed.count(id)) continue;
    // Same track and length means a pure shift. A clip going from 100 to 130 on track 2 is filed
    // under track 2 with a shift of 30.
    if (before.trackId == now.trackId && before.duration == now.duration)
      shifts[{now.index, now.start - before.start}].push_back(Shift{id, before.start});
    else
      changed.insert(id);
  }
  Json runs = Json::array();
  for (const auto& [key, clips] : shifts) {  // ordered by track, then shift
    // One or two clips moved alike are clearer listed singly. Starts of 100, 160 and 240 on one
    // track, all moved by 30, become a run with fromFrame 100, by 30 and count 3.
    if (clips.size() < 3) {
      for (const Shift& s : clips) changed.insert(s.id);
      continue;
    }
    int64_t from = clips.front().from;
    // The clips aren't gathered in time order, so the earliest old start has to be searched for.
    for (const Shift& s : clips) from = std::min(from, s.from);
    Json run = Json::object();
    run["track"] = key.first;
    run["fromFrame"] = from;
    run["by"] = key.second;
    run["count"] = static_cast<int64_t>(clips.size());
    runs.push_back(std::move(run));
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Json& a, const Json& b) {
    if (a["track"] != b["track"]) return a["track"].get<int64_t>() < b["track"].get<int64_t>();
    return a["fromFrame"].get<int64_t>() < b["fromFrame"].get<int64_t>();
  });

  // The caller's extra fields form the base, and fields set below replace those of the same name.
  Json result = extra.is_object() ? extra : Json::object();
  // Has to precede readShapedClips, otherwise collapsed captions would be listed a second time as
  // clips and use up the limit.
  Json groups = collapseCaptionGroups(editor, changed);
  if (!groups.empty()) result["captionGroups"] = std::move(groups);
  Json clips = readShapedClips(editor, changed);
  if (clips.size() > kMaxListedClips) {
    result["clipsNote"] = "Showing 30 of " + std::to_string(clips.size()) +
                          " changed clips — re-read get_timeline for the rest.";
    // The rows are already sorted, so the ones kept are the first by track and start. The note
    // above reads the full count, which is why it is built before this cut.
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(kMaxListedClips), clips.end());
  }
  if (!clips.empty()) result["clips"] = std::move(clips);
  if (!runs.empty()) result["shifted"] = std::move(runs);

  std::vector<std::string> removed;
  for (const auto& [id, placement] : since.placements)
    if (!after.placements.count(id)) removed.push_back(id);
  std::sort(removed.begin(), removed.end());
  if (!removed.empty()) result["removedClipIds"] = removed;

  // New tracks are recognised by id, so a track that merely changed position isn't reported as
  // created.
  const std::set<std::string> beforeTracks(since.trackIds.begin(), since.trackIds.end());
  Json created = Json::array();
  for (size_t i = 0; i < after.trackIds.size(); ++i) {
    if (beforeTracks.count(after.trackIds[i])) continue;
    Json track = Json::object();
    track["index"] = static_cast<int64_t>(i);
    track["label"] = editor.timelineTrackDisplayLabel(static_cast<int64_t>(i));
    const auto& tracks = editor.activeTimeline().tracks;
    track["type"] = std::string(toString(tracks[i].type));
    created.push_back(std::move(track));
  }
  if (!created.empty()) result["createdTracks"] = std::move(created);

  bool indicesShifted = false;
  for (size_t i = 0; i < since.trackIds.size() && !indicesShifted; ++i) {
    auto at = std::find(after.trackIds.begin(), after.trackIds.end(), since.trackIds[i]);
    // A track that is gone or stands elsewhere makes old indices unreliable. Appending a track at
    // the end leaves every earlier index valid and gives no warning, while inserting one at the
    // top does.
    indicesShifted = at == after.trackIds.end() || static_cast<size_t>(at - after.trackIds.begin()) != i;
  }
  // The warning is left out when the caller's extra fields already include the tracks.
  std::vector<std::string> allNotes = notes;
  if (indicesShifted && !result.contains("tracks"))
    allNotes.push_back("Track indices shifted — re-read get_timeline before the next index-based call.");
  if (!allNotes.empty()) result["notes"] = allNotes;

  // Rounding covers the whole result, including the caller's extra fields.
  const Json rounded = roundJSONFloatingPointNumbers(result, 3);
  auto text = json::write(rounded, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return ToolResult::text(text ? *text : "{}");
}

}  // namespace tremvalo
