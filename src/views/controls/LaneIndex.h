#pragma once
// Where the clips of one lane lie, so that drawing a span of the canvas
// visits only the clips over it, and what differs between two versions of
// a lane. An index describes one version of a track (the timeline shares
// unchanged tracks between its versions, so a track that is the same
// object needs no new index); it is made in one pass over that lane.
//
// Edits keep a lane's clips in start order; a lane found out of order is
// walked whole instead, so every answer stays right.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/MulticamSource.h"
#include "core/models/Timeline.h"
#include "session/editor/LinkGroupOffsets.h"

namespace tremvalo {

class LaneIndex {
 public:
  explicit LaneIndex(std::shared_ptr<const Track> track);

  const std::shared_ptr<const Track>& track() const { return track_; }
  const CowList<Clip>& clips() const { return track_->clips; }
  // The furthest end frame of the lane's clips; none without clips.
  std::optional<int64_t> end() const;
  // The clips, as a range [first, last) of stored positions, that may
  // overlap the frames [from, to); a superset only on an unsorted lane.
  std::pair<size_t, size_t> over(int64_t from, int64_t to) const;
  // The groups asked for by linkGroupMembers and multicamGroupMembers: their
  // ids and those ids' groupHash, sorted.
  struct GroupQuery {
    GroupIds ids;
    std::vector<uint32_t> hashes;
  };
  static GroupQuery groupQuery(GroupIds ids);
  // Appends the stored positions of the lane's clips in any of the link
  // groups asked for, and of those in the multicam groups. Their index is
  // made on the first ask (on the drawing thread), so an edit that changed
  // two lanes has only those two indexed again.
  void linkGroupMembers(const GroupQuery& groups, std::vector<size_t>& out) const;
  void multicamGroupMembers(const GroupQuery& groups, std::vector<size_t>& out) const;

 private:
  // (hash of the group id, stored position), in that order; 8 bytes a
  // grouped clip, so that a long timeline's index stays small.
  using GroupEntries = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Groups {
    GroupEntries link, multicam;
  };
  const Groups& groups() const;
  void members(const GroupEntries& entries, const GroupQuery& groups, bool link, std::vector<size_t>& out) const;

  std::shared_ptr<const Track> track_;
  bool sorted_ = true;
  std::vector<int64_t> reach_;  // reach_[i]: the furthest end of clips 0…i
  mutable std::shared_ptr<const Groups> groups_;
};

// The clips two versions of a lane do not share: stored positions
// [prefix, beforeEnd) of the old version and [prefix, nowEnd) of the new;
// the rest are the same clip objects in the same order at both ends.
struct LaneDifference {
  size_t prefix = 0, beforeEnd = 0, nowEnd = 0;
  bool empty() const { return prefix == beforeEnd && prefix == nowEnd; }
};
LaneDifference laneDifference(const CowList<Clip>& before, const CowList<Clip>& now);

// The frames [first, last) the given clips cover, none for no clip.
std::optional<std::pair<int64_t, int64_t>> framesOf(const CowList<Clip>& clips, size_t from, size_t to);

// Clip id -> frames it is out of sync with its link or multicam group, for
// the groups with a clip over frames [from, to) of the lanes (the tracks of
// one timeline, in order), each group's members found through the lanes'
// indexes instead of a walk over every clip.
std::map<std::string, int64_t> linkGroupOffsetsOver(const std::vector<std::shared_ptr<const LaneIndex>>& lanes,
                                                    int64_t from, int64_t to,
                                                    const std::vector<MulticamSource>& multicamSources, int64_t fps);

}  // namespace tremvalo
