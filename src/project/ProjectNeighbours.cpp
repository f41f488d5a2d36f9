#include "project/ProjectNeighbours.h"

#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {

void ProjectNeighbours::updateManifestMetadata(EditorViewModel& editor, const MediaAssetRef& asset) {
  editor.updateManifestMetadata(asset);
}

void ProjectNeighbours::seedGenerationLogFromAssets(EditorViewModel& editor) { editor.seedGenerationLogFromAssets(); }

}  // namespace tremvalo
