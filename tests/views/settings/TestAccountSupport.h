#pragma once
// An account service whose state a test sets directly, without a backend.
#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tremvalo::testing {

struct NoStore : TokenStore {
  QCoro::Task<std::optional<std::string>> loadToken() override { co_return std::nullopt; }
  QCoro::Task<SaveResult> saveToken(std::string) override { co_return SaveResult{true, false, {}}; }
  QCoro::Task<> clearToken() override { co_return; }
};

struct TestAccount : AccountService {
  explicit TestAccount(bool backendConfigured = true) : AccountService(std::make_shared<NoStore>()) {
    const QString key = QString::fromLatin1(BackendConfig::kServerURLKey);
    if (backendConfigured)
      UserDefaults::standard().setString(key, "https://cloud.example");
    else
      UserDefaults::standard().removeObject(key);
    setIsLoading(false);
  }
  ~TestAccount() override { UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey)); }
  void signIn(std::optional<std::string> email = std::string("o@example.org"),
              std::optional<std::string> name = std::string("Olena")) {
    setToken("SECRET-TOKEN");
    setUser(AccountUser{"U1", std::move(email), std::move(name)});
  }
  using AccountService::setIsLoading;
  using AccountService::setToken;
  using AccountService::setUser;
};

}  // namespace tremvalo::testing
