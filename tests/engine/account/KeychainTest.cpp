// The real secret store: the program's keychain and the account service
// under a private session bus with gnome-keyring, read back with
// secret-tool. Started by ctest through run-with-keyring.sh.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>

#include "AccountFixture.h"
#include "services/agent/clients/AgentProvider.h"
#include "support/CapturedStderr.h"

namespace tremvalo {
namespace {

using testing::finished;
using testing::meBody;

// What the secret service holds for the program's item; empty when none.
QString storedSecret(const char* key = TremvaloKeychain::kKey) {
  QProcess tool;
  tool.start("secret-tool", {"lookup", "server", TremvaloKeychain::kService, "user", key});
  tool.waitForFinished(10000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// Files under HOME and the XDG folders that hold any of the texts.
QStringList filesHolding(const std::vector<QByteArray>& texts) {
  QStringList found;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    QDirIterator it(qEnvironmentVariable(name), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QByteArray content = file.readAll();
      for (const QByteArray& text : texts)
        if (content.contains(text)) found << file.fileName();
    }
  }
  return found;
}

void run(QCoro::Task<> task) { (void)finished(std::move(task).then([] { return true; })); }

TEST(Keychain, TheTokenIsKeptInTheSecretServiceOnly) {
  TremvaloKeychain keychain;
  EXPECT_FALSE(finished(keychain.loadToken()));
  EXPECT_TRUE(finished(keychain.saveToken("T-ONE")).stored);
  EXPECT_EQ(storedSecret(), "T-ONE");
  EXPECT_EQ(finished(keychain.loadToken()), "T-ONE");
  run(keychain.clearToken());
  EXPECT_EQ(storedSecret(), "");
  EXPECT_FALSE(finished(keychain.loadToken()));
}

// The agent's own API keys (the Messages API's and a server's) are secrets
// of their own beside the bearer token: stored, read back at the next
// start, cleared, and in no file.
TEST(Keychain, TheAgentsAPIKeysAreKeptBesideTheTokenAndReadBackAtStart) {
  using agent::AgentProvider;
  using agent::AgentProviderKind;
  auto provider = [] {
    return std::make_unique<AgentProvider>(UserDefaults::standard(),
                                           std::make_shared<TremvaloKeychain>(AgentProvider::kSecretKey),
                                           std::make_shared<TremvaloKeychain>(AgentProvider::kServerSecretKey));
  };
  TremvaloKeychain tokens;
  EXPECT_TRUE(finished(tokens.saveToken("T-KEEP")).stored);
  {
    auto first = provider();
    EXPECT_TRUE(finished(first->setAPIKey("sk-ant-KEYCHAIN-5150")).stored);
    EXPECT_TRUE(finished(first->setAPIKey("sk-server-KEYCHAIN-6160", AgentProviderKind::openAICompatible)).stored);
  }
  EXPECT_EQ(storedSecret(AgentProvider::kSecretKey), "sk-ant-KEYCHAIN-5150");
  EXPECT_EQ(storedSecret(AgentProvider::kServerSecretKey), "sk-server-KEYCHAIN-6160");
  EXPECT_EQ(storedSecret(), "T-KEEP");
  auto next = provider();
  next->configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next->didLoadKey(); }, 10000));
  EXPECT_EQ(next->apiKey(), "sk-ant-KEYCHAIN-5150");
  EXPECT_EQ(next->apiKey(AgentProviderKind::openAICompatible), "sk-server-KEYCHAIN-6160");
  EXPECT_EQ(filesHolding({"sk-ant-KEYCHAIN-5150", "sk-server-KEYCHAIN-6160"}), QStringList{});
  (void)finished(next->setAPIKey(""));
  EXPECT_EQ(storedSecret(AgentProvider::kSecretKey), "");
  EXPECT_EQ(storedSecret(AgentProvider::kServerSecretKey), "sk-server-KEYCHAIN-6160");
  (void)finished(next->setAPIKey("", AgentProviderKind::openAICompatible));
  EXPECT_EQ(storedSecret(AgentProvider::kServerSecretKey), "");
  EXPECT_EQ(storedSecret(), "T-KEEP");
  run(tokens.clearToken());
}

TEST(Keychain, ASignInCycleStoresRestoresAndForgetsWithNoSecretOnStandardErrorOrInFiles) {
  testsupport::BackendStub stub;
  UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  stub.on("POST", "/api/auth/login", {200, R"({"token": "SECRET-TOKEN"})"});
  stub.on("GET", "/api/auth/me", {200, meBody().c_str()});
  const std::string logged = testsupport::capturedStderr([&] {
    {
      AccountService first(std::make_shared<TremvaloKeychain>());
      run(first.signIn("o@example.org", "pass-word-1"));
      run(first.storeSettled());
      EXPECT_TRUE(first.isSignedIn());
    }
    EXPECT_EQ(storedSecret(), "SECRET-TOKEN");
    // A new start finds the stored sign-in.
    AccountService again(std::make_shared<TremvaloKeychain>());
    again.configure();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.isSignedIn(); }, 10000));
    // A refused token at the next refresh leaves no item behind.
    stub.on("GET", "/api/auth/me", {401, "{}"});
    run(again.refresh());
    run(again.storeSettled());
    EXPECT_FALSE(again.token());
  });
  EXPECT_EQ(storedSecret(), "");
  for (const char* secret : {"SECRET-TOKEN", "pass-word-1", "o@example.org"})
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
  EXPECT_EQ(filesHolding({"SECRET-TOKEN", "pass-word-1", "o@example.org"}), QStringList());
  UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey));
}

}  // namespace
}  // namespace tremvalo

// Private folders, but the session bus of the secret service stays.
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, {.prefix = "tremvalo-keychain-env"});
}
