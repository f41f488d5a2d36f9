#pragma once
// How far linked and multicam clips are out of sync with their groups,
// from a given set of clips: for the timeline view, which keeps its own
// index of each lane's groups and so need not read every clip after an
// edit.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/models/MulticamSource.h"
#include "core/models/Timeline.h"

namespace tremvalo {

using GroupIds = std::unordered_set<std::string_view>;

// Clip id -> frames it is out of sync with its group (aligned clips absent)
// for the given link and multicam groups (a null set: every group), read
// from `members` alone, in timeline order: every clip of those groups must
// be among them; clips of no given group are passed over.
std::map<std::string, int64_t> linkGroupOffsetsAmong(const std::vector<const Clip*>& members,
                                                     const GroupIds* linkGroups, const GroupIds* multicamGroups,
                                                     const std::vector<MulticamSource>& multicamSources, int64_t fps);

}  // namespace tremvalo
