/*
 * Holds the signed-in state in memory and moves the token between the browser sign-in, the token
 * store and this object. configure() loads a stored token once and then refreshes; adopt() takes a
 * new token into memory first, then stores it and refreshes. Both start their coroutine through
 * async::startTask and guard it with a QPointer, as the service can be destroyed while a store
 * call is awaited. State changes go through the setters at the end, which pair each field with its
 * signal.
 */
#include "app/AccountService.h"

#include <QPointer>

#include "app/BuildConfig.h"
#include "platform/async/Async.h"
#include "platform/async/Observable.h"
#include "utilities/Log.h"

namespace tremvalo {

namespace {

std::unique_ptr<AccountService>& sharedSlot() {
  static std::unique_ptr<AccountService> service;
  return service;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

// "Ada Lovelace" has its space at 3 and so gives "Ada". For "Ada" alone find() returns npos and
// substr() stops at the end of the text. A tab inside the name does not split it.
std::optional<std::string> AccountUser::firstName() const {
  if (!name) return std::nullopt;
  const std::string text = trimmed(*name);
  if (text.empty()) return std::nullopt;
  const auto start = text.find_first_not_of(' ');
  return text.substr(start, text.find(' ', start) - start);
}

AccountService& AccountService::shared() {
  auto& slot = sharedSlot();
  if (!slot)
    slot = std::make_unique<AccountService>(std::make_shared<TremvaloKeychain>(), !buildconfig::backendURL.empty());
  return *slot;
}

// Replacing the service destroys the one held before, and references returned by an earlier
// shared() end with it.
void AccountService::setShared(std::unique_ptr<AccountService> service) { sharedSlot() = std::move(service); }

AccountService::AccountService(std::shared_ptr<TokenStore> store, bool backendConfigured, QObject* parent)
    : QObject(parent), store_(std::move(store)), isMisconfigured_(!backendConfigured) {}

AccountService::~AccountService() = default;

void AccountService::configure() {
  if (didConfigure_) return;
  // Set before the task starts, so a second call does nothing even while the token is still
  // loading.
  didConfigure_ = true;
  // The secret service answers over D-Bus: read it without blocking start-up.
  async::startTask([self = QPointer<AccountService>(this)]() -> QCoro::Task<> {
    if (self) co_await self->loadStoredTokenThenRefresh();
  });
}

QCoro::Task<> AccountService::loadStoredTokenThenRefresh() {
  QPointer<AccountService> self(this);
  std::optional<std::string> stored = co_await store_->loadToken();
  if (!self) co_return;
  // A token adopted during the wait is newer than the stored one and is kept.
  if (stored && !token_) setToken(std::move(stored));
  co_await refresh();
}

void AccountService::adopt(std::string token) {
  setBrowserSignInPending(false);
  setToken(token);
  async::startTask([self = QPointer<AccountService>(this), token = std::move(token)]() -> QCoro::Task<> {
    if (!self) co_return;
    co_await self->storeAdoptedToken(token);
    if (self) co_await self->refresh();
  });
}

QCoro::Task<> AccountService::storeAdoptedToken(std::string token) {
  // A failed save is only logged: token_ stays set and adopt() goes on to refresh().
  const TokenStore::SaveResult result = co_await store_->saveToken(std::move(token));
  if (result.stored) co_return;
  if (result.noSecretService)
    Log::account().warning("no secret service: the sign-in is kept in memory for this session only");
  else
    Log::account().warning("could not store the sign-in in the secret service: " + result.error);
}

// isLoading_ starts true, so this base version is what ends the loading state.
QCoro::Task<> AccountService::refresh() {
  // Without a backend there is no user to fetch.
  setIsLoading(false);
  co_return;
}

QCoro::Task<> AccountService::signIn(std::string, std::string) { co_return; }

QCoro::Task<> AccountService::registerAccount(std::string, std::string, std::string) { co_return; }

QCoro::Task<> AccountService::signInWithGoogleInBrowser() { co_return; }

void AccountService::setBrowserSignInPending(bool pending) {
  observe::assign(this, browserSignInPending_, pending, &AccountService::browserSignInPendingChanged);
}

void AccountService::setToken(std::optional<std::string> token) {
  observe::assign(this, token_, std::move(token), &AccountService::tokenChanged);
}

void AccountService::setUser(std::optional<AccountUser> user) {
  observe::assign(this, user_, std::move(user), &AccountService::userChanged);
}

void AccountService::setIsLoading(bool loading) {
  observe::assign(this, isLoading_, loading, &AccountService::isLoadingChanged);
}

void AccountService::setIsSigningIn(bool signingIn) {
  observe::assign(this, isSigningIn_, signingIn, &AccountService::isSigningInChanged);
}

void AccountService::setPendingVerificationEmail(std::optional<std::string> email) {
  observe::assign(this, pendingVerificationEmail_, std::move(email), &AccountService::pendingVerificationEmailChanged);
}

void AccountService::setLastError(std::optional<std::string> error) {
  observe::assign(this, lastError_, std::move(error), &AccountService::lastErrorChanged);
}

}  // namespace tremvalo
