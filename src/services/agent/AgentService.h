#pragma once
// The in-app agent of one editor window: the project's chats, the live
// conversation of the current chat, the prompt being written and its "@"
// mentions, the run in progress, the last failure and the token counters.
// It owns the tool executor through which the model edits the project and
// the task that runs the model loop.
//
// A run: send() appends the user's message and starts a run; each request
// trims old tool results, builds the wire messages and the system prompt,
// streams the model's answer into a new assistant message and, when the
// model asks for tools, runs them one after another through the executor
// and sends their results back, until the model stops, a failure, a
// cancellation or 40 steps. Transient provider failures are retried twice
// (after 1.5 s and 3 s); a context overflow compacts what is sent of the
// chat in up to two stages (the chat shown stays whole), a refusal that
// states the window rebuilds the request for it once, and a refused
// request is never sent again unchanged. Failures reach the panel only as
// streamError and system notices.
//
// Observation: one changed signal per property. model, currentSessionId,
// isStreaming, currentChatTokens, lastStepTokens, draft and mentions
// notify only when the value changes; sessions, messages, streamError,
// onSessionsChanged and editor notify on every assignment.
//
// Threading: main thread only. A run is one coroutine holding the service
// by QPointer and checking it after every suspension; runs are numbered,
// so only the newest run's end touches isStreaming and the current task.
// Destroying the service cancels its run, which then touches nothing.
// Tokens, prompts and chats never reach a log.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "core/platform/async/Cancellation.h"
#include "services/agent/AgentMention.h"
#include "services/agent/AgentMessage.h"
#include "services/agent/ChatSession.h"
#include "services/agent/clients/TremvaloClient.h"
#include "session/ports/AgentService.h"

namespace tremvalo {
class AccountService;
class EditorViewModel;
class ToolExecutor;
class UserDefaults;
}  // namespace tremvalo

namespace tremvalo::agent {

class AgentProvider;
class ChatSyncService;
struct ServerWindowState;
class CloudContext;

class AgentService final : public QObject, public tremvalo::AgentService {
  Q_OBJECT

 public:
  static constexpr int kStepLimit = 40;
  static constexpr int kTransientRetries = 2;
  static constexpr int kCompactionStages = 2;
  static constexpr int64_t kTrimThreshold = 149;
  static constexpr int kUntouchedTail = 6;
  static constexpr int64_t kMaxOutputTokens = 8192;
  // Before the failure of an answer that had begun (it stays in view, cut off).
  static constexpr const char* kCutOff = "Відповідь вище обірвано: ";
  static constexpr const char* kModelKey = "agentModel";
  static constexpr const char* kCancelledReason = "Cancelled";

  // What the service reaches outside the session; the process's own when
  // left empty. Tests hand their own account, preferences and clocks.
  struct Environment {
    AccountService* account = nullptr;
    UserDefaults* defaults = nullptr;
    CloudContext* cloudContext = nullptr;
    // The model backend of a run; when empty, the provider's choice: a
    // MessagesAPIClient on the user's endpoint, else a TremvaloClient over
    // the account.
    std::function<std::unique_ptr<AgentClient>(AnthropicModel, int64_t)> makeClient;
    // The retry waits; scaled down by nothing in production.
    std::function<std::chrono::milliseconds(int retry)> retryWait;
    // Which road the agent takes: the account, or the user's own endpoint
    // (then the cloud context and the cloud copy of the chats are skipped).
    AgentProvider* provider = nullptr;
  };

  AgentService();
  explicit AgentService(Environment environment, QObject* parent = nullptr);
  ~AgentService() override;

  // ---- State ----
  AnthropicModel model() const { return model_; }
  void setModel(AnthropicModel model);
  const std::vector<ChatSession>& sessions() const { return sessions_; }
  void setSessions(std::vector<ChatSession> sessions);
  const std::optional<std::string>& currentSessionId() const { return currentSessionId_; }
  const std::vector<AgentMessage>& messages() const { return messages_; }
  void setMessages(std::vector<AgentMessage> messages);
  bool isStreaming() const { return isStreaming_; }
  const std::optional<TremvaloClientError>& streamError() const { return streamError_; }
  void setStreamError(std::optional<TremvaloClientError> error);
  int64_t currentChatTokens() const { return currentChatTokens_; }
  // What the server says while it reads the request («Сервер читає запит:
  // N з M токенів»); empty otherwise.
  const std::string& serverProgress() const { return serverProgress_; }
  const std::string& draft() const { return draft_; }
  void setDraft(std::string draft);
  const std::vector<AgentMention>& mentions() const { return mentions_; }
  void setMentions(std::vector<AgentMention> mentions);
  EditorViewModel* editor() const;
  bool hasToolExecutor() const { return toolExecutor_ != nullptr; }
  ToolExecutor* toolExecutor() const { return toolExecutor_.get(); }
  const std::function<void()>& onSessionsChanged() const { return onSessionsChanged_; }

  // ---- The session's interface ----
  void setEditor(EditorViewModel* editor) override;
  int64_t sessionCount() const override { return int64_t(sessions_.size()); }
  void loadSessions(const std::optional<QUrl>& package) override;
  void setOnSessionsChanged(std::function<void()> handler) override;
  std::optional<std::vector<ChatSessionSource>> chatSessionSources() override;
  // What a save writes into the chat folder: every chat with messages in
  // its file form, over its own entry, and the entries of chats read or
  // written here that are gone. The folder's other entries are not this
  // service's and are never named. A chat that does not encode keeps its
  // entry as it is and is named in `unsaved` (by its title).
  struct ChatFolderSave {
    std::vector<std::pair<std::string, SharedText>> files;
    std::vector<std::string> removed;
    std::vector<std::string> unsaved;
  };
  ChatFolderSave chatFolderForSave();
  // A save wrote the folder: these entries of a ChatFolderSave are gone.
  // Until then every save names them again.
  void chatFilesRemoved(const std::vector<std::string>& names);
  void newChat() override;
  // A new chat for a chat that no longer fits the model's window: its
  // prompt holds the active timeline's summary and the task last asked
  // for, to send or edit.
  void newChatCarryingOn();
  std::string timelineSummary() const;
  std::string draftText() const override { return draft_; }
  void setDraftText(std::string text) override { setDraft(std::move(text)); }
  void send(std::string text) override { send(std::move(text), mentions_); }
  void cancel() override;
  void postSystemNotice(std::string text) override;
  bool canAttachMentions() const override { return true; }
  void attachMention(const MediaAssetRef& asset) override;
  void attachMentions(const std::vector<std::string>& clipIds) override;
  void attachSelectedTimelineRangeMention() override;

  // ---- Sending and running ----
  // A run can reach a model: the user's endpoint with its key, or the
  // signed-in account.
  bool canRun() const;
  bool usesOwnEndpoint() const;
  AgentProvider& provider() const { return *env_.provider; }
  void send(std::string text, std::vector<AgentMention> mentions);
  // A run over the stored messages (the panel's retry).
  void kickOffStream();
  void recordStepTokens(int64_t tokens);

  // ---- Chats ----
  std::vector<ChatSession> openSessions() const;
  void selectSession(const std::string& id);
  void closeTab(const std::string& id);
  void deleteSession(const std::string& id);
  // The title a chat whose first user message this is gets.
  static std::string title(const AgentMessage& firstUserMessage);

  // ---- Mentions ----
  static std::string disambiguatedMentionName(const MediaAsset& asset, const std::vector<AgentMention>& existing);

  // ---- Request assembly ----
  // The system prompt and tools of one step. On a server whose window is
  // known (the run's reading, else AgentProvider::contextTokens), a step whose full request (the
  // whole system prompt and the in-app catalogue, with the chat) would not
  // fit the window, or would leave under a quarter of it for the reply, is
  // compact: the core of the base instructions, the core tools, the
  // `load_tools` tool, and the families the chat has loaded with it, the
  // newest first while they leave a quarter of the window (the newest one
  // always, so a family just asked for is there). A server whose window
  // is not known gets the compact request, sized for an 8,192 window. A
  // call of `load_tools` is answered here, never by the executor. The
  // account's and the Messages API's roads always get the full request.
  struct StepRequest {
    std::string system;
    std::vector<AnthropicToolSchema> tools;
    bool compact = false;
  };
  StepRequest stepRequest(const std::string& fullSystem, const std::vector<AnthropicMessage>& wire) const;
  static bool isLoadTools(const std::string& toolName);
  // What `load_tools` answers: the family's tools, or why not.
  static ToolResult loadToolsResult(const Json& arguments);
  // A chat that overflows even compacted: the window and how to raise it.
  // `compacted`: the chat was compacted before the last refusal.
  std::string overflowMessage(bool compacted) const;
  // A reply the server's limit cut: the window, the room the reply had and
  // how to raise it.
  std::string cutByServerMessage() const;
  // What Ollama's num_ctx holds at least in any chat: the compact request
  // with its largest family, and the least reply room.
  int64_t ollamaNumCtxFloor() const;
  static const std::string& baseInstructions();
  static std::optional<Json> contentBlockJSON(const AgentContentBlock& block);
  QCoro::Task<std::vector<AnthropicMessage>> apiMessages();
  QCoro::Task<std::vector<AnthropicMessage>> apiMessages(std::vector<AgentMessage> messages);
  // The chat as a step sends it after `stages` compactions; the chat itself
  // (the panel's) is never compacted.
  std::vector<AgentMessage> sentView(int stages) const;
  QCoro::Task<AgentMentionContext::InlinedMentions> inlineImageBlocks(std::vector<AgentMention> mentions);
  QCoro::Task<std::string> capabilitiesSection();

  // ---- Context budget ----
  struct Trimmed {
    std::vector<AgentMessage> messages;
    int changed = 0;
  };
  struct Compacted {
    std::vector<AgentMessage> messages;
    std::string note;
  };
  static Trimmed trimmedToolResults(std::vector<AgentMessage> messages, int keepTail);
  static bool isContextOverflowMessage(const std::string& text);
  static bool isContextOverflow(const AgentStreamError& error);
  static Compacted compacted(std::vector<AgentMessage> messages, int stage);
  // The text of a transient failure after n retries.
  static std::string transientMessage(const AgentStreamError& error, int retried);

 signals:
  void modelChanged();
  void sessionsChanged();
  void currentSessionIdChanged();
  void messagesChanged();
  void isStreamingChanged();
  void streamErrorChanged();
  void onSessionsChangedChanged();
  void currentChatTokensChanged();
  void lastStepTokensChanged();
  void serverProgressChanged();
  void draftChanged();
  void mentionsChanged();
  void editorChanged();
  void toolExecutorChanged();
  void currentTaskChanged();
  // A run's end steps are done (tests, the panel's typing indicator).
  void runFinished();

 private:
  struct Run;
  struct ClipMentionReference;

  // Property setters that notify.
  void setCurrentSessionId(std::optional<std::string> id);
  void setIsStreaming(bool streaming);
  void setCurrentChatTokens(int64_t tokens);
  void setLastStepTokens(int64_t tokens);
  void setCurrentTask(std::optional<uint64_t> run);
  void replaceSession(size_t index, ChatSession session);
  ChatSession* findSession(const std::string& id);
  void notifySessionsChanged();
  void resetFeedbackState();

  // The run loop.
  static QCoro::Task<> runTask(QPointer<AgentService> self, uint64_t run, CancellationToken token);
  QCoro::Task<> runLoop(uint64_t run, CancellationToken token);
  void endRun(uint64_t run);
  bool signedIn() const;
  // Why a run cannot start.
  TremvaloClientError cannotRunError(bool atSend) const;
  void stopRunAndStore();

  // Turn bookkeeping.
  std::optional<size_t> assistantMessageIndex(const std::string& id) const;
  void appendDelta(const std::string& text, const std::string& assistantId, AgentContentBlock::Kind kind);
  void dropEmptyAssistantTurn(const std::string& id);
  // The answer had begun when the stream failed: kept in view, marked cut
  // off (not sent back), its calls dropped; false when there was none.
  bool markCutOff(const std::string& id);
  void setServerProgress(std::string text);
  std::vector<std::string> resolvedToolUseIds(size_t assistantIndex) const;
  // Runs the assistant message's calls of the tools offered in its step.
  QCoro::Task<> runPendingToolUses(std::string assistantId, CancellationToken token,
                                   std::vector<AnthropicToolSchema> stepTools);
  // The call's id, or a fresh one when it is empty or taken in this chat.
  std::string uniqueToolUseId(const std::string& id) const;
  void resolveOrphanToolUses(const std::string& reason);

  // Chats.
  void syncMessagesIntoCurrentSession();
  void pushToCloud(const std::optional<std::string>& id, bool finalize);
  QCoro::Task<> mergeCloudChats();
  ChatSession addNewChat();

  // Mentions.
  void pruneDetachedMentions();
  void appendMentionToken(const std::string& name);

  Environment env_;
  // Shared with the pushes and deletions still on their way.
  std::shared_ptr<ChatSyncService> sync_;
  AnthropicModel model_ = AnthropicModel::sonnet5;
  std::vector<ChatSession> sessions_;
  std::optional<std::string> currentSessionId_;
  std::vector<AgentMessage> messages_;
  bool isStreaming_ = false;
  std::optional<TremvaloClientError> streamError_;
  std::function<void()> onSessionsChanged_;
  int64_t currentChatTokens_ = 0;
  int64_t lastStepTokens_ = 0;
  std::string serverProgress_;
  std::string draft_;
  std::vector<AgentMention> mentions_;
  QPointer<EditorViewModel> editor_;
  std::shared_ptr<ToolExecutor> toolExecutor_;
  // The current run: its number and the source that cancels it.
  std::optional<uint64_t> currentTask_;
  // The current run's reading of a local server's window; none on other roads.
  std::shared_ptr<ServerWindowState> runWindow_;
  // Each chat's num_ctx on Ollama, chosen at its first request.
  std::unordered_map<std::string, int64_t> ollamaNumCtx_;
  // Chats whose last reply the server cut at max_tokens.
  std::set<std::string> wholeRoomChats_;
  uint64_t runCounter_ = 0;
  std::optional<CancellationSource> runCancel_;
  // What each chat's file holds, as it was read or last encoded: while the
  // chat's file form hashes the same, a save hands on the file's own bytes
  // (read back, and only if they are still those) instead of a new
  // encoding. No second copy of a chat is kept.
  struct EncodedChat {
    size_t formHash = 0;
    std::string fileName;
    ChatSessionStore::StoredBytes bytes;
  };
  std::unordered_map<std::string, EncodedChat> encodedChats_;
  // The package the chats were loaded from.
  std::optional<QUrl> chatPackage_;
  // The chat folder as loading found it (every name in it), and the
  // entries that hold this service's chats: read from them, or named by a
  // save. A save rewrites or removes only those.
  std::set<std::string> chatFolderEntries_;
  std::set<std::string> chatFiles_;
  // Entries of deleted chats that no save has removed yet.
  std::set<std::string> chatFilesToRemove_;
};

}  // namespace tremvalo::agent
