/*
 * Follows a sign-in from the callback link to the stored token, and the handing of links from a
 * second instance to the running one. The account tests share a fake token store and run the event
 * loop while the service's coroutines finish.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "ShellTestSupport.h"
#include "app/AccountService.h"
#include "app/AppDelegate.h"
#include "app/SignInCallback.h"
#include "app/SingleInstance.h"
#include "support/CapturedStderr.h"

namespace tremvalo {
namespace {

// Answers without suspending. A save is only recorded in `saved` and never changes `stored`, so
// tests can tell loading from saving.
struct FakeStore : TokenStore {
  std::optional<std::string> stored;
  bool hasSecretService = false;
  std::vector<std::string> saved;

  QCoro::Task<std::optional<std::string>> loadToken() override { co_return stored; }
  QCoro::Task<SaveResult> saveToken(std::string token) override {
    saved.push_back(token);
    SaveResult result;
    result.stored = hasSecretService;
    result.noSecretService = !hasSecretService;
    co_return result;
  }
  QCoro::Task<> clearToken() override { co_return; }
};

// The table covers percent-decoding, a repeated parameter, an empty value, and a wrong parameter
// name, host or scheme.
TEST(SignInCallback, TakesTheFirstGtokenOfATremvaloCallbackOnly) {
  struct Case {
    const char* url;
    const char* token;  // nullptr: none
  } cases[] = {
      {"tremvalo://callback?gtoken=abc", "abc"},
      {"tremvalo://callback?state=1&gtoken=abc&gtoken=def", "abc"},
      {"tremvalo://callback?gtoken=a%2Bb%20c", "a+b c"},
      {"tremvalo://callback?gtoken=", nullptr},
      {"tremvalo://callback?token=abc", nullptr},
      {"tremvalo://callback", nullptr},
      {"tremvalo://other?gtoken=abc", nullptr},
      {"https://callback?gtoken=abc", nullptr},
      {"file:///home/me/Trip.tremvalo", nullptr},
  };
  for (const Case& c : cases) {
    const auto token = SignInCallback::token(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(token.has_value(), c.token != nullptr) << c.url;
    // Both are checked so that a mismatch fails above without reading an empty optional.
    if (token && c.token) EXPECT_EQ(*token, c.token);
  }
}

// Installs a fresh shared service for each test and removes it afterwards. The service is owned by
// the shared slot; `account` only points to it.
class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture() {
    auto service = std::make_unique<AccountService>(store, true);
    account = service.get();
    AccountService::setShared(std::move(service));
  }
  ~AccountFixture() override { AccountService::setShared(nullptr); }

  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  AccountService* account;
};

TEST_F(AccountFixture, ACallbackIsAdoptedOnlyWhileASignInWaitsAndTheTokenIsNeverLogged) {
  testing::ShellFixture shell;
  AppDelegate delegate(*shell.state, shell.home);
  const QList<QUrl> urls{QUrl("tremvalo://callback?gtoken=SECRET-ONE"), QUrl("tremvalo://callback?gtoken=SECRET-TWO")};

  // No sign-in is waiting yet, so neither link may set a token.
  delegate.openURLs(urls);
  EXPECT_FALSE(account->token());

  account->setBrowserSignInPending(true);
  const std::string logged = testsupport::capturedStderr([&] {
    // Both links arrive in one call: the first ends the wait, so the second must be neither
    // adopted nor saved.
    delegate.openURLs(urls);
    (void)QTest::qWaitFor([&] { return !account->isLoading(); });
    // Keeps the capture open a little longer for output that comes after loading ends.
    QTest::qWait(20);
  });
  EXPECT_EQ(account->token(), "SECRET-ONE");
  EXPECT_FALSE(account->isBrowserSignInPending());
  EXPECT_EQ(store->saved, std::vector<std::string>{"SECRET-ONE"});
  EXPECT_NE(logged.find("[account] WARN: no secret service"), std::string::npos) << logged;
  // The common start of both tokens finds either one; the search is case-sensitive, so the
  // warning's "secret" does not match.
  EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
}

TEST_F(AccountFixture, ConfigureLoadsTheStoredTokenOnce) {
  store->stored = "STORED";
  account->configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !account->isLoading(); }));
  EXPECT_EQ(account->token(), "STORED");
  EXPECT_TRUE(account->didConfigure());
  // A second load would bring this value in, so the token staying the same shows that none took
  // place.
  store->stored = "OTHER";
  account->configure();
  QTest::qWait(20);
  EXPECT_EQ(account->token(), "STORED");
  EXPECT_FALSE(account->isSignedIn());  // a token without a user is not signed in
}

TEST(SingleInstance, HandsURLsToTheRunningInstance) {
  QTemporaryDir dir;
  const QString socket = dir.filePath("instance.sock");
  SingleInstance second(socket);
  // Nobody listens on the socket yet, so the hand-over must report failure.
  EXPECT_FALSE(second.handOver({QUrl("tremvalo://callback?gtoken=x")}, 200));

  SingleInstance running(socket);
  ASSERT_TRUE(running.listen());
  // The spy is in place before the hand-over and keeps every signal, so the second one is found at
  // index 1.
  QSignalSpy handed(&running, &SingleInstance::handedOver);
  EXPECT_TRUE(second.handOver({QUrl("tremvalo://callback?gtoken=x")}));
  ASSERT_TRUE(handed.wait(3000));
  EXPECT_EQ(handed.at(0).at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl("tremvalo://callback?gtoken=x")});

  EXPECT_TRUE(second.handOver({}));
  ASSERT_TRUE(handed.wait(3000));
  EXPECT_TRUE(handed.at(1).at(0).value<QList<QUrl>>().isEmpty());  // a reopen
}

}  // namespace
}  // namespace tremvalo
