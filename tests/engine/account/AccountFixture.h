/*
 * Runs an account service against a backend stub and an in-memory token store. The fixture's
 * constructor writes the stub's address into the user default for the server URL, and its
 * destructor removes it. Token saves and clears go through the store, which logs them in the order
 * they take effect.
 */
#pragma once
// An account service against the backend stub, with a token store that
// writes down every operation in order.
#include <QtTest/QTest>
#include <qcoro/qcorotimer.h>

#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "support/BackendStub.h"
#include "views/app/TaskWait.h"

namespace tremvalo::testing {

struct RecordingStore : TokenStore {
  std::optional<std::string> stored;
  std::vector<std::string> operations;  // "save T", "clear"
  int saveDelayMs = 0;

  // A copy: co_return of a member would move it out of the store.
  QCoro::Task<std::optional<std::string>> loadToken() override {
    std::optional<std::string> copy = stored;
    co_return copy;
  }
  QCoro::Task<SaveResult> saveToken(std::string token) override {
    // The pause comes before the entry is logged, so a write still waiting shows neither in
    // operations nor in stored.
    if (saveDelayMs) co_await QCoro::sleepFor(std::chrono::milliseconds(saveDelayMs));
    operations.push_back("save " + token);
    stored = token;
    co_return SaveResult{true, false, {}};
  }
  QCoro::Task<> clearToken() override {
    operations.push_back("clear");
    stored.reset();
    co_return;
  }
};

inline std::string meBody(const std::string& id = "U1", const std::string& name = R"("Olena")",
                          const std::string& usage = R"({"minutes_used": 240, "minutes_limit": 600})") {
  return R"({"user": {"id": ")" + id + R"(", "email": "o@example.org", "name": )" + name +
         R"(, "role": "user"}, "usage": )" + usage + "}";
}

class AccountFixture {
 public:
  AccountFixture() {
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  }
  ~AccountFixture() { UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey)); }

  // Lets the event loop run for 30 ms first, so that work just asked for can reach the store queue
  // before the wait on it.
  void settle() {
    QTest::qWait(30);
    (void)finished(account.storeSettled().then([] { return true; }));
  }

  testsupport::BackendStub stub;
  // Declared before account, whose initialiser copies this pointer.
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  AccountService account{store};
};

}  // namespace tremvalo::testing
