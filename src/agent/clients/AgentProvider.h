#pragma once
// Which road the in-app agent takes: the Tremvalo account (the default) or
// a Messages API endpoint the user names, with their own API key and
// model. The choice, the base address and the model are preferences; the
// key lives only in the secret store and in memory, never in a
// preference, a file or a log line.
//
// The key is read from the store once, at configure(); until then (and
// without a secret service) the endpoint road has no key. Saving a key
// without a secret service keeps it for this run only.
//
// Main thread; one changed signal for every change of what it answers.
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "platform/base/Expected.h"
#include "platform/secrets/TremvaloKeychain.h"

namespace tremvalo {
class UserDefaults;
}

namespace tremvalo::agent {

enum class AgentProviderKind { tremvaloAccount, messagesAPI };

// What one request to the endpoint needs.
struct MessagesEndpoint {
  QUrl base;
  std::string apiKey;
  std::string model;
};

class AgentProvider : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kProviderKey = "agentProvider";
  static constexpr const char* kBaseURLKey = "agentEndpointBaseURL";
  static constexpr const char* kModelKey = "agentEndpointModel";
  static constexpr const char* kSecretKey = "messages-api-key";
  static constexpr const char* kDefaultBaseURL = "https://api.anthropic.com";

  static AgentProvider& shared();

  AgentProvider(UserDefaults& defaults, std::shared_ptr<TokenStore> keyStore, QObject* parent = nullptr);

  AgentProviderKind kind() const;
  void setKind(AgentProviderKind kind);
  bool usesEndpoint() const { return kind() == AgentProviderKind::messagesAPI; }

  // The stored base address, or the public one when none is stored.
  QString baseURL() const;
  // An http(s) address with a host; plain http only to this machine, so
  // the key never crosses a network in the clear. The refusal's text is
  // the settings pane's.
  static Expected<QUrl, QString> validatedBaseURL(const QString& text);
  // Stores a valid address (an empty text restores the default).
  Expected<Ok, QString> setBaseURL(const QString& text);

  // The model id sent with every request: a listed model's id or the
  // user's own; the default model's when none is stored.
  std::string model() const;
  void setModel(const std::string& id);

  const std::optional<std::string>& apiKey() const { return apiKey_; }
  bool hasAPIKey() const { return apiKey_ && !apiKey_->empty(); }
  // The key as the pane shows it: its last four characters after dots.
  QString maskedAPIKey() const;
  // Keeps and stores the key (trimmed); an empty one clears it.
  QCoro::Task<TokenStore::SaveResult> setAPIKey(std::string key);

  // Once: reads the stored key.
  void configure();
  bool didLoadKey() const { return didLoadKey_; }

  // The endpoint road is chosen and has everything a request needs.
  bool endpointReady() const;
  // The endpoint of a request; none when it is not ready.
  std::optional<MessagesEndpoint> endpoint() const;

 signals:
  void changed();

 private:
  UserDefaults& defaults_;
  std::shared_ptr<TokenStore> store_;
  std::optional<std::string> apiKey_;
  bool configured_ = false;
  bool didLoadKey_ = false;
  // A key set before the stored one was read wins over it.
  bool keySetHere_ = false;
};

}  // namespace tremvalo::agent
