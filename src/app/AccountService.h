#pragma once
// The signed-in account as the shell and Home see it: the bearer token,
// the user, and the sign-in state. This is what the shell needs of the
// account service; the cloud client plugs in by deriving from it
// (refresh, sign-in and registration against the backend) and installing
// itself with setShared() before the first use.
//
// The token is never logged. It is stored only in the secret service;
// without one it stays in memory for this run and the log says so.
// Main thread.
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "app/TremvaloKeychain.h"
#include "editor/viewmodel/Neighbours.h"

namespace tremvalo {

struct AccountUser {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> email;

  // The first space-separated word of the trimmed name; none when the
  // name is missing or blank.
  std::optional<std::string> firstName() const;
  bool operator==(const AccountUser&) const = default;
};

class AccountService : public QObject {
  Q_OBJECT

 public:
  static AccountService& shared();
  // Takes ownership; call before the first shared() (tests, the cloud
  // account service).
  static void setShared(std::unique_ptr<AccountService> service);

  // backendConfigured false: sign-in cannot be offered (isMisconfigured).
  AccountService(std::shared_ptr<TokenStore> store, bool backendConfigured, QObject* parent = nullptr);
  ~AccountService() override;

  const std::optional<std::string>& token() const { return token_; }
  const std::optional<AccountUser>& user() const { return user_; }
  bool isSignedIn() const { return token_.has_value() && user_.has_value(); }
  bool isLoading() const { return isLoading_; }
  bool isMisconfigured() const { return isMisconfigured_; }
  bool isSigningIn() const { return isSigningIn_; }
  const std::optional<std::string>& pendingVerificationEmail() const { return pendingVerificationEmail_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  bool didConfigure() const { return didConfigure_; }
  // A browser sign-in started here waits for its answer.
  bool isBrowserSignInPending() const { return browserSignInPending_; }

  // Once: loads the stored token, then refreshes the user.
  virtual void configure();
  // The token a browser sign-in handed back: kept, stored in the secret
  // service, and the user refreshed. Ends a pending browser sign-in.
  virtual void adopt(std::string token);
  virtual QCoro::Task<> refresh();
  virtual QCoro::Task<> signIn(std::string email, std::string password);
  virtual QCoro::Task<> registerAccount(std::string name, std::string email, std::string password);
  virtual QCoro::Task<> signInWithGoogleInBrowser();

  // Set when the browser is opened for a sign-in, cleared when a token is
  // adopted or the sign-in is given up.
  void setBrowserSignInPending(bool pending);

 signals:
  void tokenChanged();
  void userChanged();
  void isLoadingChanged();
  void isSigningInChanged();
  void pendingVerificationEmailChanged();
  void lastErrorChanged();
  void browserSignInPendingChanged();

 protected:
  void setToken(std::optional<std::string> token);
  void setUser(std::optional<AccountUser> user);
  void setIsLoading(bool loading);
  void setIsSigningIn(bool signingIn);
  void setPendingVerificationEmail(std::optional<std::string> email);
  void setLastError(std::optional<std::string> error);
  TokenStore& tokenStore() const { return *store_; }

 private:
  QCoro::Task<> loadStoredTokenThenRefresh();
  QCoro::Task<> storeAdoptedToken(std::string token);

  std::shared_ptr<TokenStore> store_;
  std::optional<std::string> token_;
  std::optional<AccountUser> user_;
  bool isLoading_ = true;
  bool isMisconfigured_;
  bool isSigningIn_ = false;
  std::optional<std::string> pendingVerificationEmail_;
  std::optional<std::string> lastError_;
  bool didConfigure_ = false;
  bool browserSignInPending_ = false;
};

// The shared account service as an editing session sees it (whether AI
// edits may be offered); read at the moment of asking.
class SharedAccountState : public AccountState {
 public:
  bool hasUser() const override { return AccountService::shared().user().has_value(); }
  bool hasToken() const override { return AccountService::shared().token().has_value(); }
  bool isMisconfigured() const override { return AccountService::shared().isMisconfigured(); }
};

}  // namespace tremvalo
