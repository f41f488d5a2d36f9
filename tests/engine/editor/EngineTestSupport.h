#pragma once
// Small builders for the edit-engine tests, the compact JSON the rows
// compare against, and the whole-timeline consistency check that every
// edited timeline must pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/models/Timeline.h"
#include "core/platform/json/JsonWriter.h"
#include "engine/editor/FrameRange.h"

namespace tremvalo::enginetest {

inline Clip clipAt(std::string id, int64_t start, int64_t duration) {
  Clip c;
  c.id = std::move(id);
  c.mediaRef = "M";
  c.startFrame = start;
  c.durationFrames = duration;
  return c;
}

inline Track trackOf(std::string id, std::vector<Clip> clips, bool syncLocked = true) {
  Track t;
  t.id = std::move(id);
  t.syncLocked = syncLocked;
  t.clips = std::move(clips);
  return t;
}

// Compact, keys in insertion order, "/" left as it is (ids of flattened
// clips hold one).
inline std::string text(const Json& j) {
  json::WriteOptions options;
  options.escapeSlashes = false;
  return json::write(j, options).value();
}

// Ids the test did not choose (fresh UUIDs of new pieces) are renamed in
// the order met, so rows can spell them: first "new1", then "new2".
class IdNames {
 public:
  explicit IdNames(std::set<std::string> known) : known_(std::move(known)) {}
  std::string operator()(const std::string& id) {
    if (known_.count(id)) return id;
    auto [it, inserted] = fresh_.try_emplace(id);
    if (inserted) it->second = "new" + std::to_string(fresh_.size());
    return it->second;
  }

 private:
  std::set<std::string> known_;
  std::map<std::string, std::string> fresh_;
};

inline std::set<std::string> idsOf(const std::vector<Clip>& clips) {
  std::set<std::string> ids;
  for (const Clip& c : clips) ids.insert(c.id);
  return ids;
}

inline std::set<std::string> idsOf(const Timeline& t) {
  std::set<std::string> ids;
  for (const Track& track : t.tracks)
    for (const Clip& c : track.clips) ids.insert(c.id);
  return ids;
}

// [{"id":"A","startFrame":0,"durationFrames":50,"trimStartFrame":0,"trimEndFrame":10}, ...]
inline Json fragments(const std::vector<Clip>& clips, IdNames& names) {
  Json list = Json::array();
  for (const Clip& c : clips) {
    Json j = Json::object();
    j["id"] = names(c.id);
    j["startFrame"] = c.startFrame;
    j["durationFrames"] = c.durationFrames;
    j["trimStartFrame"] = c.trimStartFrame;
    j["trimEndFrame"] = c.trimEndFrame;
    list.push_back(std::move(j));
  }
  return list;
}

// {"V1":[...],"A1":[...]} keyed by track id, in track order.
inline Json fragments(const Timeline& t, IdNames& names) {
  Json j = Json::object();
  for (const Track& track : t.tracks) j[track.id] = fragments(track.clips, names);
  return j;
}

inline Json shiftsJson(const std::vector<ClipShift>& shifts) {
  Json list = Json::array();
  for (const ClipShift& s : shifts)
    list.push_back({{"clipId", s.clipId}, {"newStartFrame", s.newStartFrame}});
  return list;
}

inline Json rangesJson(const std::vector<FrameRange>& ranges) {
  Json list = Json::array();
  for (const FrameRange& r : ranges) list.push_back(Json::array({r.start, r.end}));
  return list;
}

// Ids unique over the whole timeline, every clip at least one frame long,
// and no two clips of a track covering the same frame.
inline void expectConsistent(const Timeline& t) {
  std::set<std::string> ids;
  for (const Track& track : t.tracks) {
    std::vector<const Clip*> byStart;
    for (const Clip& c : track.clips) {
      EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
      EXPECT_GE(c.durationFrames, 1) << c.id << " on " << track.id;
      byStart.push_back(&c);
    }
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const Clip* a, const Clip* b) { return a->startFrame < b->startFrame; });
    for (size_t i = 1; i < byStart.size(); ++i)
      EXPECT_LE(byStart[i - 1]->startFrame + byStart[i - 1]->durationFrames, byStart[i]->startFrame)
          << byStart[i - 1]->id << " overlaps " << byStart[i]->id << " on " << track.id;
  }
}

inline Timeline timelineOf(std::vector<Track> tracks) {
  Timeline t;
  t.id = "T";
  t.tracks = std::move(tracks);
  return t;
}

}  // namespace tremvalo::enginetest
