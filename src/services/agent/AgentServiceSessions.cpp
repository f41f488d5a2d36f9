// The chats of the project: loading, new chats, switching, closing and
// deleting tabs, storing the live conversation, and their cloud copy.
#include <algorithm>

#include "core/platform/async/Async.h"
#include "services/agent/AgentService.h"
#include "services/agent/ChatSyncService.h"
#include "services/agent/Graphemes.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo::agent {

namespace {

// Stable, so chats with the same time keep the order they came in; ties are likely, since stored
// files keep whole seconds only.
void sortNewestFirst(std::vector<ChatSession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const ChatSession& a, const ChatSession& b) { return a.updatedAt > b.updatedAt; });
}

// The tasks keep the sync service alive; nothing waits for them.
QCoro::Task<> pushChat(std::shared_ptr<ChatSyncService> sync, ChatSession chat, std::optional<std::string> projectId,
                       bool finalize) {
  // All parameters are taken by value, so the coroutine owns them while the push is suspended and
  // the caller may change or drop its chat.
  co_await sync->push(std::move(chat), std::move(projectId), finalize);
}

QCoro::Task<> deleteChat(std::shared_ptr<ChatSyncService> sync, std::string id) { co_await sync->remove(std::move(id)); }

}  // namespace

// Takes the first text block that is not blank after trimming and cuts it to 40 with
// graphemes::prefix; images, tool blocks and blank texts before it are passed over.
std::string AgentService::title(const AgentMessage& message) {
  for (const AgentContentBlock& b : message.blocks) {
    if (b.kind != AgentContentBlock::Kind::text) continue;
    const std::string trimmed = graphemes::trimmed(b.text);
    if (trimmed.empty()) continue;
    return graphemes::prefix(trimmed, 40);
  }
  // The same literal is what syncMessagesIntoCurrentSession looks for to tell an untitled chat, so
  // the two must stay equal.
  return "New chat";
}

// Puts an empty chat at the front of the list and makes it current. The live messages, token count
// and error are not touched, so callers reset those themselves afterwards.
ChatSession AgentService::addNewChat() {
  ChatSession chat = ChatSession::make();
  // In place: the stored chats may be large, and are never copied whole.
  sessions_.insert(sessions_.begin(), chat);
  emit sessionsChanged();
  setCurrentSessionId(chat.id);
  return chat;
}

// Rebuilds the list from the package's folder, puts a new empty chat in front as the current one,
// and then starts the cloud merge in the background. The file bookkeeping is cleared first, so
// nothing of the previous package remains in it.
void AgentService::loadSessions(const std::optional<QUrl>& package) {
  std::vector<ChatSession> stored;
  ChatSessionStore::StoredChatFolder folder = ChatSessionStore::loadFolder(package);
  chatFolderEntries_ = {folder.entries.begin(), folder.entries.end()};
  chatFiles_.clear();
  chatFilesToRemove_.clear();
  encodedChats_.clear();
  chatPackage_ = package;
  for (ChatSessionStore::StoredChat& file : folder.chats) {
    ChatSession& s = file.chat;
    // Left out of the list, and its file left alone.
    if (s.messages.empty()) continue;
    // Set before the hash below is taken, so closing the chat here does not count as a change,
    // even if the file says isOpen is true.
    s.isOpen = false;  // stored chats come back in the history only
    chatFiles_.insert(s.fileName);
    // Saved unchanged, it keeps the very bytes it was read from.
    if (!encodedChats_.count(s.id))
      encodedChats_.emplace(s.id, EncodedChat{ChatSessionStore::fileFormHash(s), s.fileName, file.bytes});
    // Moved last, as the id, file name and hash above are read from it. If two files hold the same
    // id, both join the list but encodedChats_ keeps the record of the first.
    stored.push_back(std::move(s));
  }
  sortNewestFirst(stored);
  sessions_.clear();
  setSessions(std::move(stored));
  addNewChat();
  setMessages({});
  setCurrentChatTokens(0);
  setDraft("");
  setMentions({});
  setStreamError(std::nullopt);
  resetFeedbackState();
  // The service may be gone before the task gets to run, hence the guarded pointer instead of a
  // plain this.
  async::startTask([self = QPointer<AgentService>(this)]() -> QCoro::Task<> {
    if (self) co_await self->mergeCloudChats();
  });
}

// Writes the live messages_ back into the current chat's entry and stamps it with the present
// time. The entry keeps its place in the list; without a current chat nothing happens.
void AgentService::syncMessagesIntoCurrentSession() {
  if (!currentSessionId_) return;
  for (size_t i = 0; i < sessions_.size(); ++i) {
    if (sessions_[i].id != *currentSessionId_) continue;
    ChatSession s = sessions_[i];
    s.messages = messages_;
    s.updatedAt = std::chrono::system_clock::now();
    // A title is derived only while the chat still has the placeholder, so one set earlier is
    // kept.
    if (s.title == "New chat") {
      const auto firstUser = std::find_if(messages_.begin(), messages_.end(),
                                          [](const AgentMessage& m) { return m.role == AgentMessage::Role::user; });
      if (firstUser != messages_.end()) s.title = title(*firstUser);
    }
    replaceSession(i, std::move(s));
    return;
  }
}

std::vector<ChatSession> AgentService::openSessions() const {
  std::vector<ChatSession> open;
  for (const ChatSession& s : sessions_)
    if (s.isOpen) open.push_back(s);
  return open;
}

// Cancels before storing, so that whatever the cancelled run leaves in messages_ is stored too.
// Without a run it does nothing at all.
void AgentService::stopRunAndStore() {
  if (!isStreaming_) return;
  cancel();
  syncMessagesIntoCurrentSession();
}

void AgentService::newChat() {
  if (isStreaming_) cancel();
  syncMessagesIntoCurrentSession();
  // Must follow the sync above: pushToCloud sends the stored entry, not messages_.
  pushToCloud(currentSessionId_, true);
  if (currentSessionId_) {
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const ChatSession& s) { return s.id == *currentSessionId_; });
    // A chat that never got a message is dropped, so that asking for new chats repeatedly does not
    // pile up empty ones.
    if (it != sessions_.end() && it->messages.empty()) {
      std::vector<ChatSession> sessions = sessions_;
      // The iterator belongs to sessions_, so its offset is applied to the copy.
      sessions.erase(sessions.begin() + (it - sessions_.begin()));
      setSessions(std::move(sessions));
    }
  }
  addNewChat();
  setMessages({});
  setCurrentChatTokens(0);
  setStreamError(std::nullopt);
  resetFeedbackState();
  notifySessionsChanged();
}

std::string AgentService::timelineSummary() const {
  const EditorViewModel* editor = this->editor();
  if (!editor) return {};
  const Timeline& t = editor->activeTimeline();
  // At least 1, so the division below cannot be by zero. With 3725 frames at 25 fps the result is
  // 149 seconds, shown as 2:29; there is no hour part, so 3700 seconds read 61:40.
  const int64_t fps = std::max<int64_t>(1, t.fps);
  const int64_t seconds = t.totalFrames() / fps;
  auto twoDigits = [](int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  std::string out = "Таймлайн «" + t.name + "»: " + std::to_string(seconds / 60) + ":" + twoDigits(seconds % 60) + ", " +
                    std::to_string(t.width) + "×" + std::to_string(t.height) + ", " + std::to_string(t.fps) + " к/с";
  // Ukrainian plural forms: 1 and 21 take "кліп", 2 to 4 and 22 take "кліпи", 5, 11 to 14 and 112
  // take "кліпів". The teens are tested first, as 11 also ends in 1.
  auto clips = [](size_t n) {
    const size_t m100 = n % 100, m10 = n % 10;
    const char* word = m100 >= 11 && m100 <= 14 ? "кліпів" : m10 == 1 ? "кліп" : m10 >= 2 && m10 <= 4 ? "кліпи" : "кліпів";
    return std::to_string(n) + " " + word;
  };
  std::string tracks;
  for (const Track& track : t.tracks) tracks += (tracks.empty() ? "" : ", ") + track.id + " — " + clips(track.clips.size());
  return out + (tracks.empty() ? "; доріжок немає." : "; доріжки: " + tracks);
}

void AgentService::newChatCarryingOn() {
  // The task is the last thing the user wrote (tool results come as user turns too).
  std::string task;
  // Walks back to the latest user turn that has text, skipping turns with tool results alone.
  // Inside that turn the last non-empty text block wins.
  for (auto m = messages_.rbegin(); m != messages_.rend() && task.empty(); ++m)
    if (m->role == AgentMessage::Role::user)
      for (const AgentContentBlock& b : m->blocks)
        if (b.kind == AgentContentBlock::Kind::text && !b.text.empty()) task = b.text;
  const std::string summary = timelineSummary();
  // The task has to be collected before this call, which empties messages_.
  newChat();
  std::string draft = "Продовжую в новому чаті: попередній не вмістився в контекст моделі.";
  if (!summary.empty()) draft += "\n" + summary;
  if (!task.empty()) draft += "\nЗадача: " + task;
  setDraft(std::move(draft));
}

void AgentService::selectSession(const std::string& id) {
  // An unknown id returns here, before the running answer is cancelled.
  if (!findSession(id)) return;
  if (isStreaming_) cancel();
  syncMessagesIntoCurrentSession();
  pushToCloud(currentSessionId_, true);
  // Looked up anew, since storing the live conversation replaces an entry in sessions_. If the
  // chosen chat is the current one, it now holds the live messages that are read back below.
  ChatSession* chosen = findSession(id);
  if (!chosen) return;
  if (!chosen->isOpen) {
    const size_t index = size_t(chosen - sessions_.data());
    ChatSession s = *chosen;
    s.isOpen = true;
    replaceSession(index, std::move(s));
    notifySessionsChanged();
  }
  chosen = findSession(id);
  setCurrentSessionId(chosen->id);
  setMessages(chosen->messages);
  setCurrentChatTokens(chosen->spentTokens);
  setStreamError(std::nullopt);
}

void AgentService::closeTab(const std::string& id) {
  ChatSession* chat = findSession(id);
  if (!chat) return;
  // With no current chat the empty optional compares unequal, so this is false.
  const bool isCurrent = currentSessionId_ == chat->id;
  // A run's output stays with its own chat: stop it and store it first.
  if (isCurrent) stopRunAndStore();
  chat = findSession(id);
  {
    const size_t index = size_t(chat - sessions_.data());
    ChatSession s = *chat;
    s.isOpen = false;
    replaceSession(index, std::move(s));
  }
  if (isCurrent) {
    // The closed chat is already marked, so it cannot be picked again; the first open one in list
    // order takes over.
    const auto open = std::find_if(sessions_.begin(), sessions_.end(), [](const ChatSession& s) { return s.isOpen; });
    if (open == sessions_.end()) {
      // The closed chat is still current at this point, so newChat stores and pushes it, or drops
      // it when empty, and sends the notification itself.
      newChat();
      return;
    }
    setCurrentSessionId(open->id);
    setMessages(open->messages);
    setCurrentChatTokens(open->spentTokens);
  }
  notifySessionsChanged();
}

void AgentService::deleteSession(const std::string& id) {
  const bool isCurrent = currentSessionId_ == id;
  if (isCurrent) stopRunAndStore();
  std::vector<ChatSession> kept;
  for (const ChatSession& s : sessions_)
    if (s.id != id) kept.push_back(s);
  if (kept.size() != sessions_.size()) setSessions(std::move(kept));
  // Asked for even when no local chat has this id.
  async::startTask([sync = sync_, id]() -> QCoro::Task<> { co_await deleteChat(sync, id); });
  if (isCurrent) {
    const auto open = std::find_if(sessions_.begin(), sessions_.end(), [](const ChatSession& s) { return s.isOpen; });
    if (open != sessions_.end()) {
      setCurrentSessionId(open->id);
      setMessages(open->messages);
      setCurrentChatTokens(open->spentTokens);
    } else {
      // Cleared before newChat below, whose sync and push then find no current chat and cannot
      // bring the deleted one back.
      setCurrentSessionId(std::nullopt);
      setMessages({});
      setCurrentChatTokens(0);
    }
  }
  const bool anyOpen = std::any_of(sessions_.begin(), sessions_.end(), [](const ChatSession& s) { return s.isOpen; });
  if (anyOpen) notifySessionsChanged();
  else newChat();
}

// ---- The cloud copy ----

void AgentService::pushToCloud(const std::optional<std::string>& id, bool finalize) {
  // On the user's own endpoint the chats stay in the package only.
  if (!id || usesOwnEndpoint()) return;
  const ChatSession* chat = findSession(*id);
  // A chat in which the user has written nothing is not sent.
  if (!chat || !chat->hasUserMessage()) return;
  std::optional<std::string> projectId = editor_ ? editor_->projectId() : std::nullopt;
  // The task holds its own copy of the chat, so later edits do not alter what is being pushed.
  async::startTask([sync = sync_, chat = *chat, projectId = std::move(projectId), finalize]() -> QCoro::Task<> {
    co_await pushChat(sync, chat, projectId, finalize);
  });
}

QCoro::Task<> AgentService::mergeCloudChats() {
  const QPointer<AgentService> self(this);
  if (usesOwnEndpoint()) co_return;
  // Only this project's chats join it: the cloud holds every chat of the
  // account, and a chat without a project is nobody's.
  std::optional<std::string> projectId = editor_ ? editor_->projectId() : std::nullopt;
  // Held locally, so the sync service outlives the wait even if this object does not. After the
  // wait, members may be used only once self has been checked.
  const std::shared_ptr<ChatSyncService> sync = sync_;
  std::vector<ChatSession> cloud = co_await sync->fetchCloud(std::move(projectId));
  if (!self || cloud.empty()) co_return;
  // Taken, not copied: set back below in this same turn.
  std::vector<ChatSession> sessions = std::move(sessions_);
  for (ChatSession& c : cloud) {
    // The live conversation is in messages_, so its entry is not replaced underneath it.
    if (currentSessionId_ && c.id == *currentSessionId_) continue;
    const auto local = std::find_if(sessions.begin(), sessions.end(), [&](const ChatSession& s) { return s.id == c.id; });
    if (local == sessions.end()) {
      sessions.push_back(std::move(c));
      continue;
    }
    // Files keep whole seconds, pushes milliseconds: compare at seconds,
    // or a chat's own cloud copy would replace it at every open.
    if (isoDate::truncatedToSeconds(c.updatedAt) > isoDate::truncatedToSeconds(local->updatedAt)) {
      // Reached only when the cloud copy is newer in whole seconds: against a file's 12:00:05, a
      // copy of 12:00:05.480 is not newer, one of 12:00:06 is. Whether the tab is open stays a
      // local matter.
      c.isOpen = local->isOpen;
      // The newer copy goes into the same file, with what only the file knew.
      c.fileName = local->fileName;
      c.unknownMembers = local->unknownMembers;
      *local = std::move(c);
    }
  }
  sortNewestFirst(sessions);
  setSessions(std::move(sessions));
  notifySessionsChanged();
}

}  // namespace tremvalo::agent
