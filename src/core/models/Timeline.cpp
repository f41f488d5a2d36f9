/*
 * Answers questions about tracks and timelines (runs of clips, total length, nested timelines) and
 * carries them to and from JSON. Writing has two routes over the same field lists: toJson builds a
 * Json value, while encoding::writeTimeline appends text to a string. Reading goes down from
 * timeline to track to clip, and a level adds its count of left-out clips to its caller's only
 * after it has succeeded itself. The overloads that take a Json hand over to the json::View ones
 * in decoding, so the rules for each type stand in one place.
 */
#include "core/models/Timeline.h"
#include "core/models/FileCoding.h"
#include "core/models/ProjectFileStream.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/platform/base/Checked.h"
#include "core/platform/json/SplicedWriter.h"

namespace tremvalo {

std::string_view toString(TrackRole r) {
  switch (r) {
    case TrackRole::content: return "content";
    case TrackRole::overlay: return "overlay";
  }
  // Only a value outside the enum gets here; it is named like the default role.
  return "content";
}

// Exact, case-sensitive match. None makes the track decoder keep the default role, content.
std::optional<TrackRole> trackRoleFromString(std::string_view s) {
  if (s == "content") return TrackRole::content;
  if (s == "overlay") return TrackRole::overlay;
  return std::nullopt;
}

// --- Queries -----------------------------------------------------------------

std::set<std::string> Track::contiguousClipIds(int64_t fromEnd,
                                               const std::optional<std::string>& excludeId) const {
  // Sorts pointers, since the method is const and must leave the stored order alone. The sort is
  // stable: of two clips with the same start, the one stored first is looked at first.
  std::vector<const Clip*> sorted;
  sorted.reserve(clips.size());
  for (const auto& c : clips) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });

  std::set<std::string> run;
  int64_t expected = fromEnd;
  for (const Clip* c : sorted) {
    // Skipped before its position is tested, so the excluded clip neither joins the run nor breaks
    // it.
    if (excludeId && c->id == *excludeId) continue;
    if (c->startFrame < fromEnd) continue;
    // A gap and an overlap both end the run. With fromEnd 30 and clips at 30..60, 50..80 and
    // 60..90, the second starts at 50 where 60 is expected, so only the first is returned.
    if (c->startFrame != expected) break;
    run.insert(c->id);
    auto next = checked::add(expected, c->durationFrames);
    if (!next) break;  // no clip can start past the 64-bit range
    expected = *next;
  }
  return run;
}

int64_t Timeline::totalFrames() const {
  // An optional rather than a starting 0, so that ends below zero count too: a lone clip at -50
  // lasting 20 frames gives -30, not 0.
  std::optional<int64_t> longest;
  for (const auto& t : tracks)
    for (const auto& c : t.clips) {
      int64_t end = checked::addSat(c.startFrame, c.durationFrames);
      if (!longest || end > *longest) longest = end;
    }
  return longest.value_or(0);
}

std::optional<int64_t> Timeline::trackIndex(const std::string& trackId) const {
  for (size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].id == trackId) return static_cast<int64_t>(i);
  return std::nullopt;
}

bool Timeline::hasAudioClips() const {
  return std::any_of(tracks.begin(), tracks.end(), [](const Track& t) {
    return t.type == ClipType::audio && !t.clips.empty();
  });
}

// Walks breadth first over a growing work list. Each id is therefore first met at its smallest
// depth, and marking it visited there cannot hide timelines that a shorter path would reach within
// maxDepth.
std::vector<const Timeline*> Timeline::reachableTimelines(const Resolve& resolve,
                                                          int64_t maxDepth,
                                                          const Include& include) const {
  // Starting with this timeline's own id keeps it out of the result when a nested timeline refers
  // back to it.
  std::unordered_set<std::string> visited{id};
  std::vector<std::pair<const Timeline*, int64_t>> work{{this, 0}};
  std::vector<const Timeline*> found;
  for (size_t i = 0; i < work.size(); ++i) {
    // The entry is copied, not referenced: emplace_back below may move the list's storage while
    // the loops still use timeline and depth.
    const auto [timeline, depth] = work[i];
    if (depth >= maxDepth) continue;
    for (const auto& track : timeline->tracks)
      for (const auto& clip : track.clips) {
        if (clip.sourceClipType != ClipType::sequence) continue;
        // Marked before it is resolved, so an id that is unknown or refused by include is not
        // asked about again. Nothing below a refused timeline is searched through it.
        if (!visited.insert(clip.mediaRef).second) continue;
        const Timeline* nested = resolve ? resolve(clip.mediaRef) : nullptr;
        if (!nested || (include && !include(*nested))) continue;
        found.push_back(nested);
        work.emplace_back(nested, depth + 1);
      }
  }
  return found;
}

// --- JSON ----------------------------------------------------------------------

namespace {

// A track's members in their order, "clips" left empty.
Json trackFields(const Track& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["type"] = std::string(toString(t.type));
  j["muted"] = t.muted;
  j["hidden"] = t.hidden;
  j["syncLocked"] = t.syncLocked;
  j["role"] = std::string(toString(t.role));
  // Keeps the list's place between role and displayHeight; toJson and writeTimeline put the clips
  // in under this key, so the names must match.
  j["clips"] = Json::array();
  j["displayHeight"] = t.displayHeight;
  return j;
}

// A timeline's members in their order, "tracks" left empty.
Json timelineFields(const Timeline& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["fps"] = t.fps;
  j["width"] = t.width;
  j["height"] = t.height;
  j["settingsConfigured"] = t.settingsConfigured;
  // Left out when unset, not written as null; reading then leaves folderId empty.
  if (t.folderId) j["folderId"] = *t.folderId;
  j["tracks"] = Json::array();
  return j;
}

}  // namespace

Json toJson(const Track& t) { return json::withList(trackFields(t), "clips", t.clips); }

Json toJson(const Timeline& t) { return json::withList(timelineFields(t), "tracks", t.tracks); }

namespace encoding {

// Writes through two nested callbacks, one per track and one per clip. All levels get the same
// error pointer, so the caller has one place to look whichever level fails.
bool writeTimeline(std::string& out, const Timeline& t, json::WriteError* error) {
  auto writeClip = [error](std::string& o, const Clip& c) { return encoding::writeClip(o, c, error); };
  auto writeTrack = [&](std::string& o, const Track& track) {
    return json::writeSplicedList(o, trackFields(track), "clips", track.clips, writeClip, error);
  };
  return json::writeSplicedList(out, timelineFields(t), "tracks", t.tracks, writeTrack, error);
}

}  // namespace encoding

Json toJson(const TimelineViewState& v) {
  Json j = Json::object();
  j["playheadFrame"] = v.playheadFrame;
  j["zoomScale"] = v.zoomScale;
  j["scrollOffsetX"] = v.scrollOffsetX;
  return j;
}

namespace decoding {
// Absent keys keep the defaults of Track, so a track stored without an id gets a fresh one.
// Failures are held by the reader and come out in finish, which is why the reads carry on without
// returning early.
json::Decoded<Track> decodeTrackCountingDrops(json::View j, size_t* droppedClips, ClipLists* lists) {
  using json::Field;
  json::ObjectReader r(j);
  Track t;
  if (auto v = r.read<std::string>("id")) t.id = std::move(*v);
  if (auto v = r.readEnum("type", &clipTypeFromString, Field::required)) t.type = *v;
  if (auto v = r.read<bool>("muted")) t.muted = *v;
  if (auto v = r.read<bool>("hidden")) t.hidden = *v;
  if (auto v = r.read<bool>("syncLocked")) t.syncLocked = *v;
  if (auto v = r.readEnum("role", &trackRoleFromString)) t.role = *v;
  size_t dropped = 0;
  // With lists given, the clips come from its take; otherwise they are decoded here one by one.
  // Both ways count the left-out clips in dropped.
  if (lists) {
    if (auto v = lists->take(r.find("clips"), &dropped)) t.clips = std::move(*v);
  } else if (auto v = r.listDroppingFailures("clips", &decodeClip, &dropped)) {
    t.clips = std::move(*v);
  }
  // A stored 10 becomes 32 and a stored 500 becomes 200.
  if (auto v = r.read<double>("displayHeight")) t.displayHeight = std::clamp(*v, 32.0, 200.0);
  auto result = r.finish(std::move(t));
  // Added to the caller's total, not assigned, so that one counter can serve many tracks. A failed
  // track leaves it untouched.
  if (result && droppedClips) *droppedClips += dropped;
  return result;
}

json::Decoded<Track> decodeTrackCountingDrops(json::View j, size_t* droppedClips) {
  return decodeTrackCountingDrops(j, droppedClips, nullptr);
}
}  // namespace decoding

json::Decoded<Track> decodeTrackCountingDrops(const Json& j, size_t* droppedClips) {
  return decoding::decodeTrackCountingDrops(j, droppedClips);
}

namespace decoding {
json::Decoded<Track> decodeTrack(json::View j) { return decodeTrackCountingDrops(j, nullptr); }
}  // namespace decoding
json::Decoded<Track> decodeTrack(const Json& j) { return decoding::decodeTrack(j); }

namespace decoding {
// Needs fps, width, height and tracks; the other keys fall back to the defaults of Timeline.
json::Decoded<Timeline> decodeTimelineCountingDrops(json::View j, size_t* droppedClips, ClipLists* lists) {
  using json::Field;
  json::ObjectReader r(j);
  Timeline t;
  if (auto v = r.read<std::string>("id")) t.id = std::move(*v);
  if (auto v = r.read<std::string>("name")) t.name = std::move(*v);
  if (auto v = r.read<int64_t>("fps", Field::required)) t.fps = *v;
  if (auto v = r.read<int64_t>("width", Field::required)) t.width = *v;
  if (auto v = r.read<int64_t>("height", Field::required)) t.height = *v;
  if (auto v = r.read<bool>("settingsConfigured")) t.settingsConfigured = *v;
  if (auto v = r.read<std::string>("folderId")) t.folderId = std::move(*v);
  size_t dropped = 0;
  // The tracks add to the local counter, not to the caller's. If a later track fails the whole
  // timeline, the drops already counted from earlier ones go no further.
  auto track = [&dropped, lists](json::View e) { return decodeTrackCountingDrops(e, &dropped, lists); };
  if (auto v = r.list("tracks", track, Field::required)) t.tracks = std::move(*v);
  auto result = r.finish(std::move(t));
  if (result && droppedClips) *droppedClips += dropped;
  return result;
}

json::Decoded<Timeline> decodeTimelineCountingDrops(json::View j, size_t* droppedClips) {
  return decodeTimelineCountingDrops(j, droppedClips, nullptr);
}
}  // namespace decoding

json::Decoded<Timeline> decodeTimelineCountingDrops(const Json& j, size_t* droppedClips) {
  return decoding::decodeTimelineCountingDrops(j, droppedClips);
}

namespace decoding {
// The null pointer means that the number of left-out clips is not reported.
json::Decoded<Timeline> decodeTimeline(json::View j) {
  return decodeTimelineCountingDrops(j, nullptr);
}
}  // namespace decoding

json::Decoded<Timeline> decodeTimeline(const Json& j) {
  return decoding::decodeTimeline(j);
}

namespace decoding {
json::Decoded<TimelineViewState> decodeTimelineViewState(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  TimelineViewState v;
  if (auto x = r.read<int64_t>("playheadFrame", Field::required)) v.playheadFrame = *x;
  if (auto x = r.read<double>("zoomScale", Field::required)) v.zoomScale = *x;
  if (auto x = r.read<double>("scrollOffsetX", Field::required)) v.scrollOffsetX = *x;
  return r.finish(std::move(v));
}
}  // namespace decoding

json::Decoded<TimelineViewState> decodeTimelineViewState(const Json& j) {
  return decoding::decodeTimelineViewState(j);
}

}  // namespace tremvalo
