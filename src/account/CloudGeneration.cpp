/*
 * Fetches the list of generation models from the backend and turns the JSON reply into Model
 * records. The coroutine needs an account token and a configured server address before it sends
 * anything, then hands the reply body to a decoder that does no I/O. The decoder returns either
 * the whole list or one error text, so a caller never sees part of a list. No result is kept
 * between calls.
 */
#include "account/CloudGeneration.h"

#include "account/AccountService.h"
#include "account/BackendConfig.h"
#include "platform/json/Json.h"
#include "platform/net/HttpClient.h"

namespace tremvalo::CloudGeneration {

namespace {
constexpr std::chrono::milliseconds kListTimeout{60000};

// The index counts from zero: a bad label in the second model is reported as models[1].label.
QString keyError(int index, const char* key) {
  return QStringLiteral("The data couldn’t be read because it is missing or of the wrong type: models[%1].%2")
      .arg(index)
      .arg(QLatin1String(key));
}
}  // namespace

Expected<std::vector<Model>, QString> decodeModels(const QByteArray& body) {
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
  // instead of throwing through the coroutine.
  const Json root = Json::parse(body.begin(), body.end(), nullptr, false);
  if (root.is_discarded()) return unexpected(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
  if (!root.is_object()) return unexpected(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
  const auto list = root.find("models");
  if (list == root.end() || !list->is_array())
    return unexpected(QStringLiteral("The data couldn’t be read because it is missing: models"));
  std::vector<Model> models;
  int index = 0;
  // An empty array is not an error; it gives an empty list.
  for (const Json& item : *list) {
    if (!item.is_object()) return unexpected(keyError(index, "id"));
    Model model;
    // Keys are checked in this order, so the first one missing or not a string is the one named in
    // the error.
    for (auto [key, field] : {std::pair{"id", &model.id}, {"kind", &model.kind}, {"label", &model.label}}) {
      const auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return unexpected(keyError(index, key));
      *field = it->get<std::string>();
    }
    const auto available = item.find("available");
    if (available == item.end() || !available->is_boolean()) return unexpected(keyError(index, "available"));
    model.available = available->get<bool>();
    models.push_back(std::move(model));
    ++index;
  }
  return models;
}

QCoro::Task<Expected<std::vector<Model>, QString>> models() {
  const std::optional<std::string> token = AccountService::shared().token();
  if (!token) co_return unexpected(QStringLiteral("Увійдіть у Tremvalo."));
  const std::optional<QUrl> base = BackendConfig::serverURL();
  if (!base) co_return unexpected(QStringLiteral("Увійдіть у Tremvalo."));
  net::HttpRequest request;
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/desktop/generate/models"));
  request.timeout = kListTimeout;
  request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token)));
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!reply) co_return unexpected(reply.error().message);
  co_return decodeModels(reply->body);
}

}  // namespace tremvalo::CloudGeneration
