// The account service against the backend stub: start, refresh and its
// races, the sign-in flows, identity texts and usage, the first-export
// report and feedback, and that no secret reaches standard error.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <cmath>
#include <limits>

#include "AccountFixture.h"
#include "support/CapturedStderr.h"
#include "views/app/AppDelegate.h"
#include "views/app/ShellTestSupport.h"

namespace tremvalo {
namespace {

using testing::AccountFixture;
using testing::finished;
using testing::meBody;
using testsupport::StubReply;

// What the program asks the desktop to open.
class OpenedURLs : public QObject {
  Q_OBJECT
 public:
  // URL handlers are global to the process, so they are set for the lifetime of this object and
  // removed with it. The file and tremvalo schemes are caught too, so an address that must not be
  // opened would show up in urls instead of reaching the desktop.
  OpenedURLs() {
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
  }
  ~OpenedURLs() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  QList<QUrl> urls;
 public slots:
  // setUrlHandler finds this slot by its name at run time, so it must stay a slot called open, and
  // the class needs Q_OBJECT and the moc include at the end of the file.
  void open(const QUrl& url) { urls << url; }

 private:
  static constexpr const char* kSchemes[] = {"https", "http", "file", "tremvalo"};
};

// Gives a task without a result the value true, so that it can go through finished like the tasks
// that have one, then drops that value.
void run(QCoro::Task<> task) {
  (void)finished(std::move(task).then([] { return true; }));
}

TEST(Account, ASignInStoresTheTokenAndShowsTheUser) {
  AccountFixture f;
  f.stub.on("POST", "/api/auth/login", {200, R"({"token": "T1"})"});
  f.stub.on("GET", "/api/auth/me", {200, meBody().c_str()});
  // The capture spans the sign-in and the store write after it, and the last loop of the test
  // searches this same text for the token, the password and the address.
  const std::string logged = testsupport::capturedStderr([&] {
    run(f.account.signIn("o@example.org", "hunter2"));
    f.settle();
  });
  EXPECT_EQ(f.account.token(), "T1");
  ASSERT_TRUE(f.account.isSignedIn());
  EXPECT_EQ(f.store->operations, std::vector<std::string>{"save T1"});
  EXPECT_EQ(f.account.displayPrimaryText(), "Olena");
  EXPECT_EQ(f.account.displaySecondaryText(), "o@example.org");
  EXPECT_EQ(f.account.budgetCredits(), 600);
  EXPECT_EQ(f.account.spentCredits(), 240);
  EXPECT_FALSE(f.account.isSigningIn());
  EXPECT_NE(logged.find("[account] NOTICE: sign in ok"), std::string::npos) << logged;

  // The lambda's captures live in a temporary that lasts until the end of this statement. The
  // coroutine is run to its end inside run, so it never outlives them.
  run([&]() -> QCoro::Task<> { f.account.signOut(); co_return; }());
  f.settle();
  EXPECT_FALSE(f.account.token());
  EXPECT_EQ(f.store->operations, (std::vector<std::string>{"save T1", "clear"}));
  EXPECT_EQ(f.account.displayPrimaryText(), "Не виконано вхід");
  for (const char* secret : {"T1", "hunter2", "o@example.org"}) EXPECT_EQ(logged.find(secret), std::string::npos);
}

TEST(Account, SignInRefusalsUnconfirmedMailAndASecondSignInDuringASlowOne) {
  AccountFixture f;
  f.stub.on("POST", "/api/auth/login", {403, R"({"detail": "Confirm your e-mail"})"});
  run(f.account.signIn("o@example.org", "pw"));
  // A 403 at login means the address still has to be confirmed: it is kept as pending, next to the
  // server's own text.
  EXPECT_EQ(f.account.pendingVerificationEmail(), "o@example.org");
  EXPECT_EQ(f.account.lastError(), "Confirm your e-mail");

  f.stub.on("POST", "/api/auth/login", {401, R"({"detail": "Wrong password"})"});
  const std::string logged = testsupport::capturedStderr([&] { run(f.account.signIn("o@example.org", "pw")); });
  // The 401 is an ordinary refusal, so the address left pending by the 403 before it has to be
  // gone again.
  EXPECT_FALSE(f.account.pendingVerificationEmail());
  EXPECT_EQ(f.account.lastError(), "Wrong password");
  EXPECT_NE(logged.find("[account] WARN: sign in failed error=Wrong password"), std::string::npos) << logged;

  StubReply slow{200, R"({"token": "T1"})"};
  // The delay keeps the first sign-in open while the second one is tried, so isSigningIn is still
  // true when that second call arrives.
  slow.delayMs = 300;
  f.stub.on("POST", "/api/auth/login", slow);
  f.stub.on("GET", "/api/auth/me", {200, meBody().c_str()});
  auto first = f.account.signIn("o@example.org", "pw");
  EXPECT_TRUE(f.account.isSigningIn());
  run(f.account.signIn("other@example.org", "pw"));  // ignored, lastError untouched
  // The error is empty because the first sign-in cleared "Wrong password" when it began, and the
  // ignored one added nothing of its own.
  EXPECT_EQ(f.account.lastError(), std::nullopt);
  run(std::move(first));
  // One request each for the 403, the 401 and the slow sign-in. A fourth would mean that the call
  // for the other address was sent.
  EXPECT_EQ(f.stub.count("POST", "/api/auth/login"), 3u);
  EXPECT_TRUE(f.account.isSignedIn());
}

TEST(Account, RegistrationWithAndWithoutAToken) {
  AccountFixture f;
  const struct {
    const char* reply;
    const char* error;
  } cases[] = {
      {R"({"detail": "Check your mail"})", "Check your mail"},
      {"{}", "Підтвердіть email — перевірте пошту."},
  };
  // A 200 without a token does not sign in. The address becomes pending and the error text is the
  // server's detail, or the built-in Ukrainian sentence when the reply is an empty object.
  for (const auto& c : cases) {
    f.stub.on("POST", "/api/auth/register", {200, c.reply});
    run(f.account.registerAccount("Ann", "a@example.org", "pw"));
    EXPECT_EQ(f.account.lastError(), c.error);
    EXPECT_EQ(f.account.pendingVerificationEmail(), "a@example.org");
    EXPECT_FALSE(f.account.token());
  }
  f.stub.on("POST", "/api/auth/register", {200, R"({"token": "T9"})"});
  f.stub.on("GET", "/api/auth/me", {200, meBody("U9").c_str()});
  run(f.account.registerAccount("Ann", "a@example.org", "pw"));
  EXPECT_TRUE(f.account.isSignedIn());
  // The rounds above left this address pending, so a registration that does bring a token must
  // also clear it.
  EXPECT_FALSE(f.account.pendingVerificationEmail());
}

TEST(Account, StartWithAStoredTokenThatIsRefusedLeavesNoStoreItem) {
  AccountFixture f;
  f.store->stored = "OLD";
  f.stub.on("GET", "/api/auth/me", {401, R"({"detail": "expired"})"});
  f.account.configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.account.isLoading(); }));
  f.settle();
  // A 401 at start ends the session quietly: the token goes from memory and from the store, and no
  // error is left to show.
  EXPECT_FALSE(f.account.token());
  EXPECT_FALSE(f.store->stored);
  EXPECT_FALSE(f.account.lastError());
  f.account.configure();  // once only
  f.settle();
  EXPECT_EQ(f.stub.count("GET", "/api/auth/me"), 1u);
}

TEST(Account, StartWhileTheBackendIsUnreachableKeepsTheToken) {
  AccountFixture f;
  f.store->stored = "KEPT";
  StubReply dropped;
  // A dropped connection says nothing about the token, unlike a 401, so the token must survive it
  // and only the error is set.
  dropped.dropConnection = true;
  f.stub.on("GET", "/api/auth/me", dropped);
  f.account.configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.lastError().has_value(); }));
  EXPECT_EQ(f.account.token(), "KEPT");
  // A token without a user counts as not signed in for the texts, hence the signed-out line and an
  // empty initial below.
  EXPECT_FALSE(f.account.user());
  EXPECT_EQ(f.account.displayPrimaryText(), "Не виконано вхід");
  EXPECT_EQ(f.account.displayInitial(), "");
}

TEST(AccountRaces, OverlappingRefreshesShareOneRequestAndForgetOnce) {
  AccountFixture f;
  f.store->stored = "T1";
  StubReply refused{401, "{}"};
  // Holds the first answer back long enough for the second refresh to start while that request is
  // still open.
  refused.delayMs = 200;
  f.stub.on("GET", "/api/auth/me", refused);
  f.account.configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.stub.count("GET", "/api/auth/me") == 1; }));
  auto second = f.account.refresh();
  run(std::move(second));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.account.isLoading(); }));
  f.settle();
  EXPECT_EQ(f.stub.count("GET", "/api/auth/me"), 1u);
  // Both refreshes end with the same 401, yet the token is deleted from the store once. A second
  // "clear" here would mean each caller had handled the refusal for itself.
  EXPECT_EQ(f.store->operations, std::vector<std::string>{"clear"});
}

TEST(AccountRaces, ALate401ForAnOldTokenNeverSignsOutTheNewOne) {
  // T1's refresh waits when T2 is adopted, and a refresh joins T2's request;
  // each step is written down as it happens.
  const struct {
    const char* order;
    int oldDelayMs;
    int newDelayMs;
    // With delays of 300 and 0 ms, T2's answer ends the loading and the joined refresh, and T1's
    // 401 then arrives to an idle service. With 100 and 400 ms, T1's 401 comes while T2 is still
    // awaited, so it reports "loading", and the joined refresh ends only after T2's answer.
    std::vector<std::string> steps;
  } cases[] = {
      {"the new token answers first", 300, 0, {"answer, idle", "joined refresh ends", "answer, idle"}},
      // The old answer neither ends the wait for the new one nor clears its mark.
      {"the old token answers first", 100, 400, {"answer, loading", "answer, idle", "joined refresh ends"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    AccountFixture f;
    f.store->stored = "T1";
    StubReply refused{401, "{}"};
    refused.delayMs = c.oldDelayMs;
    StubReply accepted{200, meBody().c_str()};
    accepted.delayMs = c.newDelayMs;
    // Replies are handed out by order of arrival, not by token. The wait for one request before
    // adopt is what ties the 401 to T1 and the 200 to T2.
    f.stub.onInTurn("GET", "/api/auth/me", {refused, accepted});
    std::vector<std::string> steps;
    QObject::connect(&f.account, &AccountService::profileFetchFinished, &f.account,
                     [&] { steps.push_back(f.account.isLoading() ? "answer, loading" : "answer, idle"); });
    f.account.configure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.stub.count("GET", "/api/auth/me") == 1; }));
    f.account.adopt("T2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.stub.count("GET", "/api/auth/me") == 2; }));
    auto joined = f.account.refresh().then([&] { steps.push_back("joined refresh ends"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() == 3; }, 10000));
    f.settle();
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(f.stub.count("GET", "/api/auth/me"), 2u);
    EXPECT_TRUE(f.account.isSignedIn());
    EXPECT_EQ(f.account.token(), "T2");
    EXPECT_EQ(f.store->stored, "T2");
    // No "clear" may appear: the 401 belonged to T1, and acting on it would have deleted T2 from
    // the store.
    EXPECT_EQ(f.store->operations, std::vector<std::string>{"save T2"});
  }
}

TEST(AccountRaces, StoreWritesAndDeletesRunInTheOrderAskedFor) {
  AccountFixture f;
  // Only saves are slow. If the operations were not queued one behind another, "clear" would be
  // logged before "save A" was done, and B could be lost or overtaken.
  f.store->saveDelayMs = 100;
  f.stub.on("GET", "/api/auth/me", {200, meBody().c_str()});
  f.account.adopt("A");
  f.account.signOut();
  f.account.adopt("B");
  f.settle();
  // Two saves of 100 ms each run one after the other, about 200 ms in all, so this leaves room to
  // spare before the order is read.
  QTest::qWait(350);
  f.settle();
  EXPECT_EQ(f.store->operations, (std::vector<std::string>{"save A", "clear", "save B"}));
  EXPECT_EQ(f.store->stored, "B");
}

// A store that leaves what it did behind when it goes.
struct StoreWithALastWord : testing::RecordingStore {
  explicit StoreWithALastWord(std::optional<std::vector<std::string>>& lastWord) : lastWord_(lastWord) {}
  // The copy goes to a variable of the test, which outlives the store. It stays empty while the
  // store lives, so it also tells whether the destructor has run.
  ~StoreWithALastWord() override { lastWord_ = operations; }
  std::optional<std::vector<std::string>>& lastWord_;
};

TEST(AccountRaces, AWriteInFlightWhenTheServiceEndsFinishesInAStoreThatStillExists) {
  AccountFixture f;  // its backend; the service here is the store's only owner, as the program's own is
  f.stub.on("GET", "/api/auth/me", {200, meBody().c_str()});
  std::optional<std::vector<std::string>> lastWord;
  auto owned = std::make_shared<StoreWithALastWord>(lastWord);
  owned->saveDelayMs = 100;
  // A weak pointer watches the store without keeping it alive; a shared one here would hide a
  // service that lets go too early.
  const std::weak_ptr<StoreWithALastWord> store = owned;
  // The move leaves the service as the sole owner, so after the reset below only the pending write
  // can keep the store alive.
  auto account = std::make_unique<AccountService>(std::move(owned));
  account->adopt("A");
  account.reset();  // the write is waiting in the store
  ASSERT_FALSE(lastWord);
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.expired(); }));  // let go once written
  // The entry was there when the destructor ran, so the write finished first and the store was
  // released afterwards.
  EXPECT_EQ(lastWord, std::vector<std::string>{"save A"});
}

TEST(AccountRaces, TheProgramsEndWaitsForASignInStillBeingWrittenButNotForever) {
  // After the event loop has stopped, as at the program's end: nothing runs
  // the write unless the service does.
  for (const auto& [saveDelayMs, grace, written] : {std::tuple{100, 3000, true}, std::tuple{1000, 50, false}}) {
    SCOPED_TRACE(saveDelayMs);
    AccountFixture f;
    f.stub.on("GET", "/api/auth/me", {200, meBody().c_str()});
    auto store = std::make_shared<testing::RecordingStore>();
    store->saveDelayMs = saveDelayMs;
    AccountService account(store);
    // No event loop runs between this call and the settling below, so the write can only progress
    // inside settleStoreBeforeExit.
    account.adopt("A");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(account.settleStoreBeforeExit(std::chrono::milliseconds(grace)), written);
    EXPECT_EQ(store->operations, written ? std::vector<std::string>{"save A"} : std::vector<std::string>{});
    // Two seconds of slack for a busy machine; the point is that the wait is bounded by the grace.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(grace + 2000));
  }
  // With an empty queue even a grace of zero succeeds.
  EXPECT_TRUE(AccountService(std::make_shared<testing::RecordingStore>()).settleStoreBeforeExit({}));  // nothing asked
}

TEST(AccountBrowser, OnlyAnHttpsPageOpensAndTheCallbackWindowCloses) {
  AccountFixture f;
  OpenedURLs opened;
  auto now = std::chrono::steady_clock::now();
  // The service reads the time through this reference, so moving now forward replaces real
  // waiting.
  f.account.setClock([&now] { return now; });
  const struct {
    int status;
    const char* body;
    bool opens;
    const char* error;
  } cases[] = {
      {200, R"({"url": "file:///etc/passwd"})", false, "Вхід через Google не налаштований на сервері."},
      {200, R"({"url": "tremvalo://callback?gtoken=x"})", false, "Вхід через Google не налаштований на сервері."},
      {200, "{}", false, "Вхід через Google не налаштований на сервері."},
      {404, R"({"detail": "Google is off"})", false, "Google is off"},
      {200, R"({"url": "https://accounts.example/start"})", true, nullptr},
  };
  // A file or tremvalo address gets the same text as a missing one and opens nothing, while a
  // failed status shows the server's detail. The https case comes last, so it also shows that the
  // error of the 404 before it is cleared, and it leaves the sign-in pending for the clock checks
  // below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    f.stub.on("GET", "/api/auth/google/start", {c.status, c.body});
    opened.urls.clear();
    run(f.account.signInWithGoogleInBrowser());
    EXPECT_EQ(!opened.urls.isEmpty(), c.opens);
    EXPECT_EQ(f.account.isBrowserSignInPending(), c.opens);
    EXPECT_EQ(f.account.lastError(), c.error ? std::optional<std::string>(c.error) : std::nullopt);
  }
  EXPECT_EQ(f.stub.requests().back().target, "/api/auth/google/start?flow=desktop");
  EXPECT_FALSE(f.stub.requests().back().headers.contains("authorization"));
  now += std::chrono::minutes(9);
  EXPECT_TRUE(f.account.isBrowserSignInPending());
  // The window excludes its end: nine minutes in the sign-in still waits, at exactly ten it no
  // longer does.
  now += std::chrono::minutes(1);
  EXPECT_FALSE(f.account.isBrowserSignInPending());  // ten minutes on: a callback is refused
}

TEST(AccountBrowser, TheDelegateTakesACallbackOnlyWhileABrowserSignInWaits) {
  AccountFixture f;
  OpenedURLs opened;
  auto now = std::chrono::steady_clock::now();
  f.account.setClock([&now] { return now; });
  AppState state;
  testing::FakeHome home;
  AppDelegate delegate(state, home, f.account);
  f.stub.on("GET", "/api/auth/google/start", {200, R"({"url": "https://accounts.example/start"})"});
  f.stub.on("GET", "/api/auth/me", {200, meBody().c_str()});

  delegate.openURLs({QUrl("tremvalo://callback?gtoken=EARLY")});  // nothing started here
  EXPECT_FALSE(f.account.token());
  run(f.account.signInWithGoogleInBrowser());
  // The first callback uses up the waiting sign-in, so the second, though in the same call, finds
  // none and is ignored.
  delegate.openURLs({QUrl("tremvalo://callback?gtoken=FIRST"), QUrl("tremvalo://callback?gtoken=SECOND")});
  EXPECT_EQ(f.account.token(), "FIRST");
  EXPECT_FALSE(f.account.isBrowserSignInPending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.isSignedIn(); }));

  run(f.account.signInWithGoogleInBrowser());
  // Moves the clock to exactly the end of the window, the first moment at which a callback is
  // refused.
  now += AccountService::kBrowserSignInWindow;
  delegate.openURLs({QUrl("tremvalo://callback?gtoken=LATE")});
  EXPECT_EQ(f.account.token(), "FIRST");
  f.settle();
  // Neither EARLY, SECOND nor LATE reached the store, not even for a moment.
  EXPECT_EQ(f.store->operations, std::vector<std::string>{"save FIRST"});
}

TEST(AccountIdentity, TextsCountUserPerceivedCharactersAndUpperCaseFully) {
  AccountFixture f;
  const struct {
    const char* name;  // JSON
    const char* primary;
    const char* secondary;  // nullptr: none
    // The letter e with a combining accent is one perceived character and keeps its accent as a
    // capital, and ß becomes the two letters SS. A blank or null name falls back to the address,
    // hence O.
    const char* initial;
    // The first name ends at a space, not at a line break: "  Ann   Lee" gives "Ann", but the name
    // with a trailing newline keeps it.
    const char* first;  // nullptr: none
  } cases[] = {
      {R"("  Ann   Lee")", "Ann   Lee", "o@example.org", "A", "Ann"},
      {R"("e\u0301mile")", "e\u0301mile", "o@example.org", "E\u0301", "e\u0301mile"},
      {R"("ßa")", "ßa", "o@example.org", "SS", "ßa"},
      {R"("   ")", "o@example.org", nullptr, "O", nullptr},
      {R"("\tAnn\n")", "Ann\n", "o@example.org", "A", "Ann\n"},
      {"null", "o@example.org", nullptr, "O", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.stub.on("GET", "/api/auth/me", {200, meBody("U", c.name).c_str()});
    f.account.adopt("T");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.isSignedIn() && !f.account.isLoading(); }));
    EXPECT_EQ(f.account.displayPrimaryText(), QString::fromUtf8(c.primary));
    EXPECT_EQ(f.account.displaySecondaryText(), c.secondary ? std::optional<QString>(c.secondary) : std::nullopt);
    EXPECT_EQ(f.account.displayInitial(), QString::fromUtf8(c.initial));
    EXPECT_EQ(f.account.user()->firstName(), c.first ? std::optional<std::string>(c.first) : std::nullopt);
    // Signing out makes the next round's wait depend on its own profile rather than on this one's.
    f.account.signOut();
  }
}

TEST(AccountIdentity, UsageNumbersTruncateAndRefuseWhatDoesNotFit) {
  AccountFixture f;
  const struct {
    const char* usage;
    // Fractions are cut, so 12.9 becomes 12. A value beyond 64 bits is not clamped: -1e300 as the
    // limit gives no budget, and 1e300 as the minutes used counts as 0.
    std::optional<int64_t> budget;
    int64_t spent;
    int64_t agentUsed;
  } cases[] = {
      {R"({"minutes_used": 12.9, "minutes_limit": 100.0})", 100, 12, 0},
      {R"({"minutes_used": 1e300, "minutes_limit": -1e300, "agent_tokens_used": 5})", std::nullopt, 0, 5},
  };
  for (const auto& c : cases) {
    f.stub.on("GET", "/api/auth/me", {200, meBody("U", R"("A")", c.usage).c_str()});
    f.account.adopt("T");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.isSignedIn() && !f.account.isLoading(); }));
    EXPECT_EQ(f.account.budgetCredits(), c.budget) << c.usage;
    EXPECT_EQ(f.account.spentCredits(), c.spent) << c.usage;
    EXPECT_EQ(f.account.user()->agentTokensUsed, c.agentUsed);
    f.account.signOut();
  }
  // The last round has signed out, so these are the values without a user.
  EXPECT_FALSE(f.account.budgetCredits());
  EXPECT_EQ(f.account.spentCredits(), 0);
}

TEST(AccountReports, TheFirstExportIsReportedOncePerUserAndFeedbackCarriesItsMembers) {
  AccountFixture f;
  f.stub.on("GET", "/api/auth/me", {200, meBody("U7").c_str()});
  f.stub.onInTurn("POST", "/api/desktop/activation", {{500, "{}"}, {200, "{}"}});
  f.account.adopt("T");
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.account.isSignedIn(); }));
  const std::string logged = testsupport::capturedStderr([&] {
    f.account.reportActivationOnce();
    // The two requests are the profile and the first activation ping.
    ASSERT_TRUE(f.stub.waitForRequests(2));
    // The stub has seen the ping by now, but its 500 still has to travel back and be logged inside
    // the capture.
    QTest::qWait(50);
  });
  EXPECT_NE(logged.find("[account] WARN: activation ping failed: HTTP 500"), std::string::npos) << logged;
  f.account.reportActivationOnce();  // failed before: sent again
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.stub.count("POST", "/api/desktop/activation") == 2; }));
  // The 200 must be handled before the next call, since it is the success that stops further
  // reports.
  QTest::qWait(50);
  f.account.reportActivationOnce();  // reported: nothing more
  QTest::qWait(100);
  EXPECT_EQ(f.stub.count("POST", "/api/desktop/activation"), 2u);
  EXPECT_EQ(f.stub.requests().back().headers.value("authorization"), "Bearer T");

  f.stub.onInTurn("POST", "/api/feedback", {{201, ""}, {400, ""}});
  // An empty address and an absent screenshot are both left out of the body expected below.
  auto sent = finished(f.account.sendFeedback("It works", std::string(""), true, std::nullopt, "1.0", "Debian 12"));
  EXPECT_TRUE(sent.hasValue());
  EXPECT_EQ(f.stub.requests().back().body,
            R"({"message":"It works","may_contact":true,"app_version":"1.0","os_version":"Debian 12","source":"desktop"})");
  sent = finished(f.account.sendFeedback("x", std::string("me@x"), false, std::string(""), "1.0", "12"));
  ASSERT_FALSE(sent.hasValue());
  // The sender sees this fixed sentence, not the status 400.
  EXPECT_EQ(sent.error().message, "Не вдалося надіслати відгук. Перевірте інтернет і спробуйте ще раз.");
  // Unlike an empty address, an empty screenshot string is sent. Searching for both members as one
  // piece also fixes their order.
  EXPECT_NE(f.stub.requests().back().body.indexOf(R"("email":"me@x","screenshot_png_base64":"")"), -1);
}

}  // namespace
}  // namespace tremvalo

#include "AccountServiceTest.moc"
