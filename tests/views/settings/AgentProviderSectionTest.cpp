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

#include "core/platform/defaults/UserDefaults.h"
#include "services/agent/clients/AgentProvider.h"
#include "support/BackendStub.h"
#include "views/settings/AgentProviderSection.h"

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
  std::shared_ptr<Store> serverStore = std::make_shared<Store>();
  AgentProvider provider{defaults, store, serverStore};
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

TEST_F(ProviderSectionTest, AServerTakesAPresetAnOptionalKeyAndAModelFromItsList) {
  testsupport::BackendStub stub;
  stub.on("GET", "/v1/models",
          {200, R"({"object":"list","data":[{"id":"qwen3:8b","object":"model"},
                   {"id":"llama3.1:8b","object":"model","context_length":8192}]})"});
  auto listed = [&] { return QTest::qWaitFor([&] { return !section.isListingModels(); }, 5000); };

  section.serverChoice()->click();
  EXPECT_EQ(provider.kind(), AgentProviderKind::openAICompatible);
  EXPECT_TRUE(section.presetField()->isVisible());
  EXPECT_TRUE(section.contextField()->isVisible());
  EXPECT_EQ(section.baseURLField()->text(), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(section.presetField()->currentText(), QString::fromUtf8("Ollama на цьому комп'ютері"));
  EXPECT_TRUE(section.noteText().contains(QString::fromUtf8("OpenAI-сумісний сервер")));
  EXPECT_EQ(section.presetField()->itemText(2), "vLLM");
  EXPECT_EQ(section.presetField()->itemData(2).toString(), "http://127.0.0.1:8000/v1");
  section.presetField()->setCurrentIndex(3);
  emit section.presetField()->activated(3);
  EXPECT_EQ(provider.baseURL(), "http://127.0.0.1:1234/v1");

  // A server that does not answer: the model is typed in.
  enter(section.baseURLField(), "http://127.0.0.1:9/v1");
  ASSERT_TRUE(listed());
  EXPECT_TRUE(section.statusText().startsWith(QString::fromUtf8("Список моделей не прочитано: Немає зв'язку з 127.0.0.1")))
      << section.statusText().toStdString();
  // The reason ends its sentence before the advice begins.
  EXPECT_TRUE(section.statusText().endsWith(QString::fromUtf8(". Назву моделі можна ввести вручну.")))
      << section.statusText().toStdString();
  EXPECT_FALSE(provider.endpointReady());

  enter(section.baseURLField(), stub.baseURL() + "/v1");
  EXPECT_EQ(section.presetField()->currentText(), QString::fromUtf8("Інший сервер"));
  ASSERT_TRUE(listed());
  ASSERT_EQ(section.modelField()->count(), 2);
  EXPECT_EQ(section.modelField()->itemText(0), "qwen3:8b");
  EXPECT_EQ(section.statusText(), QString::fromUtf8("Виберіть модель зі списку сервера або введіть її назву."));
  EXPECT_FALSE(stub.requests().back().headers.contains("authorization"));
  section.modelField()->setCurrentIndex(1);
  emit section.modelField()->activated(1);
  EXPECT_EQ(provider.model(), "llama3.1:8b");
  ASSERT_TRUE(listed());
  EXPECT_EQ(provider.contextTokens(), 8192);
  EXPECT_EQ(section.contextField()->placeholderText(), QString::fromUtf8("з сервера: 8192"));
  enter(section.contextField(), "32768");
  EXPECT_EQ(provider.contextTokens(), 32768);
  // An emptied field clears the setting: the server's figure holds again.
  enter(section.contextField(), "");
  EXPECT_EQ(provider.userContextTokens(), 0);
  EXPECT_EQ(provider.contextTokens(), 8192);
  EXPECT_TRUE(provider.endpointReady()) << "no key needed";
  EXPECT_EQ(section.statusText(), "");

  // Another preset is another server: its model and window are read anew.
  section.presetField()->setCurrentIndex(0);
  emit section.presetField()->activated(0);
  EXPECT_EQ(provider.baseURL(), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(provider.model(), "");
  EXPECT_EQ(provider.contextTokens(), 0);
  EXPECT_EQ(section.modelField()->currentText(), "");
  ASSERT_TRUE(listed());
  enter(section.baseURLField(), stub.baseURL() + "/v1");
  ASSERT_TRUE(listed());
  section.modelField()->setCurrentIndex(1);
  emit section.modelField()->activated(1);
  ASSERT_TRUE(listed());

  // A home server over plain http, but only while no key would travel.
  enter(section.baseURLField(), "http://192.168.1.20:11434/v1");
  EXPECT_EQ(provider.baseURL(), "http://192.168.1.20:11434/v1");
  saveKey("sk-home-SECRET-1");
  EXPECT_FALSE(provider.hasAPIKey());
  EXPECT_FALSE(serverStore->stored);
  EXPECT_TRUE(section.statusText().contains(QString::fromUtf8("відкритим http"))) << section.statusText().toStdString();

  enter(section.baseURLField(), stub.baseURL() + "/v1");
  ASSERT_TRUE(listed());
  section.modelField()->setCurrentIndex(1);
  emit section.modelField()->activated(1);
  saveKey("sk-local-SECRET-2");
  EXPECT_EQ(serverStore->stored, "sk-local-SECRET-2");
  EXPECT_FALSE(store->stored) << "the Messages API's key is another";
  ASSERT_TRUE(listed());
  // The list read with the key does not take the word that it was saved.
  EXPECT_EQ(section.statusText(), QString::fromUtf8("Ключ збережено у сховищі паролів.")) << section.statusText().toStdString();
  EXPECT_EQ(stub.requests().back().headers.value("authorization"), "Bearer sk-local-SECRET-2");
  // With a key the home server's plain http is refused.
  enter(section.baseURLField(), "http://192.168.1.20:11434/v1");
  EXPECT_EQ(provider.baseURL(), stub.baseURL() + "/v1");

  // Each road keeps its own address, model and key.
  section.endpointChoice()->click();
  EXPECT_FALSE(section.presetField()->isVisible());
  EXPECT_EQ(section.baseURLField()->text(), "https://api.anthropic.com");
  EXPECT_EQ(section.modelField()->currentText(), "claude-sonnet-5");
  EXPECT_FALSE(provider.hasAPIKey());
  section.serverChoice()->click();
  EXPECT_EQ(section.modelField()->currentText(), "llama3.1:8b");
  QFile file(defaults.filePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("SECRET"));
}

// A server restarted with another window since the page last read it:
// opening the page, or picking the model, reads it again.
TEST_F(ProviderSectionTest, TheServerIsReadAgainWhenThePageOpensAndWhenAModelIsPicked) {
  testsupport::BackendStub stub;
  auto serve = [&](int64_t window) {
    stub.on("GET", "/v1/models",
            {200, QByteArray(R"({"object":"list","data":[{"id":"Qwen/Qwen3-8B","object":"model","max_model_len":)") +
                      QByteArray::number(window) + "}]}"});
  };
  auto listed = [&] { return QTest::qWaitFor([&] { return !section.isListingModels(); }, 5000); };
  serve(65536);
  section.serverChoice()->click();
  enter(section.baseURLField(), stub.baseURL() + "/v1");
  ASSERT_TRUE(listed());
  section.modelField()->setCurrentIndex(0);
  emit section.modelField()->activated(0);
  ASSERT_TRUE(listed());
  EXPECT_EQ(provider.model(), "Qwen/Qwen3-8B");
  EXPECT_EQ(provider.serverContextTokens(), 65536);

  serve(8192);
  const size_t asked = stub.count("GET", "/v1/models");
  section.hide();
  section.show();
  ASSERT_TRUE(listed());
  EXPECT_EQ(stub.count("GET", "/v1/models"), asked + 1);
  EXPECT_EQ(provider.serverContextTokens(), 8192);
  EXPECT_EQ(section.contextField()->placeholderText(), QString::fromUtf8("з сервера: 8192"));

  serve(16384);
  emit section.modelField()->activated(0);
  ASSERT_TRUE(listed());
  EXPECT_EQ(provider.serverContextTokens(), 16384);
}

// llama.cpp lists its model by the path of the file it runs: the list
// shows the file's name, and the model chosen is the id the server listed.
TEST_F(ProviderSectionTest, AModelFileIsShownByItsNameAndChosenByItsId) {
  testsupport::BackendStub stub;
  const std::string path = "/home/olena/models/Qwen3-8B-Q4_K_M.gguf";
  stub.on("GET", "/v1/models",
          {200, QByteArray::fromStdString(R"({"object":"list","data":[{"id":")" + path +
                                          R"(","object":"model","owned_by":"llamacpp"}]})")});
  auto listed = [&] { return QTest::qWaitFor([&] { return !section.isListingModels(); }, 5000); };
  section.serverChoice()->click();
  enter(section.baseURLField(), stub.baseURL() + "/v1");
  ASSERT_TRUE(listed());
  ASSERT_EQ(section.modelField()->count(), 1);
  EXPECT_EQ(section.modelField()->itemText(0), "Qwen3-8B-Q4_K_M.gguf");
  section.modelField()->setCurrentIndex(0);
  emit section.modelField()->activated(0);
  ASSERT_TRUE(listed());
  EXPECT_EQ(provider.model(), path);
  EXPECT_EQ(section.modelField()->currentText(), "Qwen3-8B-Q4_K_M.gguf");
  // Finishing the field as shown keeps the model.
  emit section.modelField()->lineEdit()->editingFinished();
  ASSERT_TRUE(listed());
  EXPECT_EQ(provider.model(), path);
}

}  // namespace
}  // namespace tremvalo
