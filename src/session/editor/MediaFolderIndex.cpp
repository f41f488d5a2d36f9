/*
 * Builds two maps in one pass, one to climb from a folder to its parents and one to descend to its
 * children. Both hold copies, so the index does not depend on the list it was given.
 */
#include "session/editor/MediaFolderIndex.h"

#include <algorithm>

namespace tremvalo {

MediaFolderIndex::MediaFolderIndex(const std::vector<MediaFolder>& folders) {
  for (const MediaFolder& f : folders) {
    byId_[f.id] = f;
    children_[f.parentFolderId].push_back(f);
  }
}

const MediaFolder* MediaFolderIndex::folder(const std::string& id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

std::vector<MediaFolder> MediaFolderIndex::path(const std::optional<std::string>& id) const {
  std::vector<MediaFolder> chain;
  std::set<std::string> visited;
  std::optional<std::string> current = id;
  while (current) {
    if (!visited.insert(*current).second) break;
    const MediaFolder* f = folder(*current);
    if (!f) break;
    chain.push_back(*f);
    current = f->parentFolderId;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::set<std::string> MediaFolderIndex::idsIncludingDescendants(const std::set<std::string>& ids) const {
  std::set<std::string> all = ids;
  for (const std::string& id : ids) collectDescendantIds(id, all);
  return all;
}

void MediaFolderIndex::collectDescendantIds(const std::string& id, std::set<std::string>& into) const {
  auto it = children_.find(id);
  if (it == children_.end()) return;
  // A child already in the set is not entered. If it was one of the ids asked for, the loop in
  // idsIncludingDescendants still descends from it in its own turn.
  for (const MediaFolder& child : it->second)
    if (into.insert(child.id).second) collectDescendantIds(child.id, into);
}

}  // namespace tremvalo
