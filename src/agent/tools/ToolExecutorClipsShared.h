#pragma once
// Small pieces the clip tools share: element paths, the key check of
// nested argument objects, and track lookups. Private to the tool library.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "agent/tools/ToolArgs.h"
#include "models/Timeline.h"
#include "platform/json/Json.h"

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

// "(0..<count - 1>)", the range quoted by index refusals.
inline std::string indexRange(size_t count) {
  return "(0.." + std::to_string(static_cast<int64_t>(count) - 1) + ")";
}

}  // namespace tremvalo::clipTools
