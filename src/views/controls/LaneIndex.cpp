#include "views/controls/LaneIndex.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "core/platform/base/Checked.h"

namespace tremvalo {

LaneIndex::LaneIndex(std::shared_ptr<const Track> track) : track_(std::move(track)) {
  const CowList<Clip>& clips = track_->clips;
  reach_.reserve(clips.size());
  int64_t furthest = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    if (i > 0 && c.startFrame < clips[i - 1].startFrame) sorted_ = false;
    furthest = std::max(furthest, checked::addSat(c.startFrame, c.durationFrames));
    reach_.push_back(furthest);
  }
}

std::optional<int64_t> LaneIndex::end() const {
  if (reach_.empty()) return std::nullopt;
  return reach_.back();
}

std::pair<size_t, size_t> LaneIndex::over(int64_t from, int64_t to) const {
  const CowList<Clip>& clips = track_->clips;
  if (!sorted_) return {0, clips.size()};
  // Clips before `first` all end at or before `from`; those from `last` on
  // all start at or after `to`.
  const size_t first = static_cast<size_t>(std::partition_point(reach_.begin(), reach_.end(),
                                                                [&](int64_t r) { return r <= from; }) -
                                           reach_.begin());
  size_t lo = first, hi = clips.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (clips[mid].startFrame < to)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {first, std::max(first, lo)};
}

namespace {

uint32_t groupHash(std::string_view id) { return static_cast<uint32_t>(std::hash<std::string_view>{}(id)); }

}  // namespace

const LaneIndex::Groups& LaneIndex::groups() const {
  if (groups_) return *groups_;
  auto made = std::make_shared<Groups>();
  const CowList<Clip>& clips = track_->clips;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& c = clips[i];
    if (c.linkGroupId) made->link.emplace_back(groupHash(*c.linkGroupId), static_cast<uint32_t>(i));
    if (c.multicamGroupId) made->multicam.emplace_back(groupHash(*c.multicamGroupId), static_cast<uint32_t>(i));
  }
  std::sort(made->link.begin(), made->link.end());
  std::sort(made->multicam.begin(), made->multicam.end());
  groups_ = std::move(made);
  return *groups_;
}

LaneIndex::GroupQuery LaneIndex::groupQuery(GroupIds ids) {
  GroupQuery q{std::move(ids), {}};
  q.hashes.reserve(q.ids.size());
  for (std::string_view id : q.ids) q.hashes.push_back(groupHash(id));
  std::sort(q.hashes.begin(), q.hashes.end());
  q.hashes.erase(std::unique(q.hashes.begin(), q.hashes.end()), q.hashes.end());
  return q;
}

void LaneIndex::members(const GroupEntries& entries, const GroupQuery& groups, bool link,
                        std::vector<size_t>& out) const {
  const CowList<Clip>& clips = track_->clips;
  // Both sorted by hash: one pass through each, not a search per group.
  auto e = entries.begin();
  for (uint32_t hash : groups.hashes) {
    while (e != entries.end() && e->first < hash) ++e;
    // Two ids may share a hash: the clip's own id decides.
    for (; e != entries.end() && e->first == hash; ++e) {
      const Clip& c = clips[e->second];
      const auto& group = link ? c.linkGroupId : c.multicamGroupId;
      if (group && groups.ids.contains(*group)) out.push_back(e->second);
    }
    if (e == entries.end()) break;
  }
}

void LaneIndex::linkGroupMembers(const GroupQuery& groups, std::vector<size_t>& out) const {
  if (!groups.hashes.empty()) members(this->groups().link, groups, true, out);
}

void LaneIndex::multicamGroupMembers(const GroupQuery& groups, std::vector<size_t>& out) const {
  if (!groups.hashes.empty()) members(this->groups().multicam, groups, false, out);
}

std::map<std::string, int64_t> linkGroupOffsetsOver(const std::vector<std::shared_ptr<const LaneIndex>>& lanes,
                                                    int64_t from, int64_t to,
                                                    const std::vector<MulticamSource>& multicamSources, int64_t fps) {
  GroupIds linkGroups, multicamGroups;
  for (const auto& lane : lanes) {
    const CowList<Clip>& clips = lane->clips();
    const auto [first, last] = lane->over(from, to);
    for (size_t i = first; i < last; ++i) {
      const Clip& c = clips[i];
      if (!c.linkGroupId && !c.multicamGroupId) continue;
      if (c.startFrame >= to || checked::addSat(c.startFrame, c.durationFrames) <= from) continue;
      if (c.linkGroupId) linkGroups.insert(*c.linkGroupId);
      if (c.multicamGroupId) multicamGroups.insert(*c.multicamGroupId);
    }
  }
  if (linkGroups.empty() && multicamGroups.empty()) return {};
  const LaneIndex::GroupQuery link = LaneIndex::groupQuery(std::move(linkGroups));
  const LaneIndex::GroupQuery multicam = LaneIndex::groupQuery(std::move(multicamGroups));
  // Every member of those groups, lane by lane in stored order, as a walk
  // over the whole timeline would meet them.
  std::vector<const Clip*> members;
  std::vector<size_t> positions;
  for (const auto& lane : lanes) {
    positions.clear();
    lane->linkGroupMembers(link, positions);
    lane->multicamGroupMembers(multicam, positions);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (size_t i : positions) members.push_back(&lane->clips()[i]);
  }
  return linkGroupOffsetsAmong(members, &link.ids, &multicam.ids, multicamSources, fps);
}

LaneDifference laneDifference(const CowList<Clip>& before, const CowList<Clip>& now) {
  // The same object is the same clip: an edit clones what it writes.
  const size_t shorter = std::min(before.size(), now.size());
  size_t prefix = 0;
  while (prefix < shorter && &before[prefix] == &now[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < shorter - prefix && &before[before.size() - 1 - suffix] == &now[now.size() - 1 - suffix]) ++suffix;
  return {prefix, before.size() - suffix, now.size() - suffix};
}

std::optional<std::pair<int64_t, int64_t>> framesOf(const CowList<Clip>& clips, size_t from, size_t to) {
  std::optional<std::pair<int64_t, int64_t>> span;
  for (size_t i = from; i < to && i < clips.size(); ++i) {
    const Clip& c = clips[i];
    const int64_t end = checked::addSat(c.startFrame, std::max<int64_t>(c.durationFrames, 0));
    if (!span)
      span = {c.startFrame, end};
    else
      span = {std::min(span->first, c.startFrame), std::max(span->second, end)};
  }
  return span;
}

}  // namespace tremvalo
