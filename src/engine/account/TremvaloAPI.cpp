#include "engine/account/TremvaloAPI.h"

#include "core/platform/json/JsonWriter.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo::TremvaloAPI {

namespace {

const char* kNoBackend = "The cloud backend address is not configured.";

Json parsedObject(const QByteArray& body) {
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

std::optional<std::string> textMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number member that must be present (double) or may be (integer).
std::optional<std::string> requiredText(const Json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string("missing or non-text member \"") + key + "\"";
  out = it->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string description(const Error& error) {
  return std::visit([](const auto& e) { return e.message; }, error);
}

std::optional<int> status(const Error& error) {
  if (const auto* api = std::get_if<APIError>(&error)) return api->status;
  return std::nullopt;
}

std::optional<APIError> errorOf(const net::HttpResponse& response) {
  if (response.status <= 399) return std::nullopt;
  APIError error{response.status, "HTTP " + std::to_string(response.status)};
  const Json body = parsedObject(response.body);
  if (auto detail = textMember(body, "detail"))
    error.message = *detail;
  else if (auto message = textMember(body, "message"))
    error.message = *message;
  return error;
}

Expected<MeResponse, DecodeError> decodeMe(const QByteArray& bytes) {
  const Json body = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  const auto fail = [](std::string why) { return unexpected(DecodeError{"The profile could not be read: " + why + "."}); };
  if (body.is_discarded() || !body.is_object()) return fail("the reply is not a JSON object");
  const auto user = body.find("user");
  const auto usage = body.find("usage");
  if (user == body.end() || !user->is_object()) return fail("missing member \"user\"");
  if (usage == body.end() || !usage->is_object()) return fail("missing member \"usage\"");
  MeResponse me;
  for (auto [key, field] : {std::pair{"id", &me.user.id}, {"email", &me.user.email}, {"role", &me.user.role}})
    if (auto why = requiredText(*user, key, *field)) return fail(*why);
  if (auto it = user->find("name"); it != user->end() && !it->is_null()) {
    if (!it->is_string()) return fail("non-text member \"name\"");
    me.user.name = it->get<std::string>();
  }
  if (auto it = user->find("minutes_limit"); it != user->end() && !it->is_null()) {
    if (!it->is_number_integer()) return fail("non-integer member \"minutes_limit\"");
    me.user.minutesLimit = it->get<int64_t>();
  }
  if (auto it = user->find("referral_code"); it != user->end() && !it->is_null()) {
    if (!it->is_string()) return fail("non-text member \"referral_code\"");
    me.user.referralCode = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"minutes_used", &me.usage.minutesUsed}, {"minutes_limit", &me.usage.minutesLimit}}) {
    const auto it = usage->find(key);
    if (it == usage->end() || !it->is_number()) return fail(std::string("missing or non-number member \"") + key + "\"");
    *field = it->get<double>();
  }
  for (auto [key, field] : {std::pair{"agent_tokens_used", &me.usage.agentTokensUsed},
                            {"agent_tokens_limit", &me.usage.agentTokensLimit}}) {
    const auto it = usage->find(key);
    if (it == usage->end() || it->is_null()) continue;
    if (!it->is_number_integer()) return fail(std::string("non-integer member \"") + key + "\"");
    *field = it->get<int64_t>();
  }
  return me;
}

QCoro::Task<Expected<Json, Error>> send(QByteArray method, QString path, Json body, std::optional<std::string> token,
                                        std::chrono::milliseconds timeout) {
  const auto base = BackendConfig::serverURL();
  if (!base) co_return unexpected(Error{TransportError{kNoBackend}});
  auto encoded = json::write(body);
  if (!encoded) co_return unexpected(Error{DecodeError{encoded.error().message}});
  net::HttpRequest request;
  request.method = method;
  request.url = BackendConfig::endpoint(*base, path);
  request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  if (token) request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token)));
  request.body = QByteArray::fromStdString(*encoded);
  request.timeout = timeout;
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!reply) co_return unexpected(Error{TransportError{reply.error().message.toStdString()}});
  if (auto error = errorOf(*reply)) co_return unexpected(Error{*error});
  co_return parsedObject(reply->body);
}

QCoro::Task<Expected<MeResponse, Error>> me(std::string token) {
  const auto base = BackendConfig::serverURL();
  if (!base) co_return unexpected(Error{TransportError{kNoBackend}});
  net::HttpRequest request;
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/auth/me"));
  request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(token)));
  request.timeout = kAccountTimeout;
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!reply) co_return unexpected(Error{TransportError{reply.error().message.toStdString()}});
  if (auto error = errorOf(*reply)) co_return unexpected(Error{*error});
  auto decoded = decodeMe(reply->body);
  if (!decoded) co_return unexpected(Error{decoded.error()});
  co_return *decoded;
}

QCoro::Task<Expected<std::string, Error>> login(std::string email, std::string password) {
  Json body = Json::object();
  body["email"] = email;
  body["password"] = password;
  auto reply = co_await send("POST", QStringLiteral("api/auth/login"), std::move(body), std::nullopt);
  if (!reply) co_return unexpected(reply.error());
  const auto token = textMember(*reply, "token");
  if (!token || token->empty()) co_return unexpected(Error{APIError{500, "Сервер не повернув токен."}});
  co_return *token;
}

QCoro::Task<Expected<RegisterReply, Error>> registerAccount(std::string name, std::string email, std::string password) {
  Json body = Json::object();
  body["name"] = name;
  body["email"] = email;
  body["password"] = password;
  auto reply = co_await send("POST", QStringLiteral("api/auth/register"), std::move(body), std::nullopt);
  if (!reply) co_return unexpected(reply.error());
  RegisterReply out;
  out.token = textMember(*reply, "token");
  out.message = textMember(*reply, "message");
  if (!out.message) out.message = textMember(*reply, "detail");
  co_return out;
}

}  // namespace tremvalo::TremvaloAPI
