/*
 * Passes the document's requests on to the agent service, the generation service or the editor
 * itself, keeping no state between calls.
 */
#include "project/ProjectNeighbours.h"

#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {

// An absent package is handed on as it is, leaving its meaning to the agent service.
void ProjectNeighbours::loadChatSessions(EditorViewModel& editor, const std::optional<QUrl>& package) {
  editor.agentService().loadSessions(package);
}

void ProjectNeighbours::setChatSessionsChangedHandler(EditorViewModel& editor, std::function<void()> handler) {
  // The handler is moved into the service, so whatever it captures must outlive its last call
  // there.
  editor.agentService().setOnSessionsChanged(std::move(handler));
}

std::optional<std::vector<ChatSessionSource>> ProjectNeighbours::chatSessions(EditorViewModel& editor) {
  return editor.agentService().chatSessionSources();
}

void ProjectNeighbours::updateManifestMetadata(EditorViewModel& editor, const MediaAssetRef& asset) {
  editor.updateManifestMetadata(asset);
}

void ProjectNeighbours::seedGenerationLogFromAssets(EditorViewModel& editor) { editor.seedGenerationLogFromAssets(); }

void ProjectNeighbours::resumePendingGenerations(EditorViewModel& editor) {
  editor.generationService().resumePendingGenerations(editor);
}

void ProjectNeighbours::identifySpeakers(EditorViewModel& editor, bool transcribeMissing) {
  editor.identifySpeakers(transcribeMissing);
}

}  // namespace tremvalo
