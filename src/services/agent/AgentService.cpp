/*
 * Sets up the agent service and keeps its observable state, then turns the chats into what a save
 * writes. Construction fills each empty environment slot with the shared instance, builds the sync
 * service on top and restores the stored model. The setters route changes through one place so
 * that a signal goes out with them, while the onSessionsChanged_ callback is a separate channel
 * fired by notifySessionsChanged. For a save, chatFolderForSave settles each chat's file name,
 * asks chatSessionSources for the bytes and lists stale entries. The caller then reports the
 * entries it removed through chatFilesRemoved, and until it does they stay pending.
 */
#include "services/agent/AgentService.h"

#include <algorithm>

#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "services/agent/ChatSyncService.h"
#include "services/agent/CloudContext.h"
#include "services/agent/clients/AgentProvider.h"
#include "services/agent/clients/MessagesAPIClient.h"
#include "services/agent/clients/OllamaChatClient.h"
#include "services/agent/clients/OpenAIChatClient.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::agent {

AgentService::AgentService() : AgentService(Environment{}) {}

// The pointers in the environment are borrowed, never owned, so whatever is passed in has to
// outlive the service.
AgentService::AgentService(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
  if (!env_.account) env_.account = &AccountService::shared();
  if (!env_.defaults) env_.defaults = &UserDefaults::standard();
  if (!env_.cloudContext) env_.cloudContext = &CloudContext::shared();
  if (!env_.provider) env_.provider = &AgentProvider::shared();
  if (!env_.makeClient) {
    // Copied into locals so that the lambda captures the two pointers and not `this`. The account
    // and provider must be filled in before this point, since the captured values are fixed here.
    AccountService* account = env_.account;
    AgentProvider* provider = env_.provider;
    env_.makeClient = [account, provider](AnthropicModel model, int64_t maxTokens) -> std::unique_ptr<AgentClient> {
      if (provider->usesEndpoint()) {
        // The endpoint asks for the model the user chose.
        auto endpoint = provider->endpoint();
        // The factory can return null: the provider is set to use an endpoint but has none ready.
        // Whoever calls makeClient has to check for it.
        if (!endpoint) return nullptr;
        if (provider->kind() == AgentProviderKind::openAICompatible) {
          // Ollama is a flag on an OpenAI-compatible endpoint, not a provider kind, so it is
          // tested inside this branch and before the general client. Other kinds fall through to
          // the Messages API client.
          if (endpoint->ollama) return std::make_unique<OllamaChatClient>(*endpoint, maxTokens);
          return std::make_unique<OpenAIChatClient>(*endpoint, maxTokens);
        }
        return std::make_unique<MessagesAPIClient>(*endpoint, maxTokens);
      }
      return std::make_unique<TremvaloClient>(model, maxTokens, *account);
    };
  }
  // The count starts at zero: retry 0 waits 1500 ms and retry 1 waits 3000 ms.
  if (!env_.retryWait)
    env_.retryWait = [](int retry) { return std::chrono::milliseconds(1500 * (retry + 1)); };
  // Dereferences the account and the cloud context, so it has to come after both have been given
  // their defaults.
  sync_ = std::make_shared<ChatSyncService>(*env_.account, *env_.cloudContext);
  // A missing preference and an id that modelFromId doesn't recognize both end at sonnet5. The
  // member is set directly, so no signal is emitted and the stored value stays untouched.
  const auto stored = env_.defaults->stringForKey(QString::fromLatin1(kModelKey));
  model_ = stored ? modelFromId(stored->toStdString()).value_or(AnthropicModel::sonnet5) : AnthropicModel::sonnet5;
}

AgentService::~AgentService() {
  // The run notices at its next check and touches nothing of ours.
  if (runCancel_) runCancel_->cancel();
}

// ---- Properties ----

void AgentService::setModel(AnthropicModel model) {
  // Written before the equality check, so choosing the model already in use still stores it. That
  // matters when the current value is only the fallback and nothing valid was stored.
  env_.defaults->setString(QString::fromLatin1(kModelKey), QString::fromLatin1(modelId(model).data()));
  if (model_ == model) return;
  model_ = model;
  emit modelChanged();
}

void AgentService::setSessions(std::vector<ChatSession> sessions) {
  sessions_ = std::move(sessions);
  emit sessionsChanged();
}

// The index is not checked; it must be below sessions_.size().
void AgentService::replaceSession(size_t index, ChatSession session) {
  sessions_[index] = std::move(session);
  emit sessionsChanged();
}

void AgentService::setMessages(std::vector<AgentMessage> messages) {
  messages_ = std::move(messages);
  emit messagesChanged();
}

void AgentService::setStreamError(std::optional<TremvaloClientError> error) {
  streamError_ = std::move(error);
  emit streamErrorChanged();
}

void AgentService::setDraft(std::string draft) {
  if (draft_ == draft) return;
  draft_ = std::move(draft);
  emit draftChanged();
}

void AgentService::setMentions(std::vector<AgentMention> mentions) {
  if (mentions_ == mentions) return;
  mentions_ = std::move(mentions);
  emit mentionsChanged();
}

void AgentService::setCurrentSessionId(std::optional<std::string> id) {
  if (currentSessionId_ == id) return;
  currentSessionId_ = std::move(id);
  emit currentSessionIdChanged();
}

void AgentService::setIsStreaming(bool streaming) {
  if (isStreaming_ == streaming) return;
  isStreaming_ = streaming;
  emit isStreamingChanged();
}

void AgentService::setCurrentChatTokens(int64_t tokens) {
  if (currentChatTokens_ == tokens) return;
  currentChatTokens_ = tokens;
  emit currentChatTokensChanged();
}

void AgentService::setLastStepTokens(int64_t tokens) {
  if (lastStepTokens_ == tokens) return;
  lastStepTokens_ = tokens;
  emit lastStepTokensChanged();
}

void AgentService::setCurrentTask(std::optional<uint64_t> run) {
  if (currentTask_ == run) return;
  currentTask_ = run;
  emit currentTaskChanged();
}

void AgentService::setOnSessionsChanged(std::function<void()> handler) {
  onSessionsChanged_ = std::move(handler);
  emit onSessionsChangedChanged();
}

// The executor is rebuilt on each call, even for the same editor, and its feedback state starts
// anew with it. During editorChanged the previous executor is still in place; toolExecutorChanged
// announces the new one. A null editor leaves no executor.
void AgentService::setEditor(EditorViewModel* editor) {
  editor_ = editor;
  emit editorChanged();
  toolExecutor_ = editor ? std::make_shared<ToolExecutor>(editor) : nullptr;
  emit toolExecutorChanged();
}

// Adds one step's usage to three places: after steps of 1200 and 300 tokens, the last step reads
// 300, while the chat counter and the session's spentTokens have each grown by 1500. Zero or
// negative counts are ignored. Without a current session only the two counters move.
void AgentService::recordStepTokens(int64_t tokens) {
  if (tokens <= 0) return;
  setLastStepTokens(tokens);
  setCurrentChatTokens(currentChatTokens_ + tokens);
  if (!currentSessionId_) return;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].id != *currentSessionId_) continue;
    // Works on a copy and puts it back through replaceSession, so that sessionsChanged is emitted.
    ChatSession s = sessions_[i];
    s.spentTokens += tokens;
    replaceSession(i, std::move(s));
    return;
  }
}

// The pointer leads into sessions_ and is valid only until that vector is replaced or resized.
// Edits made through it emit no signal.
ChatSession* AgentService::findSession(const std::string& id) {
  for (ChatSession& s : sessions_)
    if (s.id == id) return &s;
  return nullptr;
}

void AgentService::notifySessionsChanged() {
  if (onSessionsChanged_) onSessionsChanged_();
}

void AgentService::resetFeedbackState() {
  if (toolExecutor_) toolExecutor_->feedbackState() = ToolExecutor::FeedbackState{};
}

// Null once the editor has been destroyed, not only when none was set, because it is held through
// a QPointer.
EditorViewModel* AgentService::editor() const { return editor_.data(); }

bool AgentService::signedIn() const { return env_.account->token().has_value() && env_.account->user().has_value(); }

bool AgentService::usesOwnEndpoint() const { return env_.provider->usesEndpoint(); }

bool AgentService::canRun() const {
  return usesOwnEndpoint() ? env_.provider->endpoint().has_value() : signedIn();
}

// Mirrors the branches of canRun. On the endpoint road the provider's own text on what is missing
// wins, with a general hint when that text is empty; `atSend` changes only the wording on the
// account road.
TremvaloClientError AgentService::cannotRunError(bool atSend) const {
  if (usesOwnEndpoint()) {
    const std::string missing = env_.provider->missingForRun();
    return TremvaloClientError::endpointRefused(missing.empty() ? "Перевірте налаштування провайдера в Параметрах → Агент."
                                                                : missing);
  }
  return TremvaloClientError::upstream(atSend ? "Увійдіть в акаунт, щоб користуватись AI-агентом."
                                              : "No backend available.");
}

// ---- The save ----

std::optional<std::vector<ChatSessionSource>> AgentService::chatSessionSources() {
  // A run still streaming keeps its output with its chat.
  if (isStreaming_) syncMessagesIntoCurrentSession();
  std::vector<ChatSessionSource> out;
  std::unordered_map<std::string, EncodedChat> kept;
  // The open project's location comes first; the package the chats were loaded from is used when
  // there is no editor or it has no URL.
  const std::optional<QUrl> package = editor_ && editor_->projectURL() ? editor_->projectURL() : chatPackage_;
  for (const ChatSession& s : sessions_) {
    ChatSessionSource source{s.id, !s.messages.empty(), std::nullopt};
    if (source.hasMessages) {
      // An unchanged chat keeps the bytes its file holds.
      const size_t formHash = ChatSessionStore::fileFormHash(s);
      // Reuse needs the same content hash and the same non-empty file name, and then bytes on disk
      // that still match the stored record. If one of these fails, the chat is encoded again
      // below.
      const auto cached = encodedChats_.find(s.id);
      if (cached != encodedChats_.end() && cached->second.formHash == formHash &&
          cached->second.fileName == s.fileName && !s.fileName.empty())
        if (auto bytes = ChatSessionStore::storedBytes(package, s.fileName, cached->second.bytes))
          source.encoded = SharedText(std::move(*bytes));
      if (source.encoded) {
        if (!kept.count(s.id)) kept.emplace(s.id, cached->second);
      } else if (auto encoded = ChatSessionStore::encode(s)) {
        if (!kept.count(s.id))
          kept.emplace(s.id, EncodedChat{formHash, s.fileName, ChatSessionStore::StoredBytes::of(*encoded)});
        source.encoded = SharedText(std::move(*encoded));
      } else {
        // Never an empty or partial file over the chat: its last saved
        // copy stays until it encodes again.
        Log::agent().error("chat encode failed id=" + s.id + ": " + encoded.error().message);
      }
    }
    out.push_back(std::move(source));
  }
  // Replaces the whole cache, so deleted chats, empty chats and chats that failed to encode drop
  // out of it.
  encodedChats_ = std::move(kept);
  return out;
}

AgentService::ChatFolderSave AgentService::chatFolderForSave() {
  // Has to run before names are given out, since the loop below skips a chat without messages and
  // the live ones may not have reached their session yet.
  if (isStreaming_) syncMessagesIntoCurrentSession();
  // Every chat with messages gets an entry of its own: the one it was read
  // from or named before, else "<ID>.json" unless that name was already in
  // the folder (a file this service could not read stays as it is).
  std::set<std::string> taken = chatFolderEntries_;
  taken.insert(chatFiles_.begin(), chatFiles_.end());
  taken.insert(chatFilesToRemove_.begin(), chatFilesToRemove_.end());
  std::set<std::string> named;
  for (ChatSession& s : sessions_) {
    if (s.messages.empty()) continue;
    // A second chat carrying a name already used in this pass gets a new one, so two chats never
    // write to one file.
    if (s.fileName.empty() || named.count(s.fileName)) {
      std::string name = s.id + ".json";
      // With id "a1" and "a1.json" taken, this tries "a1-2.json", then "a1-3.json", until a name
      // is free.
      for (int n = 2; taken.count(name); ++n) name = s.id + "-" + std::to_string(n) + ".json";
      s.fileName = name;
      taken.insert(name);
      chatFiles_.insert(name);
    }
    named.insert(s.fileName);
  }
  ChatFolderSave save;
  // Must follow the naming, because the byte cache compares and records file names. The result
  // holds one source per session in the same order, which lets the index below pair them.
  const std::vector<ChatSessionSource> sources = *chatSessionSources();
  for (size_t i = 0; i < sources.size() && i < sessions_.size(); ++i) {
    if (!sources[i].hasMessages) continue;
    // A chat that failed to encode is reported by title, yet its name is still in `named`, so its
    // existing file is not listed for removal.
    if (sources[i].encoded) save.files.emplace_back(sessions_[i].fileName, *sources[i].encoded);
    else save.unsaved.push_back(sessions_[i].title);
  }
  // The files of chats deleted here, or left without messages, go; each
  // is named again by every save until one has removed it.
  for (auto it = chatFiles_.begin(); it != chatFiles_.end();) {
    if (named.count(*it)) {
      ++it;
      continue;
    }
    chatFilesToRemove_.insert(*it);
    it = chatFiles_.erase(it);
  }
  // A chat emptied and then filled again keeps its file name, which may still be pending here.
  // Skipping it keeps one save from both writing and removing the same entry.
  for (const std::string& name : chatFilesToRemove_)
    if (!named.count(name)) save.removed.push_back(name);
  return save;
}

void AgentService::chatFilesRemoved(const std::vector<std::string>& names) {
  for (const std::string& name : names) chatFilesToRemove_.erase(name);
}

}  // namespace tremvalo::agent
