#pragma once
// Who is signed in to the cloud backend: the bearer token, the user's
// profile and usage, the progress flags and last error the account views
// show, and the texts that identify the user. It loads the stored token at
// start, fetches the profile, forgets the sign-in when the backend rejects
// the token, and signs in by password, by registration or in the browser.
//
// The token lives only in the secret store and in memory; it never reaches
// a log line, a preference or a file. Without a secret service the sign-in
// is kept for this run and the log says so. Writes and deletes of the
// stored token run one after another, in the order they were asked for.
//
// A refresh forgets the sign-in on a 401 only while the token it sent is
// still the current one, so a late answer for an old token never signs
// out a newer one; refreshes that overlap with one token share one
// profile request. A browser callback token is taken once, only while a
// browser sign-in started here waits (at most 10 minutes, and only while
// the sign-in screen is shown).
//
// Main thread; the network waits suspend and continue there.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core/platform/secrets/TremvaloKeychain.h"
#include "engine/account/TremvaloAPI.h"

namespace tremvalo {

struct AccountUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  double minutesUsed = 0;
  double minutesLimit = 0;
  int64_t agentTokensUsed = 0;
  int64_t agentTokensLimit = 0;
  bool isAdmin = false;

  // The name without spaces and tabs at its ends (line breaks stay);
  // none when nothing remains.
  std::optional<std::string> displayName() const;
  // The first word of that name, split at spaces.
  std::optional<std::string> firstName() const;
  bool operator==(const AccountUser&) const = default;
};

struct FeedbackError {
  std::string message;
};

class AccountService : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kBrowserSignInWindow{10};
  static constexpr std::chrono::milliseconds kFeedbackTimeout{30000};

  static AccountService& shared();

  explicit AccountService(std::shared_ptr<TokenStore> store, QObject* parent = nullptr);
  ~AccountService() override;

  const std::optional<std::string>& token() const { return token_; }
  const std::optional<AccountUser>& user() const { return user_; }
  bool isSignedIn() const { return token_.has_value() && user_.has_value(); }
  bool isLoading() const { return isLoading_; }
  // No usable backend address: cloud features hold back.
  bool isMisconfigured() const;
  bool isSigningIn() const { return isSigningIn_; }
  const std::optional<std::string>& pendingVerificationEmail() const { return pendingVerificationEmail_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  bool didConfigure() const { return didConfigure_; }
  // A browser sign-in started here waits for its callback (for at most
  // kBrowserSignInWindow after the browser was opened).
  bool isBrowserSignInPending() const;

  // ---- Identity and usage ----
  QString displayPrimaryText() const;
  std::optional<QString> displaySecondaryText() const;
  QString displayInitial() const;
  std::optional<int64_t> budgetCredits() const;
  int64_t spentCredits() const;

  // ---- Operations ----
  // Once: loads the stored token, then refreshes the user.
  void configure();
  QCoro::Task<> refresh();
  QCoro::Task<> signIn(std::string email, std::string password);
  QCoro::Task<> registerAccount(std::string name, std::string email, std::string password);
  QCoro::Task<> signInWithGoogleInBrowser();
  // The token a browser sign-in handed back: kept, stored, and the user
  // refreshed. Ends the wait for a callback.
  void adopt(std::string token);
  // The sign-in screen is gone: a callback arriving later is not taken
  // (the backend sends no state to bind it to, so only the wait itself
  // tells the user's sign-in from one a page or another program sends).
  void endBrowserSignIn() { setBrowserSignInPending(false); }
  void signOut();
  // The first successful export of each user, reported once.
  void reportActivationOnce();
  QCoro::Task<Expected<Ok, FeedbackError>> sendFeedback(std::string message, std::optional<std::string> email,
                                                         bool mayContact, std::optional<std::string> screenshotPngBase64,
                                                         std::string appVersion, std::string osVersion);

  // The monotonic clock of the callback window (tests move it).
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // Resolves once every secret-store write and delete asked for so far
  // has run (tests, shutdown).
  QCoro::Task<> storeSettled();
  // The same for the program's end, after its event loop has stopped: runs
  // events until the writes asked for have run (a sign-in moments before
  // quitting is kept) or `grace` has passed. Whether they all ran.
  bool settleStoreBeforeExit(std::chrono::milliseconds grace);

 signals:
  void tokenChanged();
  void userChanged();
  void isLoadingChanged();
  void isSigningInChanged();
  void pendingVerificationEmailChanged();
  void lastErrorChanged();
  void browserSignInPendingChanged();
  void profileFetchFinished();
  void storeQueueDrained();

 protected:
  // For views' tests that show a given state.
  void setToken(std::optional<std::string> token);
  void setUser(std::optional<AccountUser> user);
  void setIsLoading(bool loading);

 private:
  void setIsSigningIn(bool signingIn);
  void setPendingVerificationEmail(std::optional<std::string> email);
  void setLastError(std::optional<std::string> error);
  void setBrowserSignInPending(bool pending);
  void apply(const TremvaloAPI::MeResponse& me);
  void forgetSession();
  void storeToken(std::string token);
  void deleteStoredToken();
  void enqueueStore(std::function<QCoro::Task<>()> operation);
  QCoro::Task<> runStoreQueue();

  std::shared_ptr<TokenStore> store_;
  std::optional<std::string> token_;
  std::optional<AccountUser> user_;
  bool isLoading_ = true;
  bool isSigningIn_ = false;
  std::optional<std::string> pendingVerificationEmail_;
  std::optional<std::string> lastError_;
  bool didConfigure_ = false;
  std::optional<std::chrono::steady_clock::time_point> browserSignInStarted_;
  std::optional<std::string> fetchingToken_;  // the token of the profile request in flight
  std::deque<std::function<QCoro::Task<>()>> storeQueue_;
  bool storeRunning_ = false;
  Clock clock_;
};

}  // namespace tremvalo
