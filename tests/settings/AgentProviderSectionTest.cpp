// The agent page's provider section on real widgets: choosing the road,
// the address it refuses and keeps, the key saved to the store and shown
// only masked, and a model of the user's own.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "agent/clients/AgentProvider.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AgentProviderSection.h"

namespace tremvalo {
namespace {

using agent::AgentProvider;
using agent::AgentProviderKind;

struct Store : TokenStore {
  bool secretService = true;
  std::optional<std::string> stored;
  QCoro::Task<std::optional<std::string>> loadToken() override { co_return stored; }
  QCoro::Task<SaveResult> saveToken(std::string token) override {
    if (!secretService) co_return SaveResult{false, true, "no secret service"};
    stored = token;
    co_return SaveResult{true, false, {}};
  }
  QCoro::Task<> clearToken() override {
    stored.reset();
    co_return;
  }
};

class ProviderSectionTest : public ::testing::Test {
 protected:
  ProviderSectionTest() {
    section.resize(520, 400);
    section.show();
  }
  void enter(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->setText(text);
    emit field->editingFinished();
    field->clearFocus();
  }
  void saveKey(const QString& key) {
    section.keyField()->setText(key);
    section.saveKeyButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.saveKeyButton()->isEnabled(); }, 5000));
  }

  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::shared_ptr<Store> store = std::make_shared<Store>();
  AgentProvider provider{defaults, store};
  AgentProviderSection section{provider};
};

TEST_F(ProviderSectionTest, TheAccountIsTheDefaultAndTheEndpointTakesAnAddressAKeyAndAModel) {
  EXPECT_TRUE(section.accountChoice()->isChecked());
  EXPECT_FALSE(section.endpointFields()->isVisible());
  EXPECT_TRUE(section.noteText().contains(QString::fromUtf8("підписку Tremvalo")));

  section.endpointChoice()->click();
  EXPECT_EQ(provider.kind(), AgentProviderKind::messagesAPI);
  EXPECT_TRUE(section.endpointFields()->isVisible());
  EXPECT_EQ(section.baseURLField()->text(), "https://api.anthropic.com");
  EXPECT_EQ(section.modelField()->currentText(), "claude-sonnet-5");
  EXPECT_EQ(section.statusText(), QString::fromUtf8("Додайте ключ API, щоб агент працював через цю адресу."));

  // A key would travel in the clear to another machine: refused, the old address kept.
  enter(section.baseURLField(), "http://api.example.org");
  EXPECT_EQ(provider.baseURL(), "https://api.anthropic.com");
  EXPECT_TRUE(section.statusText().contains(QString::fromUtf8("відкритим http"))) << section.statusText().toStdString();
  enter(section.baseURLField(), " http://127.0.0.1:8080/ ");
  EXPECT_EQ(provider.baseURL(), "http://127.0.0.1:8080");
  EXPECT_EQ(section.baseURLField()->text(), "http://127.0.0.1:8080");

  saveKey("  sk-ant-api03-SECRET-9876  ");
  EXPECT_EQ(store->stored, "sk-ant-api03-SECRET-9876");
  EXPECT_EQ(provider.apiKey(), "sk-ant-api03-SECRET-9876");
  EXPECT_TRUE(section.keyField()->text().isEmpty());
  EXPECT_EQ(section.keyField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(section.keyField()->placeholderText(), QString::fromUtf8("••••••••9876"));
  EXPECT_EQ(section.statusText(), QString::fromUtf8("Ключ збережено у сховищі паролів."));
  EXPECT_TRUE(provider.endpointReady());

  section.modelField()->setFocus();
  section.modelField()->setCurrentText("my-proxy-model");
  emit section.modelField()->lineEdit()->editingFinished();
  EXPECT_EQ(provider.model(), "my-proxy-model");
  section.modelField()->setCurrentIndex(2);
  emit section.modelField()->activated(2);
  EXPECT_EQ(provider.model(), "claude-haiku-4-5-20251001");

  // Preferences hold the choice, never the key.
  QFile file(defaults.filePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  EXPECT_TRUE(stored.contains("messagesAPI"));
  EXPECT_FALSE(stored.contains("SECRET-9876"));

  section.accountChoice()->click();
  EXPECT_EQ(provider.kind(), AgentProviderKind::tremvaloAccount);
  EXPECT_FALSE(section.endpointFields()->isVisible());
}

TEST_F(ProviderSectionTest, WithoutASecretServiceTheKeyLastsForThisRunAndSaysSo) {
  store->secretService = false;
  section.endpointChoice()->click();
  saveKey("sk-ant-run-only");
  EXPECT_TRUE(provider.hasAPIKey());
  EXPECT_FALSE(store->stored);
  EXPECT_EQ(section.statusText(),
            QString::fromUtf8("Немає сховища паролів: ключ діятиме лише до закриття програми."));

  // The next start reads the store: no key there.
  AgentProvider next(defaults, store);
  next.configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return next.didLoadKey(); }, 5000));
  EXPECT_FALSE(next.hasAPIKey());
  EXPECT_TRUE(next.usesEndpoint());
}

}  // namespace
}  // namespace tremvalo
