#include "engine/account/CloudHealth.h"

#include "core/platform/json/Json.h"
#include "core/platform/net/HttpClient.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo::CloudHealth {

namespace {

struct Slot {
  std::optional<std::pair<Status, std::chrono::steady_clock::time_point>> cached;
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

std::optional<Status> decode(const QByteArray& body) {
  const Json root = Json::parse(body.begin(), body.end(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  Status status;
  for (auto [key, field] : {std::pair{"agent", &status.agent}, {"transcription", &status.transcription},
                            {"tts", &status.tts}, {"generation", &status.generation}, {"overlays", &status.overlays}}) {
    const auto it = root.find(key);
    if (it == root.end() || !it->is_boolean()) return std::nullopt;
    *field = it->get<bool>();
  }
  for (auto [key, field] : {std::pair{"min_client_version", &status.minClientVersion},
                            {"agent_provider", &status.agentProvider}}) {
    const auto it = root.find(key);
    if (it == root.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return status;
}

std::optional<Status> cachedStatus() {
  const Slot& s = slot();
  if (!s.cached) return std::nullopt;
  if (s.clock() - s.cached->second < kFreshFor) return s.cached->first;
  return std::nullopt;
}

QCoro::Task<std::optional<Status>> fetch(std::optional<std::string> token) {
  if (auto fresh = cachedStatus()) co_return fresh;
  const std::optional<QUrl> base = BackendConfig::serverURL();
  if (!base) co_return std::nullopt;
  net::HttpRequest request;
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/health"));
  request.timeout = kTimeout;
  if (token) request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token)));
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!reply || reply->status != 200) co_return std::nullopt;
  auto status = decode(reply->body);
  if (!status) co_return std::nullopt;
  slot().cached = std::pair{*status, slot().clock()};
  co_return status;
}

void setClock(Clock clock) { slot().clock = std::move(clock); }

void resetForTesting() { slot().cached.reset(); }

}  // namespace tremvalo::CloudHealth
