#pragma once
// An index over the media folders, built for one operation: folders by id
// (a later record wins for a repeated id) and by parent (list order). Every
// walk keeps a visited set, so cycles and dangling parents in stored data
// end it instead of looping.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/MediaFolder.h"

namespace tremvalo {

class MediaFolderIndex {
 public:
  explicit MediaFolderIndex(const std::vector<MediaFolder>& folders);

  const MediaFolder* folder(const std::string& id) const;
  // From the root-most folder down to the given one (last); empty for none.
  std::vector<MediaFolder> path(const std::optional<std::string>& id) const;
  // The ids plus every folder id below any of them.
  std::set<std::string> idsIncludingDescendants(const std::set<std::string>& ids) const;

 private:
  void collectDescendantIds(const std::string& id, std::set<std::string>& into) const;

  std::map<std::string, MediaFolder> byId_;
  std::map<std::optional<std::string>, std::vector<MediaFolder>> children_;
};

}  // namespace tremvalo
