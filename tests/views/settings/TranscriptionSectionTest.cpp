// The agent page's cloud transcription section: the road, address and
// model stored as the fields are left, and the key kept out of sight.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>

#include "engine/account/AccountFixture.h"
#include "engine/transcription/CloudTranscription.h"
#include "views/settings/TranscriptionSection.h"

namespace tremvalo {
namespace {

// A secret store that no service answers.
struct RefusingStore : testing::RecordingStore {
  QCoro::Task<SaveResult> saveToken(std::string) override { co_return SaveResult{false, true, "no secret service"}; }
};

void type(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->clear();
  QTest::keyClicks(field, text);
  emit field->editingFinished();
}

bool showsAnywhere(const QWidget& root, const QString& text) {
  for (const QLabel* l : root.findChildren<QLabel*>())
    if (l->text().contains(text)) return true;
  for (const QLineEdit* e : root.findChildren<QLineEdit*>())
    if (e->text().contains(text) || e->placeholderText().contains(text) || e->displayText().contains(text)) return true;
  return false;
}

TEST(TranscriptionSection, TheEndpointIsStoredAsTheFieldsAreLeftAndItsKeyIsNeverShown) {
  TranscriptionEndpointSettings{}.store();
  auto store = std::make_shared<testing::RecordingStore>();
  TranscriptionEndpointKey keys(store);
  TranscriptionSection section(&keys);
  section.show();
  EXPECT_TRUE(section.accountChoice()->isChecked());
  EXPECT_FALSE(section.addressField()->isEnabled());
  EXPECT_TRUE(section.statusText().startsWith("Через акаунт Tremvalo"));
  EXPECT_TRUE(CloudTranscription::needsAccount());

  section.endpointChoice()->click();
  EXPECT_EQ(TranscriptionEndpointSettings::stored().road, CloudTranscriptionRoad::endpoint);
  EXPECT_FALSE(CloudTranscription::needsAccount());
  EXPECT_EQ(section.statusText(), "Вкажіть адресу сервера транскрипції в Параметрах → Агент.");
  type(section.addressField(), "127.0.0.1:8080");
  EXPECT_TRUE(section.statusText().startsWith("Адреса сервера транскрипції має починатися з http://"));
  // A name and password in the address are not kept, nor shown back.
  type(section.addressField(), "https://user:hunter2@api.example.org");
  EXPECT_EQ(TranscriptionEndpointSettings::stored().base, "127.0.0.1:8080") << "the address before it is kept";
  EXPECT_EQ(section.statusText(), "Адреса сервера транскрипції не може містити ім’я користувача чи пароль — ключ "
                                  "вводиться окремим полем: api.example.org");
  type(section.addressField(), "http://127.0.0.1:8080");
  type(section.modelField(), "large-v3");
  EXPECT_EQ(TranscriptionEndpointSettings::stored().base, "http://127.0.0.1:8080");
  EXPECT_EQ(TranscriptionEndpointSettings::stored().model, "large-v3");
  EXPECT_TRUE(section.statusText().startsWith("Запити йдуть на http://127.0.0.1:8080/v1/audio/transcriptions"));

  type(section.keyField(), "sk-secret-42");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !section.keyBusy(); }));
  EXPECT_EQ(store->stored, "sk-secret-42");
  EXPECT_EQ(section.keyField()->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(section.keyField()->text().isEmpty());
  EXPECT_EQ(section.keyStatusText(), "Ключ збережено у сховищі секретів.");
  EXPECT_FALSE(showsAnywhere(section, "sk-secret"));

  // Opened again: what was stored, the key only as stored.
  TranscriptionSection reopened(&keys);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.keyBusy(); }));
  EXPECT_TRUE(reopened.endpointChoice()->isChecked());
  EXPECT_EQ(reopened.addressField()->text(), "http://127.0.0.1:8080");
  EXPECT_EQ(reopened.keyStatusText(), "Ключ збережено.");
  EXPECT_FALSE(showsAnywhere(reopened, "sk-secret"));
  reopened.forgetKeyButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.keyBusy(); }));
  EXPECT_EQ(store->stored, std::nullopt);

  section.accountChoice()->click();
  EXPECT_TRUE(CloudTranscription::needsAccount());
  EXPECT_EQ(TranscriptionEndpointSettings::stored().base, "http://127.0.0.1:8080");  // kept for a later switch
  TranscriptionEndpointSettings{}.store();
}

// A key and a plain-http address of another machine are never kept
// together, whichever of the two is typed second.
TEST(TranscriptionSection, AKeyGoesOverPlainHttpOnlyToThisMachine) {
  const QString refused = QString::fromUtf8(BackendConfig::kKeyNeedsHttps);
  TranscriptionEndpointSettings s;
  s.road = CloudTranscriptionRoad::endpoint;
  s.base = "http://127.0.0.1:8080";
  s.store();
  auto store = std::make_shared<testing::RecordingStore>();
  store->stored = "sk-kept";
  TranscriptionEndpointKey keys(store);
  {
    TranscriptionSection section(&keys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section.keyBusy(); }));
    const struct {
      const char* address;
      bool taken;
    } addresses[] = {
        {"http://203.0.113.5:8080", false}, {"http://192.168.1.20:9000/whisper", false},
        {"https://203.0.113.5", true},      {"http://localhost:8080", true},
        {"http://[::1]:8080", true},        {"HTTP://203.0.113.5", false},
    };
    std::string last = s.base;
    for (const auto& a : addresses) {
      SCOPED_TRACE(a.address);
      type(section.addressField(), a.address);
      if (a.taken) last = a.address;
      EXPECT_EQ(TranscriptionEndpointSettings::stored().base, last);
      EXPECT_EQ(section.statusText() == refused, !a.taken) << section.statusText().toStdString();
    }
  }
  // Without a key the address is taken; a key typed after it is not.
  store->stored.reset();
  TranscriptionSection section(&keys);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !section.keyBusy(); }));
  type(section.addressField(), "http://203.0.113.5:8080");
  EXPECT_EQ(TranscriptionEndpointSettings::stored().base, "http://203.0.113.5:8080");
  type(section.keyField(), "sk-new");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !section.keyBusy(); }));
  EXPECT_EQ(store->stored, std::nullopt);
  EXPECT_TRUE(section.keyField()->text().isEmpty());
  EXPECT_EQ(section.keyStatusText(), refused);
  TranscriptionEndpointSettings{}.store();
}

TEST(TranscriptionSection, WithoutASecretServiceTheKeyLastsTheSession) {
  TranscriptionEndpointSettings s;
  s.road = CloudTranscriptionRoad::endpoint;
  s.base = "http://127.0.0.1:8080";
  s.store();
  TranscriptionEndpointKey keys(std::make_shared<RefusingStore>());
  TranscriptionSection section(&keys);
  type(section.keyField(), "sk-session");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !section.keyBusy(); }));
  EXPECT_EQ(section.keyStatusText(), "Сховище секретів недоступне — ключ діятиме лише до закриття програми.");
  for (int use = 0; use < 2; ++use) {  // every request of the session gets it, not only the first
    std::optional<std::string> loaded;
    QCoro::waitFor([&]() -> QCoro::Task<> { loaded = co_await keys.load(); }());
    EXPECT_EQ(loaded, "sk-session") << use;
  }
  TranscriptionEndpointSettings{}.store();
}

}  // namespace
}  // namespace tremvalo
