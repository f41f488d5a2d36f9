#pragma once
// The media items the clips of a timeline use, kept across edits: a lane
// that is the same track object as before is not looked at, and of one an
// edit changed only the clips the two versions do not share are counted
// out and in. An edit of a few clips costs those clips, not the timeline.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/models/Timeline.h"

namespace tremvalo {

class UsedMediaSet {
 public:
  // Follows the timeline (another one is counted afresh); whether the set
  // of used items changed.
  bool follow(const Timeline& timeline);
  const std::set<std::string>& used() const { return used_; }
  const std::string& timelineId() const { return timelineId_; }

 private:
  void add(const std::string& mediaRef);
  void remove(const std::string& mediaRef);

  bool started_ = false;
  std::string timelineId_;
  std::vector<std::shared_ptr<const Track>> lanes_;
  std::unordered_map<std::string, int64_t> counts_;
  std::set<std::string> used_;
  bool changed_ = false;
};

}  // namespace tremvalo
