#include "project/ProjectNeighbours.h"

#include <algorithm>

#include "editor/viewmodel/EditorViewModel.h"
#include "models/MediaAsset.h"

namespace tremvalo {

void ProjectNeighbours::updateManifestMetadata(EditorViewModel& editor, const MediaAssetRef& asset) {
  if (!asset) return;
  MediaManifest manifest = editor.mediaManifest();
  MediaManifestEntry entry = asset->toManifestEntry(editor.projectURL());
  auto it = std::find_if(manifest.entries.begin(), manifest.entries.end(),
                         [&](const MediaManifestEntry& e) { return e.id == entry.id; });
  if (it != manifest.entries.end())
    *it = std::move(entry);
  else
    manifest.entries.push_back(std::move(entry));
  editor.setMediaManifest(std::move(manifest));
}

}  // namespace tremvalo
