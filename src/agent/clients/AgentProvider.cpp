/*
 * Answers which endpoint, key and model the agent uses, from two sources. The road, address and
 * model are read from the preferences on each call, while the key is a copy in memory that is
 * loaded from the secret store once and replaced as soon as the user sets another. Setters put the
 * new value in place before they emit changed(), so a slot that asks again gets the new answer. A
 * request takes all of it together as one MessagesEndpoint.
 */
#include "agent/clients/AgentProvider.h"

#include <QPointer>

#include "account/BackendConfig.h"
#include "agent/clients/AnthropicWire.h"
#include "platform/async/Async.h"
#include "platform/defaults/UserDefaults.h"

namespace tremvalo::agent {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

AgentProvider& AgentProvider::shared() {
  // Created on first use and never deleted, so no destructor runs for it at exit.
  static AgentProvider* provider =
      new AgentProvider(UserDefaults::standard(), std::make_shared<TremvaloKeychain>(kSecretKey));
  return *provider;
}

AgentProvider::AgentProvider(UserDefaults& defaults, std::shared_ptr<TokenStore> keyStore, QObject* parent)
    : QObject(parent), defaults_(defaults), store_(std::move(keyStore)) {}

// Anything stored other than "messagesAPI", or nothing at all, reads as the account.
AgentProviderKind AgentProvider::kind() const {
  const auto stored = defaults_.stringForKey(key(kProviderKey));
  return stored == QLatin1String("messagesAPI") ? AgentProviderKind::messagesAPI : AgentProviderKind::tremvaloAccount;
}

void AgentProvider::setKind(AgentProviderKind kind) {
  if (kind == this->kind()) return;
  defaults_.setString(key(kProviderKey),
                      kind == AgentProviderKind::messagesAPI ? QStringLiteral("messagesAPI") : QStringLiteral("tremvalo"));
  emit changed();
}

QString AgentProvider::baseURL() const {
  const auto stored = defaults_.stringForKey(key(kBaseURLKey));
  return stored && !stored->isEmpty() ? *stored : QString::fromLatin1(kDefaultBaseURL);
}

Expected<QUrl, QString> AgentProvider::validatedBaseURL(const QString& text) {
  QString trimmed = text.trimmed();
  while (trimmed.endsWith('/')) trimmed.chop(1);
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
    return unexpected(QString::fromUtf8("Потрібна адреса на кшталт https://api.anthropic.com"));
  if (!BackendConfig::isUsableBase(url)) return unexpected(QString::fromUtf8(BackendConfig::kKeyNeedsHttps));
  return url;
}

Expected<Ok, QString> AgentProvider::setBaseURL(const QString& text) {
  if (text.trimmed().isEmpty()) {
    if (defaults_.stringForKey(key(kBaseURLKey))) {
      defaults_.removeObject(key(kBaseURLKey));
      emit changed();
    }
    return Ok{};
  }
  auto url = validatedBaseURL(text);
  if (!url) return unexpected(url.error());
  const QString value = url->toString();
  if (value == baseURL()) return Ok{};
  defaults_.setString(key(kBaseURLKey), value);
  emit changed();
  return Ok{};
}

std::string AgentProvider::model() const {
  const auto stored = defaults_.stringForKey(key(kModelKey));
  if (stored && !stored->trimmed().isEmpty()) return stored->trimmed().toStdString();
  return std::string(modelId(AnthropicModel::sonnet5));
}

void AgentProvider::setModel(const std::string& id) {
  const QString trimmed = QString::fromStdString(id).trimmed();
  // Blank text is ignored here; unlike in setBaseURL, it does not restore the default.
  if (trimmed.isEmpty() || trimmed.toStdString() == model()) return;
  defaults_.setString(key(kModelKey), trimmed);
  emit changed();
}

QString AgentProvider::maskedAPIKey() const {
  if (!hasAPIKey()) return {};
  const QString k = QString::fromStdString(*apiKey_);
  // A key of eight characters or fewer shows dots only, since four of its characters would give
  // away half or more of it.
  return QString::fromUtf8("••••••••") + (k.size() > 8 ? k.right(4) : QString());
}

QCoro::Task<TokenStore::SaveResult> AgentProvider::setAPIKey(std::string key) {
  const QPointer<AgentProvider> self(this);
  const std::string trimmed = QString::fromStdString(key).trimmed().toStdString();
  const std::shared_ptr<TokenStore> store = store_;
  // Set before the first co_await, and for clearing too, so a load still running from configure()
  // cannot bring the old key back.
  keySetHere_ = true;
  if (trimmed.empty()) {
    apiKey_.reset();
    emit changed();
    co_await store->clearToken();
    co_return TokenStore::SaveResult{true, false, {}};
  }
  apiKey_ = trimmed;
  emit changed();
  // No member is touched after the wait, and the local shared_ptr keeps the store alive even if
  // this object is destroyed meanwhile.
  co_return co_await store->saveToken(trimmed);
}

void AgentProvider::configure() {
  if (configured_) return;
  // Set before the task starts, so a second call during the load does not start another.
  configured_ = true;
  async::startTask([self = QPointer<AgentProvider>(this), store = store_]() -> QCoro::Task<> {
    std::optional<std::string> stored = co_await store->loadToken();
    // The provider may have been destroyed while the store was answering; the QPointer is null
    // then.
    if (!self) co_return;
    self->didLoadKey_ = true;
    if (!self->keySetHere_ && stored && !stored->empty()) self->apiKey_ = std::move(stored);
    // Emitted even when no key was found, because didLoadKey() has changed.
    emit self->changed();
  });
}

bool AgentProvider::endpointReady() const { return usesEndpoint() && hasAPIKey(); }

std::optional<MessagesEndpoint> AgentProvider::endpoint() const {
  if (!endpointReady()) return std::nullopt;
  // The preference is validated again as it is read back. Text that fails gives no endpoint even
  // when endpointReady() is true, so callers must test the result.
  auto url = validatedBaseURL(baseURL());
  if (!url) return std::nullopt;
  return MessagesEndpoint{*url, *apiKey_, model()};
}

}  // namespace tremvalo::agent
