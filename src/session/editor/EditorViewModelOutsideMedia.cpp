// External media a package names that the user has not vouched for: kept
// in the library and in media.json as stored, shown as outside the
// package, read by nothing until the user's word.
#include <algorithm>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/OpenBeneath.h"
#include "engine/project/ExternalMediaRecord.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

bool namesOutside(const MediaManifestEntry& e) {
  return !e.source.isProject() && !e.source.path.empty() && e.source.path.front() == '/';
}

}  // namespace

ExternalMediaRecord& EditorViewModel::externalMedia() const {
  return externalMedia_ ? *externalMedia_ : ExternalMediaRecord::shared();
}

void EditorViewModel::setStoredMediaList(std::string digest) { storedMediaList_ = std::move(digest); }

std::function<void(const std::string&)> EditorViewModel::mediaListVoucher(bool wait) const {
  return [record = &externalMedia(), id = projectId_, wait](const std::string& digest) {
    if (id) record->addList(*id, digest, wait);
  };
}

ExternalMediaRecord::Grants EditorViewModel::recordedGrants() const {
  if (!projectId_) return {};
  return externalMedia().grantsFor(*projectId_, storedMediaList_);
}

std::set<std::string> EditorViewModel::withholdUnrecordedExternalMedia(const std::vector<MediaManifestEntry>& entries) {
  std::set<std::string> withheld = outsideMediaRefs_;
  const ExternalMediaRecord::Grants granted = recordedGrants();
  for (const MediaManifestEntry& e : entries) {
    if (!namesOutside(e)) continue;
    if (granted.contains(e.source.path)) {
      files::admitOutside(e.source.path);
      continue;
    }
    files::withholdOutside(this, e.source.path);
    withheld.insert(e.id);
  }
  if (withheld.size() > outsideMediaRefs_.size())
    Log::project().warning("restore: media outside the package not yet accepted count=" +
                           std::to_string(withheld.size() - outsideMediaRefs_.size()));
  setOutsideMediaRefs(withheld);
  return withheld;
}

void EditorViewModel::releaseRecordedOutsideMedia() {
  if (!projectId_ || outsideMediaRefs_.empty()) return;
  const ExternalMediaRecord::Grants granted = recordedGrants();
  std::vector<std::pair<std::string, std::string>> released;
  std::set<std::string> looked;
  for (const MediaManifestEntry& e : mediaManifest_.entries)
    // The first entry of an id names its file, as outsideMediaPath reads it.
    if (outsideMediaRefs_.contains(e.id) && looked.insert(e.id).second && namesOutside(e) &&
        granted.contains(e.source.path))
      released.emplace_back(e.id, e.source.path);
  releaseOutsideMedia(released);
}

std::optional<std::string> EditorViewModel::outsideMediaPath(const std::string& id) const {
  if (!outsideMediaRefs_.contains(id)) return std::nullopt;
  for (const MediaManifestEntry& e : mediaManifest_.entries)
    if (e.id == id) return namesOutside(e) ? std::optional<std::string>(e.source.path) : std::nullopt;
  return std::nullopt;
}

void EditorViewModel::releaseOutsideMedia(const std::vector<std::pair<std::string, std::string>>& released) {
  if (released.empty()) return;
  std::set<std::string> withheld = outsideMediaRefs_;
  for (const auto& [id, path] : released) {
    files::admitOutside(path);
    withheld.erase(id);
  }
  setOutsideMediaRefs(std::move(withheld));
  for (const auto& [id, path] : released)
    if (auto asset = mediaAssetsById_.find(id); asset != mediaAssetsById_.end() && asset->second)
      finalizeImportedAsset(asset->second, {});
}

void EditorViewModel::acceptOutsideMedia(const std::string& id) {
  const std::optional<std::string> path = outsideMediaPath(id);
  if (!path) return;
  // Without an id yet, the next save records it. The list on disk is the
  // one the user's word was given over.
  if (projectId_) {
    externalMedia().add(*projectId_, {*path});
    externalMedia().addList(*projectId_, storedMediaList_);
  }
  Log::project().notice("media outside the package accepted asset=" + id.substr(0, 8));
  releaseOutsideMedia({{id, *path}});
}

void EditorViewModel::recordOwnExternalMedia() {
  if (!projectId_) return;
  std::vector<std::string> paths;
  for (const MediaManifestEntry& e : mediaManifest_.entries)
    if (namesOutside(e) && !outsideMediaRefs_.contains(e.id)) paths.push_back(e.source.path);
  if (!paths.empty()) externalMedia().add(*projectId_, paths);
}

}  // namespace tremvalo
