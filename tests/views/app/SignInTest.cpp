/*
 * Checks how a sign-in answer gets into the program. One test parses callback URLs for their
 * token; the other passes URLs through a local socket from one instance object to another that
 * listens. The socket sits in a temporary folder, so the test can't reach an instance outside it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "ShellTestSupport.h"
#include "services/app/SignInCallback.h"
#include "services/app/SingleInstance.h"
#include "support/CapturedStderr.h"
#include "views/app/AppDelegate.h"

namespace tremvalo {
namespace {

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
    // Escapes are decoded, so a%2Bb%20c gives "a+b c", and an empty gtoken counts as none.
    const auto token = SignInCallback::token(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(token.has_value(), c.token != nullptr) << c.url;
    if (token && c.token) EXPECT_EQ(*token, c.token);
  }
}

TEST(SingleInstance, HandsURLsToTheRunningInstance) {
  QTemporaryDir dir;
  const QString socket = dir.filePath("instance.sock");
  SingleInstance second(socket);
  // Nobody listens yet, so the handover must fail; the same object succeeds once the other one
  // listens.
  EXPECT_FALSE(second.handOver({QUrl("tremvalo://callback?gtoken=x")}, 200));

  SingleInstance running(socket);
  ASSERT_TRUE(running.listen());
  QSignalSpy handed(&running, &SingleInstance::handedOver);
  EXPECT_TRUE(second.handOver({QUrl("tremvalo://callback?gtoken=x")}));
  // The spy's wait counts only signals emitted after it starts, so delivery has to come through
  // the event loop.
  ASSERT_TRUE(handed.wait(60000));
  EXPECT_EQ(handed.at(0).at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl("tremvalo://callback?gtoken=x")});

  EXPECT_TRUE(second.handOver({}));
  ASSERT_TRUE(handed.wait(60000));
  EXPECT_TRUE(handed.at(1).at(0).value<QList<QUrl>>().isEmpty());  // a reopen
}

}  // namespace
}  // namespace tremvalo
