#include "services/agent/clients/MessagesAPIClient.h"

#include "core/platform/json/JsonReader.h"
#include "services/agent/Graphemes.h"

namespace tremvalo::agent {

namespace {

constexpr const char* kSettingsHint = " Перевірте налаштування провайдера в Параметрах → Агент.";

// The API's error object {"type": "error", "error": {"type", "message"}}.
struct APIError {
  std::string type;
  std::string message;
};

std::optional<APIError> apiError(const std::string& body) {
  const Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return std::nullopt;
  APIError out;
  if (const auto t = error->find("type"); t != error->end() && t->is_string()) out.type = t->get<std::string>();
  if (const auto m = error->find("message"); m != error->end() && m->is_string()) out.message = m->get<std::string>();
  if (out.type.empty() && out.message.empty()) return std::nullopt;
  return out;
}

bool isEventStream(const net::Headers& headers) {
  for (const auto& [name, value] : headers)
    if (name.compare("content-type", Qt::CaseInsensitive) == 0)
      return value.trimmed().toLower().startsWith("text/event-stream");
  return false;
}

}  // namespace

MessagesAPIClient::MessagesAPIClient(MessagesEndpoint endpoint, int64_t maxTokens, net::StreamBounds bounds)
    : endpoint_(std::move(endpoint)), maxTokens_(maxTokens), bounds_(bounds) {}

QUrl MessagesAPIClient::messagesURL(const QUrl& base) {
  QUrl url = base;
  QString path = url.path();
  while (path.endsWith('/')) path.chop(1);
  url.setPath(path + QStringLiteral("/v1/messages"));
  return url;
}

AgentStreamError MessagesAPIClient::refusal(int status, const std::string& body, const QString& host) {
  const std::optional<APIError> error = apiError(body);
  std::string message = error && !error->message.empty()
                            ? error->message
                            : QString::fromStdString(graphemes::prefix(body, 500)).trimmed().toStdString();
  const std::string type = error ? error->type : std::string();
  const std::string http = "(HTTP " + std::to_string(status) + ")";
  if (message.empty()) message = "HTTP " + std::to_string(status);
  if (status == 429 || status >= 500 || type == "rate_limit_error" || type == "overloaded_error" || type == "api_error")
    return AgentStreamError::of(AnthropicClientError{AnthropicClientError::Kind::transientUpstream, status,
                                                     (host.isEmpty() ? "сервер" : host.toStdString()) + " " + http +
                                                         ": " + message});
  if (status == 401 || type == "authentication_error")
    return AgentStreamError::of(
        TremvaloClientError::endpointRefused("Ключ API не прийнято " + http + ": " + message + "." + kSettingsHint));
  if (status == 403 || type == "permission_error")
    return AgentStreamError::of(
        TremvaloClientError::endpointRefused("Ключ API не має доступу " + http + ": " + message + "." + kSettingsHint));
  if (status == 404 || type == "not_found_error")
    return AgentStreamError::of(TremvaloClientError::endpointRefused("Адресу або модель не знайдено " + http + ": " +
                                                                     message + "." + kSettingsHint));
  if (status < 300)
    return AgentStreamError::of(TremvaloClientError::endpointRefused(
        "Адреса відповіла не потоком подій Messages API " + http + ": " + message + "." + kSettingsHint));
  if (status < 400)
    return AgentStreamError::of(TremvaloClientError::endpointRefused(
        "Адреса переадресовує запит " + http + " — вкажіть кінцеву адресу." + kSettingsHint));
  return AgentStreamError::of(TremvaloClientError::upstream("Запит відхилено " + http + ": " + message));
}

std::shared_ptr<AgentEventStream> MessagesAPIClient::stream(const std::string& system,
                                                            const std::vector<AnthropicToolSchema>& tools,
                                                            const std::vector<AnthropicMessage>& messages) {
  const std::optional<AnthropicModel> listed = modelFromId(endpoint_.model);
  const Json extras = listed ? requestExtras(*listed) : Json::object();
  auto body = serializedRequestBody(
      AnthropicRequestBody::build(endpoint_.model, extras, maxTokens_, system, tools, messages));
  if (!body) return AgentEventStream::failed(AgentStreamError::transport("The request could not be encoded."));
  AgentStreamRequest request;
  request.bounds = bounds_;
  request.usage = UsageSource::messagesAPI;
  request.http.method = "POST";
  request.http.url = messagesURL(endpoint_.base);
  // The key goes to the named address only, never on to a redirect's.
  request.http.followRedirects = false;
  request.http.headers = {{"x-api-key", QByteArray::fromStdString(endpoint_.apiKey)},
                          {"anthropic-version", kAPIVersion},
                          {"content-type", "application/json"},
                          {"accept", "text/event-stream"}};
  request.http.body = QByteArray::fromStdString(*body);
  request.isRefused = [](int status, const net::Headers& headers) {
    return status < 200 || status >= 300 || !isEventStream(headers);
  };
  const QString host = endpoint_.base.host();
  request.refused = [host](int status, const std::string& body) { return refusal(status, body, host); };
  request.bounds.linesAreAlive = false;
  request.transportText = [host, bounds = request.bounds](const net::BoundedStreamError& error) {
    using Kind = net::BoundedStreamError::Kind;
    switch (error.kind) {
      case Kind::silent: return endpointText::busy(host, bounds.silence);
      case Kind::slow: return endpointText::slow(host, bounds.minBytesPerWindow, bounds.slowWindow);
      case Kind::transport:
      case Kind::lineTooLong: break;
    }
    return endpointText::transport(host, net::TransportError{error.message, error.requestSent}, bounds.transport.head);
  };
  request.streamError = &endpointStreamError;
  return openAgentStream(std::move(request));
}

}  // namespace tremvalo::agent
