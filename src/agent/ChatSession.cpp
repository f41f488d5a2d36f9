/*
 * Converts chat sessions to and from JSON and reads the ones stored in a package's "chat" folder.
 * Loading runs from the folder scan through the byte decoder to the field reader; a file that
 * fails on the way is left out without stopping the others. Members this code does not know are
 * set aside on reading and put back on encoding, so a round trip keeps them. Nothing here writes
 * to disk: encoding ends in a string.
 */
#include "agent/ChatSession.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/base/Uuid.h"
#include "platform/json/JsonWriter.h"
#include "platform/base/Log.h"

namespace tremvalo::agent {

ChatSession ChatSession::make() {
  // updatedAt holds the clock's full precision here, but encoding keeps whole seconds only, so the
  // same chat read back can carry a slightly earlier time.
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

// floor goes to the earlier second on both sides of 1970: -0.5 s becomes -1 s, where a plain
// duration_cast would give 0.
Instant truncatedToSeconds(Instant t) { return std::chrono::floor<std::chrono::seconds>(t); }

std::string wholeSeconds(Instant t) {
  const QDateTime d = QDateTime::fromMSecsSinceEpoch(millisOf(truncatedToSeconds(t)), QTimeZone::utc());
  return d.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + "Z";
}

std::string milliseconds(Instant t) {
  const QDateTime d = QDateTime::fromMSecsSinceEpoch(millisOf(t), QTimeZone::utc());
  return d.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "Z";
}

// Returns nothing for text that does not fit the pattern and for impossible dates or times, such
// as month 13 or second 60. A fraction is refused unless allowFraction is set.
std::optional<Instant> parse(const std::string& text, bool allowFraction) {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
  const auto match = pattern.match(QString::fromStdString(text));
  if (!match.hasMatch()) return std::nullopt;
  if (!match.captured(7).isEmpty() && !allowFraction) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // The clock fields are first read as if they were UTC; the zone offset is taken off below.
  int64_t ms = QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch();
  // The captured fraction includes its dot, so ".25" converts to 0.25 and adds 250 ms. Rounding
  // may carry into the next second: ".9996" adds 1000 ms.
  if (const QString fraction = match.captured(7); !fraction.isEmpty())
    ms += int64_t(std::llround(fraction.toDouble() * 1000.0));
  if (const QString zone = match.captured(8); zone != QLatin1String("Z")) {
    const int sign = zone[0] == QLatin1Char('-') ? -1 : 1;
    const int hours = zone.mid(1, 2).toInt(), minutes = zone.mid(4, 2).toInt();
    if (hours > 23 || minutes > 59) return std::nullopt;
    // Local time is ahead of UTC for a positive offset, hence the subtraction: 12:00:00+02:00
    // becomes 10:00:00Z.
    ms -= sign * (int64_t(hours) * 3600 + minutes * 60) * 1000;
  }
  return Instant(std::chrono::milliseconds(ms));
}

}  // namespace isoDate

namespace ChatSessionStore {

namespace {
// Must name each key that toJson sets. A key left out would also be gathered into unknownMembers
// on reading.
constexpr const char* kKnownMembers[] = {"id", "title", "updatedAt", "messages", "isOpen", "spentTokens"};
}  // namespace

Json toJson(const ChatSession& s) {
  // Starts from the kept unknown members and sets the known keys afterwards, so the session's own
  // fields win if a name occurs in both.
  Json j = s.unknownMembers.is_object() ? s.unknownMembers : Json::object();
  j["id"] = s.id;
  j["title"] = s.title;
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
  // Walks arrays and objects recursively and changes the tree in place; integers, strings and
  // finite floats stay as they are.
  if (j.is_number_float()) {
    if (!std::isfinite(j.get<double>())) j = nullptr;
  } else if (j.is_structured()) {
    for (Json& e : j) nullNonFiniteNumbers(e);
  }
}
}  // namespace

Expected<std::string, json::WriteError> encode(const ChatSession& s) {
  // Works on the tree built here, so the session in memory keeps its original numbers.
  Json j = toJson(s);
  nullNonFiniteNumbers(j);
  return json::write(j, {.pretty = true, .sortedKeys = true, .escapeSlashes = true});
}

json::Decoded<ChatSession> fromJson(const Json& value) {
  using json::Field;
  json::ObjectReader r(value);
  ChatSession s;
  // The empty defaults for required keys only let reading carry on to the single failed() check
  // below; they do not reach the caller. The defaults for optional keys are real: a chat without
  // isOpen counts as open, and one without spentTokens has spent 0.
  const std::string id = r.read<std::string>("id", Field::required).value_or("");
  s.title = r.read<std::string>("title", Field::required).value_or("");
  const std::string date = r.read<std::string>("updatedAt", Field::required).value_or("");
  s.messages = r.list("messages", &messageFromJson, Field::required).value_or(std::vector<AgentMessage>{});
  s.isOpen = r.read<bool>("isOpen", Field::optional).value_or(true);
  s.spentTokens = r.read<int64_t>("spentTokens", Field::optional).value_or(0);
  if (r.failed()) return unexpected(r.error());
  // The id is kept in canonical form rather than as the file spells it. An empty result means the
  // text was no UUID.
  s.id = uuid::canonical(id);
  if (s.id.empty())
    return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "id", "Attempted to decode UUID from invalid UUID string."});
  // Other writers keep fractions of a second; the chat is still theirs.
  const auto when = isoDate::parse(date, true);
  if (!when)
    return unexpected(json::DecodeError{json::DecodeError::Kind::dataCorrupted, "updatedAt", "Expected date string to be ISO8601-formatted."});
  s.updatedAt = *when;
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

// Having no package, a URL that is not a local file or no real chat folder gives an empty result,
// not an error.
StoredChatFolder loadFolder(const std::optional<QUrl>& package) {
  StoredChatFolder out;
  if (!package || !package->isLocalFile()) return out;
  const QString folder = QDir(package->toLocalFile()).filePath(QStringLiteral("chat"));
  // A chat folder that is a link leads outside the package: not ours to read.
  struct stat folderInfo {};
  if (::lstat(QFile::encodeName(folder).constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return out;
  QDir dir(folder);
  const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Unsorted);
  // Names are recorded before any filtering, so entries also lists hidden files, links, and chats
  // that are skipped below.
  for (const QString& name : names) out.entries.push_back(QFile::encodeName(name).toStdString());
  for (const QString& name : names) {
    if (!name.endsWith(QLatin1String(".json"), Qt::CaseSensitive)) continue;
    const QByteArray path = QFile::encodeName(dir.filePath(name));
    struct stat info {};
    // Regular files only, never a link to somewhere else.
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Far above any real conversation; a larger file is not read at all.
    if (info.st_size > kMaxChatFileBytes) {
      Log::agent().error("chat file too large; limit bytes=" + std::to_string(kMaxChatFileBytes) +
                         " name=" + name.toStdString());
      continue;
    }
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Asks for one byte more than the limit, which both bounds the memory used and reveals a file
    // that grew after lstat measured it.
    const QByteArray read = file.read(kMaxChatFileBytes + 1);
    if (read.size() > kMaxChatFileBytes) continue;  // grew since
    std::string bytes = read.toStdString();
    auto chat = decode(bytes);
    if (!chat) continue;
    // The name comes from the directory, not from the JSON, so it stays tied to the file even if
    // that is not named after the chat's id.
    chat->fileName = QFile::encodeName(name).toStdString();
    out.chats.push_back({std::move(*chat), std::move(bytes)});
  }
  return out;
}

// The chats come in directory order, which is unsorted; a caller that needs an order must sort
// them.
std::vector<ChatSession> load(const std::optional<QUrl>& package) {
  std::vector<ChatSession> out;
  for (StoredChat& stored : loadFolder(package).chats) out.push_back(std::move(stored.chat));
  return out;
}

}  // namespace ChatSessionStore

}  // namespace tremvalo::agent
