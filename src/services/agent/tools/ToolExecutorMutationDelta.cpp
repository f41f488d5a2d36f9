// Mutation results: what an editing tool changed on the active timeline,
// as one compact JSON text — changed clips in get_timeline's shape, runs of
// equally shifted clips, collapsed caption groups, removed clip ids, new
// tracks and a warning when track indices moved.
#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/models/ClipType.h"
#include "core/platform/json/JsonWriter.h"
#include "core/utilities/JsonNumberRounding.h"
#include "services/agent/tools/TimelineRows.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

constexpr size_t kMaxListedClips = 30;

int64_t intMember(const Json& object, const char* key, int64_t fallback = 0) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return fallback;
  return it->get<int64_t>();
}

int64_t firstFrame(const Json& clip) {
  auto it = clip.find("frames");
  if (it == clip.end() || !it->is_array() || it->empty() || !(*it)[0].is_number_integer()) return 0;
  return (*it)[0].get<int64_t>();
}

using ClipAt = ToolExecutor::ClipAt;
using ClipTracks = ToolExecutor::ClipTracks;

// The clip `at` names on the active timeline, if it is still there.
const Clip* clipAt(const Timeline& t, const ClipAt& at) {
  if (at.track >= t.tracks.size() || at.clip >= t.tracks[at.track].clips.size()) return nullptr;
  return &t.tracks[at.track].clips[at.clip];
}

// The active timeline's tracks in stored form, each holding only the clips
// that shape the rows of `ids`: those clips, their link partners and the
// other members of their caption groups, in track order. Their compact rows
// come out as the whole timeline's would, at the cost of the change rather
// than of the timeline: the clips of `ids` are read where they sit, and the
// other tracks are only walked for partners when there are groups.
Json tracksShapingJson(const EditorViewModel& editor, const ClipTracks& ids) {
  const Timeline& t = editor.activeTimeline();
  std::vector<std::set<size_t>> listed(t.tracks.size());
  std::set<std::string> links, captions;
  for (const auto& [id, at] : ids)
    if (const Clip* c = clipAt(t, at)) {
      listed[at.track].insert(at.clip);
      if (c->linkGroupId) links.insert(*c->linkGroupId);
      if (c->captionGroupId) captions.insert(*c->captionGroupId);
    }
  const bool grouped = !links.empty() || !captions.empty();
  Json tracks = Json::array();
  for (size_t ti = 0; ti < t.tracks.size(); ++ti) {
    const CowList<Clip>& clips = t.tracks[ti].clips;
    Json rows = Json::array();
    if (grouped) {
      for (size_t ci = 0; ci < clips.size(); ++ci) {
        const Clip& c = clips[ci];
        if (listed[ti].count(ci) || (c.linkGroupId && links.count(*c.linkGroupId)) ||
            (c.captionGroupId && captions.count(*c.captionGroupId)))
          rows.push_back(toJson(c));
      }
    } else {
      for (size_t ci : listed[ti]) rows.push_back(toJson(clips[ci]));
    }
    Json row = Json::object();
    row["clips"] = std::move(rows);
    tracks.push_back(std::move(row));
  }
  return tracks;
}

// Where one clip sat or sits: its track's id and index, its index in that
// track, and its frames.
struct ClipPlacement {
  std::string trackId;
  ClipAt at;
  int64_t start = 0;
  int64_t duration = 0;
};
using Placements = std::unordered_map<std::string, ClipPlacement>;

// The placements of the clips one side holds and the other does not hold
// as the same object on the same track: everything an edit can have moved,
// added or removed. Tracks and clips still shared between the two sides are
// unchanged and skipped, so the cost follows the edit, not the timeline.
struct PlacementDiff {
  Placements before, after;
};

PlacementDiff replacedPlacements(const CowList<Track>& was, const CowList<Track>& now) {
  PlacementDiff diff;
  std::unordered_map<std::string_view, size_t> wasIndex;
  wasIndex.reserve(was.size());
  for (size_t i = 0; i < was.size(); ++i) wasIndex.emplace(was[i].id, i);
  std::vector<bool> wasMatched(was.size(), false);
  auto add = [](Placements& into, const Track& track, size_t ti, size_t ci) {
    const Clip& c = track.clips[ci];
    into[c.id] = ClipPlacement{track.id, ClipAt{ti, ci}, c.startFrame, c.durationFrames};
  };
  auto addAll = [&](Placements& into, const Track& track, size_t ti) {
    for (size_t ci = 0; ci < track.clips.size(); ++ci) add(into, track, ti, ci);
  };
  for (size_t ti = 0; ti < now.size(); ++ti) {
    const Track& track = now[ti];
    auto at = wasIndex.find(track.id);
    if (at == wasIndex.end()) {
      addAll(diff.after, track, ti);
      continue;
    }
    wasMatched[at->second] = true;
    const Track& old = was[at->second];
    if (&old == &track) continue;  // the same track object: nothing in it changed
    // An edit leaves most of a track in place: the shared head and tail are
    // skipped by identity, and only the stretch between them is compared.
    const CowList<Clip>& a = old.clips;
    const CowList<Clip>& b = track.clips;
    size_t head = 0;
    while (head < a.size() && head < b.size() && &a[head] == &b[head]) ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && &a[a.size() - 1 - tail] == &b[b.size() - 1 - tail])
      ++tail;
    std::unordered_set<const Clip*> kept;
    for (size_t i = head; i < a.size() - tail; ++i) kept.insert(&a[i]);
    std::unordered_set<const Clip*> stayed;
    for (size_t i = head; i < b.size() - tail; ++i) {
      if (kept.count(&b[i])) {
        stayed.insert(&b[i]);
        continue;
      }
      add(diff.after, track, ti, i);
    }
    for (size_t i = head; i < a.size() - tail; ++i)
      if (!stayed.count(&a[i])) add(diff.before, old, at->second, i);
  }
  for (size_t i = 0; i < was.size(); ++i)
    if (!wasMatched[i]) addAll(diff.before, was[i], i);
  return diff;
}

// Where a clip of this id sits on the timeline, if one does.
std::optional<ClipAt> findClipAt(const CowList<Track>& tracks, const std::string& id) {
  for (size_t ti = 0; ti < tracks.size(); ++ti) {
    const CowList<Clip>& clips = tracks[ti].clips;
    for (size_t ci = 0; ci < clips.size(); ++ci)
      if (clips[ci].id == id) return ClipAt{ti, ci};
  }
  return std::nullopt;
}

}  // namespace

ToolExecutor::TimelineSnapshot ToolExecutor::timelineSnapshot(const EditorViewModel& editor) {
  return TimelineSnapshot{editor.activeTimeline().tracks};
}

Json ToolExecutor::collapseCaptionGroups(const EditorViewModel& editor, ClipTracks& changed) {
  std::map<std::string, std::string> groupOfClip;
  std::map<std::string, size_t> changedPerGroup;
  const Timeline& t = editor.activeTimeline();
  for (const auto& [id, at] : changed)
    if (const Clip* c = clipAt(t, at); c && c->captionGroupId) {
      groupOfClip[id] = *c->captionGroupId;
      ++changedPerGroup[*c->captionGroupId];
    }
  std::set<std::string> collapsed;
  for (const auto& [group, count] : changedPerGroup)
    if (count > 2) collapsed.insert(group);
  Json out = Json::array();
  if (collapsed.empty()) return out;
  ClipTracks members;
  for (const auto& [clip, group] : groupOfClip)
    if (collapsed.count(group)) {
      members.emplace(clip, changed.at(clip));
      changed.erase(clip);
    }
  for (const Json& track : compactTracks(tracksShapingJson(editor, members), editor, std::nullopt, false, false)) {
    for (const Json& summary : track.value("captionGroups", Json::array())) {
      if (!summary.contains("captionGroupId") || !collapsed.count(summary["captionGroupId"].get<std::string>()))
        continue;
      Json s = summary;
      s["track"] = intMember(track, "index");
      out.push_back(std::move(s));
    }
  }
  return out;
}

Json ToolExecutor::readShapedClips(const EditorViewModel& editor, const ClipTracks& ids) {
  Json out = Json::array();
  if (ids.empty()) return out;
  const Timeline& t = editor.activeTimeline();
  std::vector<Json> objects;
  const bool grouped = std::any_of(ids.begin(), ids.end(), [&](const auto& entry) {
    const Clip* c = clipAt(t, entry.second);
    return c && (c->linkGroupId || c->captionGroupId);
  });
  if (!grouped) {
    // Clips standing alone are shaped one by one, each as its own row.
    for (const auto& [id, at] : ids) {
      const Clip* c = clipAt(t, at);
      if (!c || c->id != id) continue;
      Json shaped = timelineRows::standaloneClipRow(*c);
      shaped["track"] = static_cast<int64_t>(at.track);
      objects.push_back(std::move(shaped));
    }
  } else {
    // Partners fold into the rows and caption groups collapse: the rows
    // come from the tracks these clips shape.
    std::map<std::string, Json> lookup;
    for (const Json& track : compactTracks(tracksShapingJson(editor, ids), editor, std::nullopt, true, false)) {
      const int64_t index = intMember(track, "index");
      for (const Json& clip : track.value("clips", Json::array())) {
        Json shaped = clip;
        shaped["track"] = index;
        if (shaped.contains("audio") && shaped["audio"].contains("id"))
          lookup.emplace(shaped["audio"]["id"].get<std::string>(), shaped);
        lookup.emplace(shaped.value("id", ""), std::move(shaped));
      }
      for (const Json& group : track.value("captionGroups", Json::array()))
        for (const Json& row : group.value("clips", Json::array())) {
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
    for (const auto& [id, at] : ids) {
      const Clip* c = clipAt(t, at);
      if (!c || lookup.count(id)) continue;
      Json shaped = Json::object();
      shaped["id"] = c->id;
      shaped["track"] = static_cast<int64_t>(at.track);
      shaped["frames"] = Json::array({c->startFrame, c->startFrame + c->durationFrames});
      if (c->textContent) shaped["textContent"] = *c->textContent;
      if (c->captionGroupId) shaped["captionGroupId"] = *c->captionGroupId;
      lookup.emplace(c->id, std::move(shaped));
    }
    std::set<std::string> taken;
    for (const auto& [id, track] : ids) {
      auto it = lookup.find(id);
      if (it == lookup.end()) continue;
      if (!taken.insert(it->second.value("id", "")).second) continue;
      objects.push_back(it->second);
    }
  }
  std::stable_sort(objects.begin(), objects.end(), [](const Json& a, const Json& b) {
    const int64_t ta = intMember(a, "track"), tb = intMember(b, "track");
    if (ta != tb) return ta < tb;
    return firstFrame(a) < firstFrame(b);
  });
  for (Json& o : objects) out.push_back(std::move(o));
  return out;
}

ToolResult ToolExecutor::mutationResult(const EditorViewModel& editor, const TimelineSnapshot& since,
                                        const std::vector<std::string>& touched, const Json& extra,
                                        const std::vector<std::string>& notes) {
  const CowList<Track>& now = editor.activeTimeline().tracks;
  const PlacementDiff diff = replacedPlacements(since.tracks, now);
  ClipTracks changed;
  for (const std::string& id : touched) {
    if (auto placed = diff.after.find(id); placed != diff.after.end())
      changed.emplace(id, placed->second.at);
    else if (!diff.before.count(id))
      if (std::optional<ClipAt> at = findClipAt(now, id)) changed.emplace(id, *at);
  }
  for (const auto& [id, placement] : diff.after)
    if (!diff.before.count(id)) changed.emplace(id, placement.at);

  struct Shift {
    std::string id;
    int64_t from = 0;
    ClipAt at;
  };
  std::map<std::pair<int64_t, int64_t>, std::vector<Shift>> shifts;  // (track index, by) -> clips
  for (const auto& [id, placed] : diff.after) {
    auto was = diff.before.find(id);
    if (was == diff.before.end()) continue;
    const ClipPlacement& before = was->second;
    if (before.trackId == placed.trackId && before.start == placed.start && before.duration == placed.duration)
      continue;
    if (changed.count(id)) continue;
    if (before.trackId == placed.trackId && before.duration == placed.duration)
      shifts[{static_cast<int64_t>(placed.at.track), placed.start - before.start}].push_back(
          Shift{id, before.start, placed.at});
    else
      changed.emplace(id, placed.at);
  }
  Json runs = Json::array();
  for (const auto& [key, clips] : shifts) {  // ordered by track, then shift
    if (clips.size() < 3) {
      for (const Shift& s : clips) changed.emplace(s.id, s.at);
      continue;
    }
    int64_t from = clips.front().from;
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

  Json result = extra.is_object() ? extra : Json::object();
  Json groups = collapseCaptionGroups(editor, changed);
  if (!groups.empty()) result["captionGroups"] = std::move(groups);
  Json clips = readShapedClips(editor, changed);
  if (clips.size() > kMaxListedClips) {
    result["clipsNote"] = "Showing 30 of " + std::to_string(clips.size()) +
                          " changed clips — re-read get_timeline for the rest.";
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(kMaxListedClips), clips.end());
  }
  if (!clips.empty()) result["clips"] = std::move(clips);
  if (!runs.empty()) result["shifted"] = std::move(runs);

  std::vector<std::string> removed;
  for (const auto& [id, placement] : diff.before)
    if (!diff.after.count(id)) removed.push_back(id);
  std::sort(removed.begin(), removed.end());
  if (!removed.empty()) result["removedClipIds"] = removed;

  std::vector<std::string> beforeIds, afterIds;
  for (const Track& track : since.tracks) beforeIds.push_back(track.id);
  for (const Track& track : now) afterIds.push_back(track.id);
  const std::set<std::string> beforeTracks(beforeIds.begin(), beforeIds.end());
  Json created = Json::array();
  for (size_t i = 0; i < afterIds.size(); ++i) {
    if (beforeTracks.count(afterIds[i])) continue;
    Json track = Json::object();
    track["index"] = static_cast<int64_t>(i);
    track["label"] = editor.timelineTrackDisplayLabel(static_cast<int64_t>(i));
    track["type"] = std::string(toString(now[i].type));
    created.push_back(std::move(track));
  }
  if (!created.empty()) result["createdTracks"] = std::move(created);

  bool indicesShifted = false;
  for (size_t i = 0; i < beforeIds.size() && !indicesShifted; ++i) {
    auto at = std::find(afterIds.begin(), afterIds.end(), beforeIds[i]);
    indicesShifted = at == afterIds.end() || static_cast<size_t>(at - afterIds.begin()) != i;
  }
  std::vector<std::string> allNotes = notes;
  if (indicesShifted && !result.contains("tracks"))
    allNotes.push_back("Track indices shifted — re-read get_timeline before the next index-based call.");
  if (!allNotes.empty()) result["notes"] = allNotes;

  const Json rounded = roundJSONFloatingPointNumbers(result, 3);
  auto text = json::write(rounded, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
  return ToolResult::text(text ? *text : "{}");
}

}  // namespace tremvalo
