#include "session/document/ProjectNeighbours.h"

#include "core/platform/base/Uuid.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

void ProjectNeighbours::loadChatSessions(EditorViewModel& editor, const std::optional<QUrl>& package) {
  editor.agentService().loadSessions(package);
}

void ProjectNeighbours::setChatSessionsChangedHandler(EditorViewModel& editor, std::function<void()> handler) {
  editor.agentService().setOnSessionsChanged(std::move(handler));
}

std::optional<std::vector<ChatSessionSource>> ProjectNeighbours::chatSessions(EditorViewModel& editor) {
  return editor.agentService().chatSessionSources();
}

std::optional<ChatFolderChanges> ProjectNeighbours::chatFolderChanges(EditorViewModel& editor) {
  auto sessions = chatSessions(editor);
  if (!sessions) return std::nullopt;
  ChatFolderChanges changes;
  for (ChatSessionSource& chat : *sessions) {
    const std::string id = uuid::canonical(chat.id);
    if (!chat.hasMessages || id.empty()) continue;
    if (!chat.encoded) changes.unsaved.push_back(id);
    else changes.files.push_back({id + ".json", std::move(*chat.encoded)});
  }
  return changes;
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
