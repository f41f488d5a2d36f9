#pragma once
// The in-app agent as the session and its document see it. The default
// keeps no chats and answers none to the save, so the package's chat
// folder stays as it is.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

#include "core/platform/base/SharedText.h"
#include "engine/editor/SessionTypes.h"

namespace tremvalo {

class EditorViewModel;

// One agent conversation as the project's save sees it.
struct ChatSessionSource {
  std::string id;  // the conversation's UUID text
  bool hasMessages = false;
  // The conversation in the chat store's file form, shared with the
  // service's copy of it; none when it failed to encode.
  std::optional<SharedText> encoded;
};

// The in-app agent of the session: its chats, the prompt being written and
// the run. What other parts of the editor ask of it.
class AgentService {
 public:
  virtual ~AgentService() = default;
  // Held weakly; the service builds its own tool executor from it.
  virtual void setEditor(EditorViewModel* editor) {}
  virtual int64_t sessionCount() const { return 0; }
  // Whether a chat draft takes mentions; the timeline's "Add to Chat"
  // items stay disabled without one.
  virtual bool canAttachMentions() const { return false; }
  // Each clip as a mention of the chat draft, its token appended.
  virtual void attachMentions(const std::vector<std::string>& clipIds) {}

  // ---- The project's chats (the document's open and save) ----
  // Reads the package's chat folder (none: a project never saved).
  virtual void loadSessions(const std::optional<QUrl>& package) {}
  // Called whenever the chats changed and should be saved.
  virtual void setOnSessionsChanged(std::function<void()> handler) {}
  // The chats in list order; none when no conversation service runs, and
  // the package's chat folder is then nobody's to rewrite.
  virtual std::optional<std::vector<ChatSessionSource>> chatSessionSources() { return std::nullopt; }

  // ---- The prompt and the run ----
  // Starts a new chat (the prompt text stays).
  virtual void newChat() {}
  virtual std::string draftText() const { return {}; }
  virtual void setDraftText(std::string text) {}
  // Sends the text with the mentions attached to the prompt.
  virtual void send(std::string text) {}
  virtual void cancel() {}
  // A notice in the current chat, shown and never sent to the model.
  virtual void postSystemNotice(std::string text) {}
  // "@" references added to the prompt: a library item; the marked
  // timeline range (nothing without a range).
  virtual void attachMention(const MediaAssetRef& asset) {}
  virtual void attachSelectedTimelineRangeMention() {}
};

}  // namespace tremvalo
