#pragma once
// Small pieces the clip tools share: element paths, the key check of
// nested argument objects, and track lookups. Private to the tool library.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/models/Timeline.h"
#include "core/platform/json/Json.h"
#include "engine/editor/SessionTypes.h"
#include "services/agent/tools/ToolArgs.h"

namespace tremvalo::clipTools {

// "entries[2]".
inline std::string elementPath(const std::string& list, size_t index) {
  return list + "[" + std::to_string(index) + "]";
}

// Every object element of `list` checked against `allowed`, all of them
// before anything else looks at the elements.
inline void checkElementKeys(const Json& list, const std::set<std::string>& allowed, const std::string& name) {
  if (!list.is_array()) return;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].is_object()) validateUnknownKeys(list[i], allowed, elementPath(name, i));
}

inline std::optional<int64_t> trackIndexOf(const Timeline& timeline, const std::string& trackId) {
  for (size_t i = 0; i < timeline.tracks.size(); ++i)
    if (timeline.tracks[i].id == trackId) return static_cast<int64_t>(i);
  return std::nullopt;
}

// A clip read where it lies, and where that is.
struct FoundClip {
  const Clip* clip = nullptr;  // null for an id no clip has
  ClipLocation at;
};

// The first clip of each id, tracks then clips in order, on `timeline`,
// found in one walk for all ids.
inline std::vector<FoundClip> findClips(const Timeline& timeline, const std::vector<std::string>& ids) {
  std::vector<FoundClip> found(ids.size());
  // Unequal lengths and last characters settle most comparisons inline.
  const auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
  };
  std::unordered_multimap<std::string_view, size_t> wanted;
  constexpr size_t kCompared = 4;  // more ids than this are looked up by hash
  if (ids.size() > kCompared)
    for (size_t i = 0; i < ids.size(); ++i) wanted.emplace(ids[i], i);
  size_t left = ids.size();
  const auto take = [&](size_t i, const Clip& c, size_t ti, size_t ci) {
    if (found[i].clip) return;
    found[i] = {&c, {static_cast<int64_t>(ti), static_cast<int64_t>(ci)}};
    --left;
  };
  for (size_t ti = 0; ti < timeline.tracks.size(); ++ti) {
    const auto& clips = timeline.tracks[ti].clips;
    for (size_t ci = 0; ci < clips.size(); ++ci) {
      const Clip& c = clips[ci];
      if (ids.size() > kCompared) {
        auto [from, to] = wanted.equal_range(c.id);
        for (auto it = from; it != to; ++it) take(it->second, c, ti, ci);
      } else {
        for (size_t i = 0; i < ids.size(); ++i)
          if (same(c.id, ids[i])) take(i, c, ti, ci);
      }
      if (left == 0) return found;
    }
  }
  return found;
}

// "(0..<count - 1>)", the range quoted by index refusals.
inline std::string indexRange(size_t count) {
  return "(0.." + std::to_string(static_cast<int64_t>(count) - 1) + ")";
}

}  // namespace tremvalo::clipTools
