/*
 * Keeps the sign-in token and the user's profile, and talks to the backend and the secret store
 * for them. A token arrives from the store, a password sign-in, a registration or the browser; a
 * profile request then fills in the user through apply, and a refusal with 401 clears both.
 * Requests are coroutines, so after each wait the code checks that the service still exists and
 * that the token it used is still the current one. Writes to the store go through a queue that
 * runs them one at a time in the order they were asked for. State changes reach observers through
 * the setters at the end.
 */
#include "engine/account/AccountService.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <QTextBoundaryFinder>

#include "core/platform/async/Async.h"
#include "core/platform/async/NextEmission.h"
#include "core/platform/async/Observable.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/Log.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/json/JsonWriter.h"
#include "core/telemetry/Analytics.h"
#include "core/telemetry/Telemetry.h"
#include "engine/account/BackendConfig.h"

namespace tremvalo {

namespace {

const char* kSignedOut = "Не виконано вхід";
const char* kGoogleNotConfigured = "Вхід через Google не налаштований на сервері.";
const char* kConfirmEmail = "Підтвердіть email — перевірте пошту.";
const char* kFeedbackFailed = "Не вдалося надіслати відгук. Перевірте інтернет і спробуйте ще раз.";

// Spaces and tabs at both ends go; line breaks stay.
std::string trimmedSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A value that is not an object, a missing key and a member that is not a string all give nothing.
// A failed parse is not an object either, so callers may pass its result straight in.
std::optional<std::string> textMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The browser sign-in page: https, or http to a loopback host while the
// backend itself is a loopback http address.
bool usableSignInPage(const QUrl& page, const QUrl& base) {
  if (!page.isValid() || page.host().isEmpty()) return false;
  const QString scheme = page.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  // Both sides must be loopback http: a loopback http page is refused when the backend address is
  // https.
  return scheme == QLatin1String("http") && BackendConfig::isLoopbackHost(page.host()) &&
         base.scheme().toLower() == QLatin1String("http") && BackendConfig::isLoopbackHost(base.host());
}

}  // namespace

// ---- AccountUser ----

std::optional<std::string> AccountUser::displayName() const {
  if (!name) return std::nullopt;
  std::string text = trimmedSpacesAndTabs(*name);
  if (text.empty()) return std::nullopt;
  return text;
}

// Takes the display name up to its first space: "Ada Lovelace" gives "Ada".
std::optional<std::string> AccountUser::firstName() const {
  const std::optional<std::string> text = displayName();
  if (!text) return std::nullopt;
  const auto start = text->find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  // With a single word find gives npos, and npos minus start is still a huge count, which substr
  // cuts to the end of the text.
  return text->substr(start, text->find(' ', start) - start);
}

// ---- AccountService ----

AccountService& AccountService::shared() {
  static AccountService* service = new AccountService(std::make_shared<TremvaloKeychain>());  // lives for the process
  return *service;
}

// The clock is a member function object, steady so that changes to the system time do not stretch
// or cut the browser sign-in window.
AccountService::AccountService(std::shared_ptr<TokenStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)), clock_([] { return std::chrono::steady_clock::now(); }) {}

AccountService::~AccountService() = default;

bool AccountService::isMisconfigured() const { return BackendConfig::isMisconfigured(); }

bool AccountService::isBrowserSignInPending() const {
  // The pending state lapses by itself: it is worked out from the start time at each call, and is
  // false from the moment the full window has passed.
  return browserSignInStarted_ && clock_() - *browserSignInStarted_ < kBrowserSignInWindow;
}

// ---- Identity and usage ----

QString AccountService::displayPrimaryText() const {
  // Falls back from name to email to a general text. user_ is read after isSignedIn alone, so
  // isSignedIn must imply that there is a user.
  if (!isSignedIn()) return QString::fromUtf8(kSignedOut);
  if (auto name = user_->displayName()) return QString::fromStdString(*name);
  if (user_->email) return QString::fromStdString(*user_->email);
  return QStringLiteral("У системі");
}

std::optional<QString> AccountService::displaySecondaryText() const {
  // The email appears here only when the name already fills the primary line; without a name it is
  // the primary text and would be shown twice.
  if (!isSignedIn() || !user_->displayName() || !user_->email) return std::nullopt;
  return QString::fromStdString(*user_->email);
}

QString AccountService::displayInitial() const {
  if (!isSignedIn()) return QString();
  const QString source = QString::fromStdString(user_->displayName().value_or(user_->email.value_or(std::string())));
  if (source.isEmpty()) return QString();
  // One user-perceived character, combining marks and all.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
  // toNextBoundary gives -1 when there is no further boundary; the whole text is used then.
  const qsizetype end = graphemes.toNextBoundary();
  return source.left(end > 0 ? end : source.size()).toUpper();
}

// Gives nothing both without a user and when the limit does not convert to an integer, whereas
// spentCredits gives 0 in both cases.
std::optional<int64_t> AccountService::budgetCredits() const {
  if (!user_) return std::nullopt;
  return checked::toInt<int64_t>(user_->minutesLimit);
}

int64_t AccountService::spentCredits() const {
  if (!user_) return 0;
  return checked::toInt<int64_t>(user_->minutesUsed).value_or(0);
}

// ---- Start and refresh ----

void AccountService::configure() {
  // Only the first call reads the store; later calls return at once.
  if (didConfigure_) return;
  didConfigure_ = true;
  // The secret service answers over D-Bus: read it without blocking start-up.
  // The store is held here too: the service may end while the read waits.
  async::startTask([self = QPointer<AccountService>(this), store = store_]() -> QCoro::Task<> {
    std::optional<std::string> stored = co_await store->loadToken();
    if (!self) co_return;
    // A sign-in may have finished while the store was being read, and its newer token must not be
    // replaced by the stored one.
    if (stored && !self->token_) self->setToken(std::move(stored));
    // Also runs when nothing was stored: refresh then just ends the loading state.
    co_await self->refresh();
  });
}

// Fetches the profile for the current token. The token is copied first because a sign-in or
// sign-out during the wait can change token_, and the answer must be judged against the token that
// was sent.
QCoro::Task<> AccountService::refresh() {
  QPointer<AccountService> self(this);
  const std::optional<std::string> token = token_;
  if (!token) {
    setIsLoading(false);
    co_return;
  }
  setIsLoading(true);
  // One profile request per token: a refresh that overlaps shares it and
  // ends with it (another token's request may finish first).
  if (fetchingToken_ == token) {
    while (fetchingToken_ == token) co_await async::nextEmission(this, &AccountService::profileFetchFinished);
    co_return;
  }
  // Marks the request as under way before the wait, so an overlapping refresh with the same token
  // finds it. Should A be replaced by B meanwhile, B's refresh overwrites the mark and sends its
  // own request.
  fetchingToken_ = token;
  auto me = co_await TremvaloAPI::me(*token);
  if (!self) co_return;
  // An older token's answer leaves the newer request's mark alone.
  if (fetchingToken_ == token) fetchingToken_.reset();
  // An answer for a token no longer in use changes neither user nor error: after a switch from A
  // to B, a late 401 for A does not sign B out.
  const bool stillCurrent = token_ == token;
  if (me) {
    if (stillCurrent) apply(*me);
  } else if (TremvaloAPI::status(me.error()) == 401) {
    // Only the token that was refused is forgotten.
    if (stillCurrent) forgetSession();
  } else if (stillCurrent) {
    setLastError(TremvaloAPI::description(me.error()));
  }
  // Loading goes on while another token's request is still out.
  if (!fetchingToken_) setIsLoading(false);
  // Emitted after the mark is cleared, since the waiting refreshes test the mark again when they
  // wake.
  emit profileFetchFinished();
}

// Call it only with the profile of the current token; the callers compare tokens first. It also
// clears the last error and the pending verification, which a loaded profile makes obsolete.
void AccountService::apply(const TremvaloAPI::MeResponse& me) {
  AccountUser user;
  user.id = me.user.id;
  user.email = me.user.email;
  user.name = me.user.name;
  user.minutesUsed = me.usage.minutesUsed;
  user.minutesLimit = me.usage.minutesLimit;
  // Token usage is optional in the reply and counts as 0 when absent.
  user.agentTokensUsed = me.usage.agentTokensUsed.value_or(0);
  user.agentTokensLimit = me.usage.agentTokensLimit.value_or(0);
  user.isAdmin = me.user.role == "admin";
  setUser(user);
  setLastError(std::nullopt);
  setPendingVerificationEmail(std::nullopt);
  Telemetry::setUser(user.id);
  AnalyticsService::shared().identifyUser(user.id, {});
}

void AccountService::forgetSession() {
  setToken(std::nullopt);
  setUser(std::nullopt);
  // Goes into the store queue, so a save asked for earlier finishes first and cannot bring the
  // token back after the deletion.
  deleteStoredToken();
  Telemetry::setUser(std::nullopt);
  AnalyticsService::shared().reset();
}

// ---- Sign-in ----

QCoro::Task<> AccountService::signIn(std::string email, std::string password) {
  // One sign-in or registration at a time: both test and set the same flag, and a second call
  // returns without an error.
  if (isSigningIn_) co_return;
  QPointer<AccountService> self(this);
  setIsSigningIn(true);
  setLastError(std::nullopt);
  setPendingVerificationEmail(std::nullopt);
  auto token = co_await TremvaloAPI::login(email, password);
  if (!self) co_return;
  std::optional<TremvaloAPI::Error> failure;
  if (token) {
    // The token is set and queued for storing before the profile is requested. If that request
    // fails, the token stays and only the error is shown.
    setToken(*token);
    storeToken(*token);
    auto me = co_await TremvaloAPI::me(*token);
    if (!self) co_return;
    if (me) {
      // The user may have signed out, or signed in another way, during the request; the profile
      // then belongs to an abandoned token and is dropped.
      if (token_ == *token) apply(*me);
      Log::account().notice("sign in ok", std::string("Sign in finished"));
    } else {
      failure = me.error();
    }
  } else {
    failure = token.error();
  }
  if (failure) {
    const std::string text = TremvaloAPI::description(*failure);
    // 403 is taken as an address not yet confirmed: the email is kept as pending verification, and
    // the failure is not logged as a warning.
    if (TremvaloAPI::status(*failure) == 403) {
      setPendingVerificationEmail(email);
      setLastError(text);
    } else {
      setLastError(text);
      Log::account().warning("sign in failed error=" + text, std::string("Sign in failed"), LogData{{"error", text}});
    }
  }
  setIsSigningIn(false);
}

// The reply decides between two endings: with a token the user is signed in at once, as in signIn;
// without one the account waits for its email to be confirmed, and the server's message or a fixed
// text tells so.
QCoro::Task<> AccountService::registerAccount(std::string name, std::string email, std::string password) {
  if (isSigningIn_) co_return;
  QPointer<AccountService> self(this);
  setIsSigningIn(true);
  setLastError(std::nullopt);
  setPendingVerificationEmail(std::nullopt);
  auto reply = co_await TremvaloAPI::registerAccount(name, email, password);
  if (!self) co_return;
  if (!reply) {
    setLastError(TremvaloAPI::description(reply.error()));
  } else if (reply->token) {
    const std::string token = *reply->token;
    setToken(token);
    storeToken(token);
    auto me = co_await TremvaloAPI::me(token);
    if (!self) co_return;
    if (me) {
      if (token_ == token) apply(*me);
    } else {
      setLastError(TremvaloAPI::description(me.error()));
    }
  } else {
    setPendingVerificationEmail(email);
    setLastError(reply->message.value_or(kConfirmEmail));
  }
  setIsSigningIn(false);
}

// Asks the backend for the address of the sign-in page and opens it in the browser. The token does
// not come back here; it is handed over later through adopt.
QCoro::Task<> AccountService::signInWithGoogleInBrowser() {
  QPointer<AccountService> self(this);
  setLastError(std::nullopt);
  const auto base = BackendConfig::serverURL();
  if (!base) {
    setLastError(std::string(kGoogleNotConfigured));
    co_return;
  }
  net::HttpRequest request;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("flow"), QStringLiteral("desktop"));
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/auth/google/start"), query);
  request.timeout = TremvaloAPI::kAccountTimeout;
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!self) co_return;
  if (!reply) {
    setLastError(reply.error().message.toStdString());
    co_return;
  }
  Json body = Json::object();
  // Up to 399 the body must be JSON and a parse failure is an error of its own. Above that the
  // body is only searched for a "detail" text, so a broken one does no more than lose that text.
  if (reply->status <= 399) {
    body = Json::parse(reply->body.begin(), reply->body.end(), nullptr, false);
    if (body.is_discarded()) {
      setLastError(std::string(json::kNotInTheCorrectFormat));
      co_return;
    }
    if (const auto url = textMember(body, "url")) {
      const QUrl page(QString::fromStdString(*url), QUrl::StrictMode);
      if (usableSignInPage(page, *base)) {
        // The window starts before the browser opens. A repeated attempt starts it afresh and
        // emits the signal even if one was already pending.
        browserSignInStarted_ = clock_();
        emit browserSignInPendingChanged();
        QDesktopServices::openUrl(page);
        co_return;
      }
    }
  } else {
    body = Json::parse(reply->body.begin(), reply->body.end(), nullptr, false);
  }
  // Reached by an error status and also by a good reply whose "url" is missing or not usable.
  setLastError(textMember(body, "detail").value_or(kGoogleNotConfigured));
}

// Takes over a token obtained outside this class. The pending mark is cleared first; the profile
// follows in a task of its own, so the caller does not wait for it.
void AccountService::adopt(std::string token) {
  setBrowserSignInPending(false);
  setToken(token);
  storeToken(token);
  async::startTask([self = QPointer<AccountService>(this)]() -> QCoro::Task<> {
    if (self) co_await self->refresh();
  });
}

void AccountService::signOut() {
  Log::account().notice("sign out requested", std::string("Sign out requested"));
  forgetSession();
}

void AccountService::setBrowserSignInPending(bool pending) {
  // Read before the change, because a window that has lapsed already counts as not pending:
  // clearing it then emits nothing. Setting it again while pending restarts the time, also without
  // a signal.
  const bool was = isBrowserSignInPending();
  if (pending)
    browserSignInStarted_ = clock_();
  else
    browserSignInStarted_.reset();
  if (was != pending) emit browserSignInPendingChanged();
}

// ---- First export and feedback ----

void AccountService::reportActivationOnce() {
  if (!token_ || !user_) return;
  // The mark is kept per user id, so another account on the same machine is reported separately.
  const QString key = QStringLiteral("activationReported:") + QString::fromStdString(user_->id);
  if (UserDefaults::standard().boolForKey(key)) return;
  // Holds copies of the token and key and does not use the service, so it can finish after a
  // sign-out. The mark is set only on success; after a failure a later call tries again.
  async::startTask([token = *token_, key]() -> QCoro::Task<> {
    auto reply = co_await TremvaloAPI::send("POST", QStringLiteral("api/desktop/activation"), Json::object(), token);
    if (reply)
      UserDefaults::standard().setBool(key, true);
    else
      Log::account().warning("activation ping failed: " + TremvaloAPI::description(reply.error()));
  });
}

// Works without a sign-in; a token is added when there is one. Nothing of the service is read
// after the wait, so unlike the other requests it keeps no guard on its lifetime.
QCoro::Task<Expected<Ok, FeedbackError>> AccountService::sendFeedback(std::string message,
                                                                       std::optional<std::string> email,
                                                                       bool mayContact,
                                                                       std::optional<std::string> screenshotPngBase64,
                                                                       std::string appVersion, std::string osVersion) {
  const auto base = BackendConfig::serverURL();
  if (!base) co_return unexpected(FeedbackError{kFeedbackFailed});
  Json body = Json::object();
  body["message"] = message;
  body["may_contact"] = mayContact;
  body["app_version"] = appVersion;
  body["os_version"] = osVersion;
  body["source"] = "desktop";
  if (email && !email->empty()) body["email"] = *email;
  if (screenshotPngBase64) body["screenshot_png_base64"] = *screenshotPngBase64;
  auto encoded = json::write(body);
  // Encoding can fail, and the error is then returned before anything is sent.
  if (!encoded) co_return unexpected(FeedbackError{encoded.error().message});
  net::HttpRequest request;
  request.method = "POST";
  request.url = BackendConfig::endpoint(*base, QStringLiteral("api/feedback"));
  request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
  if (token_) request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + QByteArray::fromStdString(*token_)));
  request.body = QByteArray::fromStdString(*encoded);
  request.timeout = kFeedbackTimeout;
  auto reply = co_await net::HttpClient::shared().send(std::move(request));
  if (!reply) co_return unexpected(FeedbackError{reply.error().message.toStdString()});
  if (reply->status <= 299) co_return Ok{};
  const Json answer = Json::parse(reply->body.begin(), reply->body.end(), nullptr, false);
  // A refusal shows the server's "detail" when the body has one, and the general text when it does
  // not or is not JSON.
  co_return unexpected(FeedbackError{textMember(answer, "detail").value_or(kFeedbackFailed)});
}

// ---- The secret store, in order ----

// Each operation holds the store: one that has begun finishes in it even
// when the service ends meanwhile (the store resumes into its own members).
void AccountService::storeToken(std::string token) {
  enqueueStore([store = store_, token = std::move(token)]() -> QCoro::Task<> {
    const TokenStore::SaveResult result = co_await store->saveToken(token);
    // A failed save is only logged: token_ keeps the sign-in usable until the program ends.
    if (result.stored) co_return;
    if (result.noSecretService)
      Log::account().warning("no secret service: the sign-in is kept in memory for this session only");
    else
      Log::account().warning("could not store the sign-in in the secret service: " + result.error);
  });
}

void AccountService::deleteStoredToken() {
  enqueueStore([store = store_]() -> QCoro::Task<> { co_await store->clearToken(); });
}

// Appends the operation and starts a runner unless one is active. A save followed by a deletion
// therefore ends with the token deleted, however slow the save is.
void AccountService::enqueueStore(std::function<QCoro::Task<>()> operation) {
  storeQueue_.push_back(std::move(operation));
  if (storeRunning_) return;
  // Set before the task starts, so an operation queued meanwhile joins this runner and does not
  // start a second one.
  storeRunning_ = true;
  async::startTask([self = QPointer<AccountService>(this)]() -> QCoro::Task<> {
    if (self) co_await self->runStoreQueue();
  });
}

QCoro::Task<> AccountService::runStoreQueue() {
  QPointer<AccountService> self(this);
  while (self && !storeQueue_.empty()) {
    // The operation is moved into a local that lives through the wait: the captures of a coroutine
    // lambda stay in the lambda object, which must outlive the coroutine. Popping first leaves the
    // queue free to grow meanwhile.
    auto operation = std::move(storeQueue_.front());
    storeQueue_.pop_front();
    co_await operation();
  }
  if (!self) co_return;
  // Cleared before the signal, so that waiters see the queue at rest and an operation queued by a
  // handler starts a new runner.
  storeRunning_ = false;
  emit storeQueueDrained();
}

// Tests again after each signal, since another operation may have started the queue before this
// coroutine resumes.
QCoro::Task<> AccountService::storeSettled() {
  while (storeRunning_) co_await async::nextEmission(this, &AccountService::storeQueueDrained);
}

// Waits at exit for the queue, at most for the grace period, and tells whether it drained. A
// nested event loop is used because the pending operations need events to go on; a blocking wait
// would stall them.
bool AccountService::settleStoreBeforeExit(std::chrono::milliseconds grace) {
  if (!storeRunning_) return true;
  QEventLoop loop;
  connect(this, &AccountService::storeQueueDrained, &loop, &QEventLoop::quit);
  // The loop is the timer's context object, so a timer still running when the queue drains first
  // is dropped with the loop.
  QTimer::singleShot(grace, &loop, &QEventLoop::quit);
  loop.exec();
  if (storeRunning_)
    Log::account().warning("the program ends before the sign-in could be written to the secret service");
  return !storeRunning_;
}

// ---- Observable properties ----

void AccountService::setToken(std::optional<std::string> token) {
  observe::assign(this, token_, std::move(token), &AccountService::tokenChanged);
}

void AccountService::setUser(std::optional<AccountUser> user) {
  observe::assignAndNotify(this, user_, std::move(user), &AccountService::userChanged);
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
