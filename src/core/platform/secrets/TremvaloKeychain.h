#pragma once
// Where the bearer token is kept: the desktop's secret service (through
// QtKeychain), never a plain file. Without a secret service nothing is
// stored and the caller keeps the token in memory only.
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

namespace tremvalo {

class TokenStore {
 public:
  struct SaveResult {
    bool stored = false;
    bool noSecretService = false;  // no backend to store into
    std::string error;             // the store's text; never the token
  };

  virtual ~TokenStore() = default;
  // None when nothing is stored, the stored text is empty, or no secret
  // service answers.
  virtual QCoro::Task<std::optional<std::string>> loadToken() = 0;
  virtual QCoro::Task<SaveResult> saveToken(std::string token) = 0;
  virtual QCoro::Task<> clearToken() = 0;
};

class TremvaloKeychain : public TokenStore {
 public:
  static constexpr const char* kService = "global.quorvendale.tremvalo";
  static constexpr const char* kKey = "bearer-token";

  // Another secret of the same service under its own key (an API key).
  explicit TremvaloKeychain(std::string key = kKey) : key_(std::move(key)) {}

  QCoro::Task<std::optional<std::string>> loadToken() override;
  QCoro::Task<SaveResult> saveToken(std::string token) override;
  QCoro::Task<> clearToken() override;

 private:
  std::string key_;
};

}  // namespace tremvalo
