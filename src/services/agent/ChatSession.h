#pragma once
// One agent chat of a project and its file, chat/<ID>.json inside the
// package. The writer is pretty-printed with sorted keys, "\/" for slashes
// and dates in UTC to the whole second ("2025-03-04T05:06:07Z"); the
// reader takes Z or a numeric offset, with or without a fraction of a
// second. Members the reader does not know are kept and written back.
// load() reads only regular files named *.json directly inside the chat
// folder, within the folder's bounds, and leaves out what it cannot read.
// Values; any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "core/platform/base/Expected.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "services/agent/AgentMessage.h"

namespace tremvalo::agent {

using Instant = std::chrono::system_clock::time_point;

struct ChatSession {
  std::string id;  // upper-case UUID text; also the file's and the cloud copy's name
  std::string title = "New chat";
  Instant updatedAt{};
  std::vector<AgentMessage> messages;
  bool isOpen = true;
  int64_t spentTokens = 0;
  // The chat folder entry that holds it (it was read from it or last
  // written to it); empty for a chat never stored. A save rewrites the
  // chat there, whatever the entry is called.
  std::string fileName;
  // Members of its file this program does not know, written back as they
  // were when the chat is rewritten.
  Json unknownMembers = Json::object();

  // A fresh open chat, dated now.
  static ChatSession make();
  bool hasUserMessage() const;
  bool operator==(const ChatSession&) const = default;
};

namespace isoDate {
// "2025-03-04T05:06:07Z" (whole seconds, the fraction dropped).
std::string wholeSeconds(Instant t);
// "2025-03-04T05:06:07.123Z".
std::string milliseconds(Instant t);
// Z or ±HH:MM; a fraction of the second only when allowed.
std::optional<Instant> parse(const std::string& text, bool allowFraction);
// The instant without its fraction of a second.
Instant truncatedToSeconds(Instant t);
}  // namespace isoDate

namespace ChatSessionStore {
// The chat in its file form; a non-finite number is written as null. Fails
// only on a value JSON cannot hold at all (binary data).
Expected<std::string, json::WriteError> encode(const ChatSession& session);
json::Decoded<ChatSession> decode(const std::string& bytes);
Json toJson(const ChatSession& session);
json::Decoded<ChatSession> fromJson(const Json& value);
// What tells whether a file still holds the bytes a chat was read from
// or encoded to, without keeping them.
struct StoredBytes {
  int64_t size = 0;
  size_t hash = 0;
  static StoredBytes of(std::string_view bytes);
  bool operator==(const StoredBytes&) const = default;
};
// The chat's file form, hashed: equal while the chat is as it was.
size_t fileFormHash(const ChatSession& session);
// A chat read from the chat folder, with what its file held.
struct StoredChat {
  ChatSession chat;  // fileName set
  StoredBytes bytes;
};
struct StoredChatFolder {
  std::vector<StoredChat> chats;     // in listing order
  std::vector<std::string> entries;  // every name in the folder, chats or not
  // Chat files left unread: above kMaxChatFileBytes, or beyond the
  // folder's bounds. They are not this program's to rewrite.
  std::vector<std::string> unread;
};
inline constexpr int64_t kMaxChatFileBytes = int64_t(128) << 20;
// What one package's chats may take at open, in all. Past these bounds
// the chat files written last are read first.
inline constexpr int64_t kMaxChatFolderBytes = int64_t(256) << 20;
inline constexpr size_t kMaxChatFiles = 1000;
// What a chat holds, counted before it is decoded: within its bytes a chat
// may still hold millions of empty blocks, each a value of its own once
// read. Far above any real conversation, per chat and for the package's
// chats in all; a chat past them is left unread, the ones written last
// read first.
struct ChatCounts {
  size_t messages = 0;
  size_t blocks = 0;  // content blocks of the messages
  size_t values = 0;  // every JSON value, the chat's other members too
  bool operator==(const ChatCounts&) const = default;
};
inline constexpr ChatCounts kMaxChatCounts{20000, 200000, 2000000};
inline constexpr ChatCounts kMaxChatFolderCounts{50000, 500000, 4000000};
// The chat file's counts, or none when it is no JSON or holds more than
// `limit` of any of them (the count stops there).
std::optional<ChatCounts> countChat(std::string_view bytes, const ChatCounts& limit);
StoredChatFolder loadFolder(const std::optional<QUrl>& package);
// The chats of the package's chat folder in listing order; none without a
// package. What loadFolder leaves unread is left out.
std::vector<ChatSession> load(const std::optional<QUrl>& package);
// The bytes of the package's chat file when it still holds exactly these.
std::optional<std::string> storedBytes(const std::optional<QUrl>& package, const std::string& fileName,
                                       const StoredBytes& expected);
}  // namespace ChatSessionStore

}  // namespace tremvalo::agent
