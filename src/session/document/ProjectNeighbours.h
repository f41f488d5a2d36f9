#pragma once
// What the project document asks of services that belong to other parts
// of the editor (agent conversations, the media library,
// generation jobs, speakers, visual search), seen from the document: one
// small interface. The real services plug in by overriding; the program
// installs no override yet (VideoProjectEnvironment::neighbours is empty),
// so every running project uses the defaults below. None of them decides
// what a save writes:
//
//   loadChatSessions, setChatSessionsChangedHandler, chatSessions
//       not placeholders: they reach the session's agent service, which
//       owns the chat folder. A session with the do-nothing agent answers
//       none, so its saves keep the package's chat folder byte for byte
//       (and a save to another folder copies it whole).
//   generateWaveform, generateVideoThumbnails, generateImageThumbnail
//       the timeline view's waveform and thumbnail caches. Until then
//       nothing is drawn; they write only to the disk cache.
//   seedGenerationLogFromAssets
//       the media library's generation log. Until then a package without
//       a log opens with an empty one; the generated assets keep their
//       generation records in media.json, from which it can be seeded.
//   resumePendingGenerations
//       not a placeholder: it forwards to the session's generation
//       service, which has no job backend to ask, so an unfinished
//       generation keeps the state media.json stored for it.
//   identifySpeakers
//       not a placeholder: it forwards to the session's speaker
//       identification (on open only from transcripts already cached).
//   projectOpened
//       visual search's indexing coordinator, whose index files live in
//       the disk cache. Until then nothing.
//
// updateManifestMetadata is not a placeholder: its default is the real
// one.
//
// Every call is made on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "engine/editor/SessionTypes.h"
#include "session/document/ProjectPackage.h"
#include "session/ports/AgentService.h"

namespace tremvalo {

class EditorViewModel;

// The conversations in their file form, each over its own entry of the
// chat folder, and the entries of conversations that are gone. Entries
// named in neither are kept as they are: they are not the agent's.
// `unsaved` names the conversations that did not encode (their entries
// are kept as they were); the save that leaves them out fails with their
// names once the rest is written.
struct ChatFolderChanges {
  std::vector<ChatSessionFile> files;
  std::vector<std::string> removed;
  std::vector<std::string> unsaved;
};

class ProjectNeighbours {
 public:
  virtual ~ProjectNeighbours() = default;

  // ---- Agent conversations ----
  // These three reach the session's agent service.
  // Loads the package's chat folder (no location: none) into the agent.
  virtual void loadChatSessions(EditorViewModel& editor, const std::optional<QUrl>& package);
  // Called whenever the agent's conversations change.
  virtual void setChatSessionsChangedHandler(EditorViewModel& editor, std::function<void()> handler);
  // The conversations in the agent's list order; none when no conversation
  // service runs in this process, and the package's chat folder is then
  // nobody's to rewrite.
  virtual std::optional<std::vector<ChatSessionSource>> chatSessions(EditorViewModel& editor);
  // What a save writes into the chat folder; none as for chatSessions().
  // By default each conversation with messages as "<ID>.json", nothing
  // removed.
  virtual std::optional<ChatFolderChanges> chatFolderChanges(EditorViewModel& editor);
  // A save wrote the chat folder: the `removed` entries of its changes are
  // gone. (A save that fails names them again.)
  virtual void chatFolderWritten(EditorViewModel& editor, const std::vector<std::string>& removed) {}

  // ---- Media library and generations ----
  // Writes the asset's current metadata into its manifest entry (appended
  // when the manifest has none with its id); the session's own operation.
  virtual void updateManifestMetadata(EditorViewModel& editor, const MediaAssetRef& asset);
  // On open without a stored log: entries for generated assets (the
  // session's own operation).
  virtual void seedGenerationLogFromAssets(EditorViewModel& editor);
  // Resumes the cloud jobs of assets whose generation is unfinished.
  // Forwards to the session's generation service.
  virtual void resumePendingGenerations(EditorViewModel& editor);

  // ---- Speakers and visual search ----
  // Forwards to the session.
  virtual void identifySpeakers(EditorViewModel& editor, bool transcribeMissing);
  virtual void projectOpened(EditorViewModel& editor) {}
};

}  // namespace tremvalo
