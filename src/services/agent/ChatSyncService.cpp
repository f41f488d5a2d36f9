/*
 * Carries chats between their local form and the backend's chats endpoint. A fetched reply goes
 * through cloudChatFromJson into loose records, which decodeList filters by project and turns into
 * closed ChatSession values; push goes the other way through pushBody. The three coroutines first
 * take the token and the server address and end without a request if either is lacking. A
 * finalizing push also clears the cached agent context.
 */
#include "services/agent/ChatSyncService.h"

#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "services/agent/CloudContext.h"

namespace tremvalo::agent {

namespace {

QByteArray bearer(const std::string& token) { return QByteArray("Bearer ") + QByteArray::fromStdString(token); }

// One entry of the reply before it is judged. All but the id may be absent, so an entry without
// messages or a date still decodes and decodeList decides whether to skip it or fill it in.
struct CloudChat {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> updatedAt;
  std::optional<std::vector<AgentMessage>> messages;
  std::optional<std::string> projectId;
};

json::Decoded<CloudChat> cloudChatFromJson(const Json& value) {
  using json::Field;
  json::ObjectReader r(value);
  CloudChat c;
  c.id = r.read<std::string>("id", Field::required).value_or("");
  c.title = r.read<std::string>("title", Field::optional);
  c.updatedAt = r.read<std::string>("updated_at", Field::optional);
  c.messages = r.list("messages", &messageFromJson, Field::optional);
  c.projectId = r.read<std::string>("project_id", Field::lenient);
  return r.finish(std::move(c));
}

}  // namespace

ChatSyncService::ChatSyncService(AccountService& account, CloudContext& context)
    : account_(&account), context_(&context) {}

std::optional<std::vector<ChatSession>> ChatSyncService::decodeList(const std::string& body, Instant now,
                                                                    const std::optional<std::string>& projectId) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  json::ObjectReader r(*parsed);
  auto chats = r.list("chats", &cloudChatFromJson, json::Field::required);
  if (!chats || r.failed()) return std::nullopt;
  std::vector<ChatSession> out;
  for (CloudChat& c : *chats) {
    if (!c.messages || c.messages->empty()) continue;
    // Optionals are compared, so a chat without a project differs from any set one: for "p1",
    // chats of "p2" and of no project are both dropped. With no projectId nothing passes, and the
    // result is an empty list, not nullopt.
    if (!projectId || c.projectId != projectId) continue;
    ChatSession s;
    s.id = uuid::canonical(c.id);
    // The id also names the chat's file, so one without a canonical form is replaced.
    if (s.id.empty()) s.id = uuid::make();
    s.title = c.title.value_or("New chat");
    std::optional<Instant> when;
    // A fraction is allowed because pushBody writes milliseconds; a missing or unreadable date
    // becomes now.
    if (c.updatedAt) when = isoDate::parse(*c.updatedAt, true);
    s.updatedAt = when.value_or(now);
    s.messages = std::move(*c.messages);
    s.isOpen = false;
    s.spentTokens = 0;
    out.push_back(std::move(s));
  }
  return out;
}

// Gives nullopt for a chat without a user message and for one the JSON writer refuses; push then
// ends before any request.
std::optional<std::string> ChatSyncService::pushBody(const ChatSession& chat, const std::optional<std::string>& projectId,
                                                     bool finalize) {
  if (!chat.hasUserMessage()) return std::nullopt;
  Json body = Json::object();
  body["id"] = chat.id;
  body["title"] = chat.title;
  body["updated_at"] = isoDate::milliseconds(chat.updatedAt);
  body["finalize"] = finalize;
  if (projectId) body["project_id"] = *projectId;
  body["messages"] = toJson(chat.messages);
  auto bytes = json::write(body);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Every failure becomes an empty list, which a caller cannot tell from a project without cloud
// chats. After the wait only locals and the static decodeList are used, no members.
QCoro::Task<std::vector<ChatSession>> ChatSyncService::fetchCloud(std::optional<std::string> projectId) {
  const std::optional<std::string> token = account_ ? account_->token() : std::nullopt;
  const auto base = BackendConfig::serverURL();
  if (!token || !base || !projectId) co_return std::vector<ChatSession>{};
  net::HttpRequest request;
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/chats"));
  request.headers = {{"Authorization", bearer(*token)}};
  request.timeout = kFetchTimeout;
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!reply || reply->status != 200) co_return std::vector<ChatSession>{};
  auto chats = decodeList(reply->body.toStdString(), std::chrono::system_clock::now(), projectId);
  co_return chats ? std::move(*chats) : std::vector<ChatSession>{};
}

QCoro::Task<> ChatSyncService::push(ChatSession chat, std::optional<std::string> projectId, bool finalize) {
  const std::optional<std::string> token = account_ ? account_->token() : std::nullopt;
  const auto base = BackendConfig::serverURL();
  if (!token || !base) co_return;
  const auto body = pushBody(chat, projectId, finalize);
  if (!body) co_return;
  net::HttpRequest request;
  request.method = "POST";
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/chats"));
  request.headers = {{"Authorization", bearer(*token)}, {"Content-Type", "application/json"}};
  request.body = QByteArray::fromStdString(*body);
  request.timeout = kPushTimeout;
  (void)co_await net::HttpClient::shared().send(std::move(request));
  // Reached whatever the reply was. context_ is read through this after the wait, so the service
  // itself must outlive the push; the QPointer covers only the end of the context.
  if (finalize && context_) context_->invalidate();
}

QCoro::Task<> ChatSyncService::remove(std::string id) {
  const std::optional<std::string> token = account_ ? account_->token() : std::nullopt;
  const auto base = BackendConfig::serverURL();
  if (!token || !base) co_return;
  net::HttpRequest request;
  request.method = "DELETE";
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/chats/") + QString::fromStdString(uuid::canonical(id)));
  request.headers = {{"Authorization", bearer(*token)}};
  request.timeout = kDeleteTimeout;
  (void)co_await net::HttpClient::shared().send(std::move(request));
}

}  // namespace tremvalo::agent
