/*
 * Converts chats to and from their JSON file form and reads a package's chat folder within fixed
 * bounds. loadFolder lists the folder, picks the newest files that fit the byte budget, measures
 * each with countChat and only then decodes it through fromJson. In the other direction encode
 * builds on toJson, which also writes back members this code does not know. StoredBytes and
 * fileFormHash give callers a cheap mark of what was read, and storedBytes uses the former to hand
 * out a file's bytes only while they are unchanged. Dates pass through isoDate in both directions.
 */
#include "services/agent/ChatSession.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iterator>
#include <tuple>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonWriter.h"

namespace tremvalo::agent {

ChatSession ChatSession::make() {
  ChatSession s;
  s.id = uuid::make();
  s.updatedAt = std::chrono::system_clock::now();
  return s;
}

bool ChatSession::hasUserMessage() const {
  for (const AgentMessage& m : messages)
    if (m.role == AgentMessage::Role::user) return true;
  return false;
}

namespace isoDate {

namespace {
int64_t millisOf(Instant t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
}  // namespace

// Floor goes to the earlier second on both sides of 1970: half a second before the epoch becomes
// -1 s, where a plain duration_cast would give 0.
Instant truncatedToSeconds(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

std::string wholeSeconds(Instant t) {
  const QDateTime d = QDateTime::fromMSecsSinceEpoch(millisOf(truncatedToSeconds(t)), QTimeZone::utc());
  return d.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "Z";
}

std::string milliseconds(Instant t) {
  const QDateTime d = QDateTime::fromMSecsSinceEpoch(millisOf(t), QTimeZone::utc());
  return d.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "Z";
}

// Accepts a full date and time with Z or a ±hh:mm offset and nothing else around it. A fraction of
// a second is refused unless the caller allows it.
std::optional<Instant> parse(const std::string& text, bool allowFraction) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
  const auto match = pattern.match(QString::fromStdString(text));
  if (!match.hasMatch()) return std::nullopt;
  if (!match.captured(7).isEmpty() && !allowFraction) return std::nullopt;
  // The pattern checks the shape only; month 13 or second 60 match it and are turned down by the
  // validity test below.
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  int64_t ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
  // The captured text includes the dot, so it reads as a number below one: ".4807" gives 481 ms.
  // ".9996" rounds to 1000 ms and carries into the next second.
  if (const QString fraction = match.captured(7); !fraction.isEmpty())
    ms += int64_t(std::llround(fraction.toDouble() * 1000.0));
  if (const QString zone = match.captured(8); zone != QLatin1String("Z")) {
    const int sign = zone[0] == QLatin1Char('-') ? -1 : 1;
    const int hours = zone.mid(1, 2).toInt(), minutes = zone.mid(4, 2).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00:00+02:00
    // becomes 10:00:00Z, and 12:00:00-05:30 becomes 17:30:00Z.
    ms -= sign * (int64_t(hours) * 3600 + minutes * 60) * 1000;
  }
  return Instant(std::chrono::milliseconds(ms));
}

}  // namespace isoDate

namespace ChatSessionStore {

namespace {
// Must match what toJson writes and fromJson reads. A name listed here but not read would vanish
// at the next save, as it would not be kept among the unknown members either.
constexpr const char* kKnownMembers[] = {"id", "title", "updatedAt", "messages", "isOpen", "spentTokens"};
}  // namespace

// Starts from the members kept from the file and writes the known ones over them, so on a name
// clash the chat's own value wins.
Json toJson(const ChatSession& s) {
  Json j = s.unknownMembers.is_object() ? s.unknownMembers : Json::object();
  j["id"] = s.id;
  j["title"] = s.title;
  // The fraction of a second is lost here, so a chat read back can be up to a second older than
  // the one in memory.
  j["updatedAt"] = isoDate::wholeSeconds(s.updatedAt);
  j["messages"] = agent::toJson(s.messages);
  j["isOpen"] = s.isOpen;
  j["spentTokens"] = s.spentTokens;
  return j;
}

namespace {
// JSON has no NaN or infinity; such a number (a member kept from another
// writer, a tool's value) is written as null rather than losing the chat.
void nullNonFiniteNumbers(Json& j) {
  if (j.is_number_float()) {
    if (!std::isfinite(j.get<double>())) j = nullptr;
  } else if (j.is_structured()) {
    for (Json& e : j) nullNonFiniteNumbers(e);
  }
}
}  // namespace

Expected<std::string, json::WriteError> encode(const ChatSession& s) {
  Json j = toJson(s);
  // Works on the fresh Json, so the session keeps its original numbers.
  nullNonFiniteNumbers(j);
  return json::write(j, {.pretty = true, .sortedKeys = true, .escapeSlashes = true});
}

// Reads the fields first and checks for failure once; the value_or fillers for required fields
// never leave this function, because a failed read returns an error. The id and date are then
// checked for content as well as type.
json::Decoded<ChatSession> fromJson(const Json& value) {
  using json::Field;
  json::ObjectReader r(value);
  ChatSession s;
  const std::string id = r.read<std::string>("id", Field::required).value_or("");
  s.title = r.read<std::string>("title", Field::required).value_or("");
  const std::string date = r.read<std::string>("updatedAt", Field::required).value_or("");
  s.messages = r.list("messages", &messageFromJson, Field::required).value_or(std::vector<AgentMessage>{});
  // Files without these two members are accepted: the chat counts as open, with no tokens spent.
  s.isOpen = r.read<bool>("isOpen", Field::optional).value_or(true);
  s.spentTokens = r.read<int64_t>("spentTokens", Field::optional).value_or(0);
  if (r.failed()) return unexpected(r.error());
  // Yields an empty string for an id that is no UUID, which is reported as corrupt data below.
  s.id = uuid::canonical(id);
  if (s.id.empty())
    return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "id", "Attempted to decode UUID from invalid UUID string."});
  // Other writers keep fractions of a second; the chat is still theirs.
  const auto when = isoDate::parse(date, true);
  if (!when)
    return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "updatedAt", "Expected date string to be ISO8601-formatted."});
  s.updatedAt = *when;
  // Members not known here are carried along, so that toJson can write them back.
  if (value.is_object())
    for (auto it = value.begin(); it != value.end(); ++it)
      if (std::find(std::begin(kKnownMembers), std::end(kKnownMembers), it.key()) == std::end(kKnownMembers))
        s.unknownMembers[it.key()] = it.value();
  return s;
}

json::Decoded<ChatSession> decode(const std::string& bytes) {
  auto value = json::parse(bytes);
  if (!value) return unexpected(std::move(value).error());
  return fromJson(*value);
}

// Size and hash together stand for the content. std::hash is only promised to give equal results
// within one run of the program, so the value is not fit for storing on disk.
StoredBytes StoredBytes::of(std::string_view bytes) {
  return {int64_t(bytes.size()), std::hash<std::string_view>{}(bytes)};
}

// Hashes the form toJson gives, not the struct: a change of updatedAt within the same second goes
// unnoticed, while a change of isOpen or spentTokens counts.
size_t fileFormHash(const ChatSession& s) { return std::hash<Json>{}(toJson(s)); }

namespace {

// Counts as the parser reads, building nothing: messages are the elements
// of the root's "messages", blocks the elements of a message's "blocks".
class ChatCounter : public nlohmann::json_sax<Json> {
 public:
  explicit ChatCounter(const ChatCounts& limit) : limit_(limit) {}
  ChatCounts counts;
  // Tells a stop at the limit from broken JSON, since sax_parse returns false for both.
  bool overLimit = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& k) override {
    // Kept in the enclosing object's frame, where place() looks up which member the next value
    // belongs to.
    frames_.back().key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Role { other, root, messages, message, blocks };
  struct Frame {
    Role role;
    bool object;
    std::string key;
  };
  // What a value opened here is, and counts it.
  Role place(bool isArray) {
    // Scalars and containers both count as values, keys do not. For
    // {"messages":[{"blocks":[{"kind":"text"}]}]} the result is 1 message, 1 block and 6 values:
    // the root, two arrays, the message, the block and the string.
    ++counts.values;
    if (frames_.empty()) return Role::root;
    const Frame& parent = frames_.back();
    switch (parent.role) {
      case Role::root: return isArray && parent.object && parent.key == "messages" ? Role::messages : Role::other;
      case Role::messages:
        // An element counts as a message whatever its type, so a list of bare numbers is bounded
        // too.
        ++counts.messages;
        return Role::message;
      case Role::message: return isArray && parent.object && parent.key == "blocks" ? Role::blocks : Role::other;
      case Role::blocks: ++counts.blocks; return Role::other;
      case Role::other: return Role::other;
    }
    return Role::other;
  }
  // Returning false ends the parse at the first count past its limit, so the work stays bounded
  // and the caller sees that count above the limit.
  bool within() {
    if (counts.messages <= limit_.messages && counts.blocks <= limit_.blocks && counts.values <= limit_.values)
      return true;
    overLimit = true;
    return false;
  }
  bool value() {
    place(false);
    return within();
  }
  bool open(bool object) {
    // Worked out before the push, because place() judges by the parent, which must still be the
    // last frame.
    const Role role = place(!object);
    frames_.push_back({role, object, {}});
    return within();
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  const ChatCounts limit_;
  std::vector<Frame> frames_;
};

// The package's chat folder, when it is a folder of its own (a link leads
// outside the package: not ours to read).
// Paths are the file system's bytes: a package whose name is not UTF-8
// keeps its conversations.
std::optional<std::string> chatFolder(const std::optional<QUrl>& package) {
  if (!package || !package->isLocalFile()) return std::nullopt;
  const std::string folder = (std::filesystem::path(filename::localPath(*package)) / "chat").string();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return folder;
}

// The regular file's bytes (never a link's), up to `limit`.
std::optional<std::string> readChatFile(const std::string& folder, const std::string& name, int64_t limit) {
  const std::string path = folder + "/" + name;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto bytes = files::readAll(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string countsText(const ChatCounts& c) {
  return "messages=" + std::to_string(c.messages) + " blocks=" + std::to_string(c.blocks) +
         " values=" + std::to_string(c.values);
}

}  // namespace

// Returns nothing only for text that is not JSON. When a limit stops the count, the counts so far
// come back, one of them above the limit, and the rest of the text has not been looked at.
std::optional<ChatCounts> countChat(std::string_view bytes, const ChatCounts& limit) {
  ChatCounter counter(limit);
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &counter) && !counter.overLimit) return std::nullopt;
  return counter.counts;
}

// Returns the chats in listing order; age only decides which files are read when not all fit. A
// missing folder gives an empty result, and one bad file does not keep the others from loading.
StoredChatFolder loadFolder(const std::optional<QUrl>& package) {
  StoredChatFolder out;
  const std::optional<std::string> folder = chatFolder(package);
  if (!folder) return out;
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty listing instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec))
    names.push_back(entry.path().filename().string());
  struct Candidate {
    std::string name;
    int64_t size = 0;
    timespec modified{};
    bool chosen = false;
  };
  std::vector<Candidate> candidates;
  for (const std::string& encoded : names) {
    // Every name is recorded, including those that are no chats, so the caller knows all names in
    // the folder.
    out.entries.push_back(encoded);
    if (!encoded.ends_with(".json")) continue;
    struct stat info {};
    // Regular files only, never a link to somewhere else.
    if (::lstat((*folder + "/" + encoded).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Far above any real conversation; a larger file is not read at all.
    if (info.st_size > kMaxChatFileBytes) {
      Log::agent().error("chat file too large; limit bytes=" + std::to_string(kMaxChatFileBytes) + " name=" + encoded);
      out.unread.push_back(encoded);
      continue;
    }
    candidates.push_back({encoded, int64_t(info.st_size), info.st_mtim});
  }
  // Files that are each within their limit may still be many: past the
  // folder's bounds, the ones written last are read first.
  std::vector<Candidate*> byAge;
  // The pointers stay valid because candidates does not grow from here on.
  for (Candidate& c : candidates) byAge.push_back(&c);
  std::stable_sort(byAge.begin(), byAge.end(), [](const Candidate* a, const Candidate* b) {
    return std::tie(a->modified.tv_sec, a->modified.tv_nsec) > std::tie(b->modified.tv_sec, b->modified.tv_nsec);
  });
  int64_t budget = kMaxChatFolderBytes;
  size_t files = 0;
  for (Candidate* c : byAge) {
    // Goes on rather than stopping, so a smaller, older file may still fit: with a budget of 10
    // and sizes 6, 7 and 3, the first and third are chosen.
    if (files == kMaxChatFiles || c->size > budget) continue;
    c->chosen = true;
    budget -= c->size;
    ++files;
  }
  // Read newest first, so that the counts left for all go to those too.
  ChatCounts left = kMaxChatFolderCounts;
  std::vector<std::optional<StoredChat>> read(candidates.size());
  std::vector<bool> tooDense(candidates.size(), false);
  for (Candidate* c : byAge) {
    if (!c->chosen) continue;
    // What it holds now counts, should it have grown since it was listed.
    std::optional<std::string> bytes = readChatFile(*folder, c->name, std::min(kMaxChatFileBytes, c->size + budget));
    if (!bytes) continue;
    // Swaps the listed size for the real one: a file listed at 100 bytes and now 130 takes 30 more
    // from the budget, one now 80 gives 20 back.
    budget -= int64_t(bytes->size()) - c->size;
    // The place in candidates, so results read by age land in listing order.
    const size_t at = size_t(c - candidates.data());
    // A chat must fit both its own bounds and what the newer chats have left over.
    const ChatCounts limit{std::min(kMaxChatCounts.messages, left.messages), std::min(kMaxChatCounts.blocks, left.blocks),
                           std::min(kMaxChatCounts.values, left.values)};
    // Counted before decoding, so a small file packed with values is turned down before any tree
    // is built from it.
    const std::optional<ChatCounts> counts = countChat(*bytes, limit);
    if (!counts) continue;  // no JSON: decoding would fail too
    if (counts->messages > limit.messages || counts->blocks > limit.blocks || counts->values > limit.values) {
      tooDense[at] = true;
      continue;
    }
    // Chats turned down as too dense take nothing from the shared counts. None of these can go
    // below zero, as each count is within limit and so within left.
    left = {left.messages - counts->messages, left.blocks - counts->blocks, left.values - counts->values};
    const StoredBytes stored = StoredBytes::of(*bytes);
    auto chat = decode(*bytes);
    // A file that is JSON but no valid chat is skipped; its name remains in entries and is not
    // added to unread.
    if (!chat) continue;
    chat->fileName = c->name;
    read[at] = StoredChat{std::move(*chat), stored};
  }
  std::vector<std::string> beyond, dense;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (read[i]) out.chats.push_back(std::move(*read[i]));
    if (!candidates[i].chosen) beyond.push_back(candidates[i].name);
    if (tooDense[i]) dense.push_back(candidates[i].name);
  }
  const auto listed = [](const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
  };
  if (!beyond.empty())
    Log::agent().error("chat folder above its bounds (files=" + std::to_string(kMaxChatFiles) +
                       " bytes=" + std::to_string(kMaxChatFolderBytes) + "); left unread: " + listed(beyond));
  if (!dense.empty())
    Log::agent().error("chats above their bounds (each: " + countsText(kMaxChatCounts) + "; all: " +
                       countsText(kMaxChatFolderCounts) + "); left unread: " + listed(dense));
  // After the oversized files noted while listing come those past the folder's bounds, then the
  // too dense ones.
  out.unread.insert(out.unread.end(), beyond.begin(), beyond.end());
  out.unread.insert(out.unread.end(), dense.begin(), dense.end());
  return out;
}

// Gives the file's bytes only if they still match the size and hash taken earlier; a file changed,
// removed or turned into a link since then gives nothing.
std::optional<std::string> storedBytes(const std::optional<QUrl>& package, const std::string& fileName,
                                       const StoredBytes& expected) {
  const std::optional<std::string> folder = chatFolder(package);
  // The name is joined into a path, so it is checked before any file is touched.
  if (!folder || !files::isSafeFileName(fileName)) return std::nullopt;
  std::optional<std::string> bytes = readChatFile(*folder, fileName, expected.size);
  if (!bytes || StoredBytes::of(*bytes) != expected) return std::nullopt;
  return bytes;
}

std::vector<ChatSession> load(const std::optional<QUrl>& package) {
  std::vector<ChatSession> out;
  // The loop keeps the temporary folder alive while its chats are moved out.
  for (StoredChat& stored : loadFolder(package).chats) out.push_back(std::move(stored.chat));
  return out;
}

}  // namespace ChatSessionStore

}  // namespace tremvalo::agent
