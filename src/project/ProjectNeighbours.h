#pragma once
// What the project document asks of services that belong to other parts
// of the editor (agent conversations, media visuals, the media library,
// generation jobs, speakers, visual search), seen from the document: one
// small interface whose defaults do nothing, so a document is complete
// without them. The real services plug in by overriding.
//
// Every call is made on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "editor/viewmodel/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;

// One agent conversation as the save snapshot sees it.
struct ChatSessionSource {
  std::string id;  // the conversation's UUID text
  bool hasMessages = false;
  // The conversation in the chat store's file form; none when it failed
  // to encode.
  std::optional<std::string> encoded;
};

class ProjectNeighbours {
 public:
  virtual ~ProjectNeighbours() = default;

  // ---- Agent conversations ----
  // Loads the package's chat folder (no location: none) into the agent.
  virtual void loadChatSessions(EditorViewModel& editor, const std::optional<QUrl>& package) {}
  // Called whenever the agent's conversations change.
  virtual void setChatSessionsChangedHandler(EditorViewModel& editor, std::function<void()> handler) {}
  // The conversations in the agent's list order.
  virtual std::vector<ChatSessionSource> chatSessions(EditorViewModel& editor) { return {}; }

  // ---- Media visuals; each starts once per media id and returns at once ----
  virtual void generateWaveform(EditorViewModel& editor, const MediaAssetRef& asset) {}
  virtual void generateVideoThumbnails(EditorViewModel& editor, const MediaAssetRef& asset) {}
  virtual void generateImageThumbnail(EditorViewModel& editor, const MediaAssetRef& asset) {}

  // ---- Media library and generations ----
  // Writes the asset's current metadata into its manifest entry (appended
  // when the manifest has none with its id).
  virtual void updateManifestMetadata(EditorViewModel& editor, const MediaAssetRef& asset);
  // On open without a stored log: entries for generated assets.
  virtual void seedGenerationLogFromAssets(EditorViewModel& editor) {}
  // Resumes the cloud jobs of assets whose generation is unfinished.
  virtual void resumePendingGenerations(EditorViewModel& editor) {}

  // ---- Speakers and visual search ----
  virtual void identifySpeakers(EditorViewModel& editor, bool transcribeMissing) {}
  virtual void projectOpened(EditorViewModel& editor) {}
};

}  // namespace tremvalo
