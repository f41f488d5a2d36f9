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

std::set<std::string> EditorViewModel::withholdUnrecordedExternalMedia(const std::vector<MediaManifestEntry>& entries) {
  std::set<std::string> withheld = outsideMediaRefs_;
  for (const MediaManifestEntry& e : entries) {
    if (!namesOutside(e)) continue;
    if (projectId_ && externalMedia().contains(*projectId_, e.source.path)) {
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

std::optional<std::string> EditorViewModel::outsideMediaPath(const std::string& id) const {
  if (!outsideMediaRefs_.contains(id)) return std::nullopt;
  for (const MediaManifestEntry& e : mediaManifest_.entries)
    if (e.id == id) return namesOutside(e) ? std::optional<std::string>(e.source.path) : std::nullopt;
  return std::nullopt;
}

void EditorViewModel::releaseOutsideMedia(const std::string& id) {
  const std::optional<std::string> path = outsideMediaPath(id);
  std::set<std::string> withheld = outsideMediaRefs_;
  withheld.erase(id);
  if (path) files::admitOutside(*path);
  setOutsideMediaRefs(std::move(withheld));
  auto asset = mediaAssetsById_.find(id);
  if (asset != mediaAssetsById_.end() && asset->second) finalizeImportedAsset(asset->second, {});
}

void EditorViewModel::acceptOutsideMedia(const std::string& id) {
  const std::optional<std::string> path = outsideMediaPath(id);
  if (!path) return;
  // Without an id yet, the next save records it.
  if (projectId_) externalMedia().add(*projectId_, {*path});
  Log::project().notice("media outside the package accepted asset=" + id.substr(0, 8));
  releaseOutsideMedia(id);
}

void EditorViewModel::recordOwnExternalMedia() {
  if (!projectId_) return;
  std::vector<std::string> paths;
  for (const MediaManifestEntry& e : mediaManifest_.entries)
    if (namesOutside(e) && !outsideMediaRefs_.contains(e.id)) paths.push_back(e.source.path);
  if (!paths.empty()) externalMedia().add(*projectId_, paths);
}

}  // namespace tremvalo
