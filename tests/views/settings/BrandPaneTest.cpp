// The brand kits against the backend stub, through the shared account.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "support/BackendStub.h"
#include "support/CloudServices.h"
#include "views/settings/BrandPane.h"
#include "views/settings/TestAccountSupport.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {
namespace {

using testsupport::BackendStub;

QByteArray kit(const char* id, const char* name, const char* palette = "[]", const char* assets = "[]") {
  return QByteArray(R"({"id": ")") + id + R"(", "name": ")" + name + R"(", "accent": "#c9a96a", "text": "red", "bg": "#0a0a0c", "font": "Inter", "palette": )" +
         palette + R"(, "has_logo": false, "assets": )" + assets + "}";
}

QByteArray state(std::initializer_list<QByteArray> kits, const char* active) {
  QByteArrayList items(kits);
  return R"({"enabled": true, "active_id": ")" + QByteArray(active) + R"(", "items": [)" + items.join(",") + "]}";
}

struct BrandFixture {
  BrandFixture() {
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
    stub.on("GET", "/api/auth/me",
            {200, R"({"user": {"id": "U1", "email": "o@x.org", "name": "O", "role": "user"}, "usage": {"minutes_used": 0, "minutes_limit": 600}})"});
    AccountService::shared().adopt("T");
    EXPECT_TRUE(QTest::qWaitFor([] { return AccountService::shared().isSignedIn(); }));
  }
  // The next test in this process starts signed out.
  ~BrandFixture() { testsupport::cloud::signOut(); }
  void waitReply(BrandPane& pane, const std::function<void()>& action) {
    QSignalSpy replied(&pane, &BrandPane::replied);
    action();
    ASSERT_TRUE(replied.wait(60000));
  }
  BackendStub stub;
};

TEST(BrandPane, LoadsEditsAndFollowsEveryReply) {
  BrandFixture f;
  const QByteArray twelve = R"(["#000000","#111111","#222222","#333333","#444444","#555555","#666666","#777777","#888888","#999999","#aaaaaa","#bbbbbb"])";
  f.stub.on("GET", "/api/brandkits",
            {200, state({kit("K1", "Мій бренд", R"(["#ff0000", "red", "#abc", "0ff0000"])", R"([{"id": "A1", "name": "guide.pdf", "size": 1023}, {"id": "A2", "name": "logo.png", "size": 3000}])")}, "K1")});
  BrandPane pane(AccountService::shared());
  f.waitReply(pane, [&] { pane.show(); });
  ASSERT_TRUE(pane.loaded());
  EXPECT_EQ(pane.deleteButton(), nullptr);  // one kit: nothing to delete
  EXPECT_EQ(pane.paletteSwatches(),
            (std::vector<QColor>{QColor(255, 0, 0), QColor(Qt::gray), QColor(Qt::gray), QColor(Qt::gray)}));
  EXPECT_EQ(pane.assetRows(), (QStringList{"guide.pdf 0 КБ", "logo.png 2 КБ"}));
  EXPECT_FALSE(colorFromHex("red"));
  EXPECT_EQ(colorFromHex("#40a6ff"), QColor(0x40, 0xa6, 0xff));

  // A typed name is not sent until Return.
  const size_t before = f.stub.requests().size();
  pane.nameField()->setText("Нова назва");
  emit pane.nameField()->textEdited("Нова назва");
  EXPECT_EQ(f.stub.requests().size(), before);

  // A save shows its progress, then its success, which stays.
  f.stub.on("PUT", "/api/brandkits/K1", {200, state({kit("K1", "Нова назва"), kit("K2", "Другий")}, "K1")});
  pane.setFont("Noto Serif");
  EXPECT_EQ(pane.status(), "Зберігаю…");
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.status() == "Збережено ✓"; }));
  const auto put = QJsonDocument::fromJson(f.stub.requests().back().body).object();
  EXPECT_EQ(put.value("font").toString(), "Noto Serif");
  EXPECT_NE(pane.deleteButton(), nullptr);  // two kits now

  // Twelve colours: "+ колір" sends nothing; removing one sends the other eleven.
  f.stub.on("GET", "/api/brandkits", {200, state({kit("K1", "A", twelve.constData()), kit("K2", "B")}, "K1")});
  f.waitReply(pane, [&] { (void)pane.load(); });
  const size_t sent = f.stub.requests().size();
  pane.addPaletteColor();
  EXPECT_EQ(f.stub.requests().size(), sent);
  pane.removePaletteEntry(0);
  ASSERT_TRUE(f.stub.waitForRequests(sent + 1));
  EXPECT_EQ(QJsonDocument::fromJson(f.stub.requests().back().body).object().value("palette").toArray().size(), 11);

  // The active kit chosen again sends nothing; a failed switch flips back without a text.
  QTest::qWait(50);
  const size_t beforeActivate = f.stub.requests().size();
  pane.activate("K1");
  EXPECT_EQ(f.stub.requests().size(), beforeActivate);
  f.stub.on("PUT", "/api/brandkit/enabled", {500, "{}"});
  const QString status = pane.status();
  f.waitReply(pane, [&] { pane.setEnabled(false); });
  EXPECT_TRUE(pane.enabled());
  EXPECT_EQ(pane.status(), status);

  // A failing save keeps the local edit and shows the error.
  f.stub.on("PUT", "/api/brandkits/K1", {500, "{}"});
  pane.setColor(BrandClient::ColorRole::accent, QColor(0x12, 0x34, 0x56));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane.status() == "Не вдалося звʼязатися з хмарою"; }));
  EXPECT_EQ(pane.active()->accent, "#123456");
}

TEST(BrandPane, SignedOutTheSwitchAndPresetsWaitAndTheLoadFails) {
  BackendStub stub;
  UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  BrandPane pane(AccountService::shared());
  QSignalSpy replied(&pane, &BrandPane::replied);
  pane.show();
  ASSERT_TRUE(!replied.isEmpty() || replied.wait());
  EXPECT_EQ(pane.status(), "Не вдалося звʼязатися з хмарою");
  EXPECT_FALSE(pane.switchRow()->isEnabled());
  EXPECT_FALSE(pane.presetPicker()->isEnabled());
  EXPECT_EQ(pane.editor(), nullptr);
  EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace tremvalo
