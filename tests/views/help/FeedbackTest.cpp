// The feedback form against the backend stub, and its screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "support/BackendStub.h"
#include "views/help/FeedbackWindow.h"
#include "views/settings/TestAccountSupport.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/PanelWindow.h"

namespace tremvalo {
namespace {

using testing::TestAccount;
using testsupport::BackendStub;

// Submits the feedback form to the stub backend and checks the JSON it posts, the texts it shows
// and the screenshot it attaches. The fixture joins a stub and a test account, and its send()
// submits a form, waits for the end and returns the posted body for the tests to compare. Test
// images are encoded here and measured from their PNG header. The last test captures real widgets
// and then reaches the form through the shared window controller.
QByteArray png(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::darkCyan);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

// Width and height as the PNG's IHDR chunk gives them.
QSize ihdr(const QByteArray& data) {
  // The casts matter where char is signed: 1920 is stored as 00 00 07 80, and 0x80 would otherwise
  // turn negative. With them, 7 × 256 + 128 = 1920.
  auto be32 = [&](int at) {
    return (uint8_t(data[at]) << 24) | (uint8_t(data[at + 1]) << 16) | (uint8_t(data[at + 2]) << 8) | uint8_t(data[at + 3]);
  };
  // A PNG begins with 8 signature bytes and a 4-byte chunk length, so the chunk type is at 12, the
  // width at 16 and the height at 20.
  EXPECT_EQ(data.mid(12, 4), "IHDR");
  return QSize(int(be32(16)), int(be32(20)));
}

struct FeedbackFixture {
  // Starts signed out with a backend that accepts feedback. Tests sign in or register a failing
  // reply afterwards.
  FeedbackFixture() {
    account.setToken(std::nullopt);
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
    stub.on("POST", "/api/feedback", {200, "{}"});
  }
  // The form must be ready to submit, as the body is taken from the newest request in the log. The
  // finished signal comes after a failed send too.
  QJsonObject send(FeedbackView& view) {
    QSignalSpy finished(&view, &FeedbackView::sendFinished);
    view.submit();
    EXPECT_TRUE(finished.wait(60000));
    return QJsonDocument::fromJson(stub.requests().back().body).object();
  }
  BackendStub stub;
  TestAccount account{true};
};

TEST(Feedback, TheMessageLimitCountsCharactersAndSendsTheTrimmedText) {
  // The emoji row has 9999 + 1 = 10000 characters but 9999 + 4 = 10003 code units, so a limit
  // based on QString::size() would wrongly refuse it.
  const struct {
    QString message;
    bool ok;
  } cases[] = {
      {QString(10000, 'a'), true},
      {QString(10001, 'a'), false},
      {QString(9999, 'a') + QString::fromUtf8("👍🏽"), true},  // one grapheme of four code units
      {" \n\t ", false},
      {"", false},
  };
  FeedbackFixture f;
  for (const auto& c : cases) {
    FeedbackView view(f.account, std::nullopt, c.message);
    EXPECT_EQ(view.canSubmit(), c.ok) << c.message.size();
    EXPECT_EQ(view.sendButton()->isEnabled(), c.ok);
  }
  FeedbackView view(f.account, std::nullopt, "  word \n");
  const QJsonObject body = f.send(view);
  EXPECT_EQ(body.value("message").toString(), "word");
  EXPECT_EQ(body.value("source").toString(), "desktop");
  EXPECT_TRUE(body.value("os_version").toString().contains(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")));
  EXPECT_EQ(body.value("app_version").toString(), feedbackAppVersion());
  EXPECT_TRUE(view.didSend());
}

TEST(Feedback, ReplyAddressPermissionAndThankYouFollowTheAccount) {
  // An empty sentEmail means the key is left out of the body. That also holds for a signed-in
  // user, although the thanks then name the account's address. Permission is sent as true only
  // when an address is known and the box is ticked.
  const struct {
    const char* name;
    bool signedIn;
    std::optional<std::string> accountEmail;
    QString typed;
    bool untickPermission;
    bool fieldShown, boxEnabled;
    std::optional<QString> sentEmail;
    bool sentMayContact;
    QString thanks;
  } cases[] = {
      {"signed out, no e-mail", false, std::nullopt, "", false, true, false, std::nullopt, false,
       "Ми читаємо кожне повідомлення. Наступного разу вкажіть email, якщо хочете відповідь."},
      {"signed out, spaced e-mail", false, std::nullopt, "  me@x.org ", false, true, true, QString("me@x.org"), true,
       "Ми читаємо кожне повідомлення і за потреби відповімо на me@x.org."},
      {"signed out, permission off", false, std::nullopt, "me@x.org", true, true, true, QString("me@x.org"), false,
       "Ми читаємо кожне повідомлення. Писати вам не будемо, як ви й просили."},
      {"signed in with e-mail", true, std::string("o@example.org"), "", false, false, true, std::nullopt, true,
       "Ми читаємо кожне повідомлення і за потреби відповімо на o@example.org."},
      {"signed in without e-mail", true, std::nullopt, "", false, false, false, std::nullopt, false,
       "Ми читаємо кожне повідомлення. Наступного разу вкажіть email, якщо хочете відповідь."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps one row's sign-in and requests out of the next.
    FeedbackFixture f;
    if (c.signedIn) f.account.signIn(c.accountEmail);
    FeedbackView view(f.account, std::nullopt, "Експорт зависає");
    EXPECT_EQ(view.emailField() != nullptr, c.fieldShown);
    if (view.emailField()) view.emailField()->setText(c.typed);
    EXPECT_EQ(view.mayContactBox()->isEnabled(), c.boxEnabled);
    EXPECT_TRUE(view.mayContactBox()->isChecked());  // the tick shows even while disabled
    EXPECT_EQ(view.mayContactBox()->toolTip().isEmpty(), c.boxEnabled);
    if (c.untickPermission) view.mayContactBox()->click();
    const QJsonObject body = f.send(view);
    EXPECT_EQ(body.contains("email"), c.sentEmail.has_value());
    if (c.sentEmail) EXPECT_EQ(body.value("email").toString(), *c.sentEmail);
    EXPECT_EQ(body.value("may_contact").toBool(), c.sentMayContact);
    EXPECT_EQ(view.successDetailText(), c.thanks);
  }
}

TEST(Feedback, TheScreenshotIsSentDownscaledOnlyWhenTicked) {
  const struct {
    // The longer side is brought down to 1920 and smaller images stay as they are. For 3024 × 1964
    // the height is 1964 × 1920 / 3024 = 1246.98, cut to 1246. For the upright 2000 × 3000 the
    // width becomes 2000 × 0.64 = 1280.
    QSize captured, sent;
  } sizes[] = {{{1920, 1200}, {1920, 1200}}, {{2880, 1800}, {1920, 1200}}, {{3024, 1964}, {1920, 1246}}, {{2000, 3000}, {1280, 1920}}};
  for (const auto& c : sizes) {
    const auto scaled = FeedbackScreenshot::downscaledIfNeeded(png(c.captured.width(), c.captured.height()));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(ihdr(*scaled), c.sent) << c.captured.width();
  }
  FeedbackFixture f;
  const QByteArray shot = *FeedbackScreenshot::downscaledIfNeeded(png(2880, 1800));
  FeedbackView view(f.account, shot, "Бачите?");
  ASSERT_NE(view.screenshotBox(), nullptr);
  QJsonObject body = f.send(view);
  EXPECT_EQ(ihdr(QByteArray::fromBase64(body.value("screenshot_png_base64").toString().toLatin1())), QSize(1920, 1200));

  FeedbackView unticked(f.account, shot, "Без скріншота");
  // The box starts ticked, as the first form sent its picture without a click, so one click turns
  // it off.
  unticked.screenshotBox()->click();
  body = f.send(unticked);
  EXPECT_FALSE(body.contains("screenshot_png_base64"));
  EXPECT_EQ(FeedbackView(f.account, std::nullopt, "x").screenshotBox(), nullptr);
}

TEST(Feedback, AFailedSendKeepsTheFormAndTheNextSendClearsTheError) {
  FeedbackFixture f;
  f.stub.on("POST", "/api/feedback", {500, R"({"detail": "Спробуйте пізніше"})"});
  FeedbackView view(f.account, std::nullopt, "Помилка");
  f.send(view);
  EXPECT_FALSE(view.didSend());
  EXPECT_EQ(view.errorText(), QString("Спробуйте пізніше"));
  EXPECT_EQ(view.messageEditor()->toPlainText(), "Помилка");
  f.stub.on("POST", "/api/feedback", {200, "{}"});
  // Submitted directly and not through send(), which would wait for the end and miss the state in
  // between: old error gone, button off.
  view.submit();
  EXPECT_FALSE(view.errorText());
  EXPECT_TRUE(view.isSending());
  EXPECT_FALSE(view.sendButton()->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.didSend(); }));
}

TEST(Feedback, TheCaptureSkipsTheFeedbackWindowAndCtrlReturnSends) {
  // A plain widget plays the feedback window, with only its title to mark it as such. The two
  // widgets differ in size, so the picture's size tells which one was captured.
  QWidget feedbackLike;
  feedbackLike.setWindowTitle("Send feedback");
  feedbackLike.resize(300, 200);
  feedbackLike.show();
  QWidget editor;
  editor.setWindowTitle("Проєкт");
  editor.resize(640, 400);
  editor.show();
  // With no active window, the capture has to choose among the visible ones.
  QApplication::setActiveWindow(nullptr);
  if (QApplication::activeWindow()) GTEST_SKIP() << "the platform keeps an active window";
  const auto shot = FeedbackScreenshot::captureMainWindow();
  ASSERT_TRUE(shot);
  EXPECT_EQ(ihdr(*shot), editor.grab().size());
  feedbackLike.hide();
  editor.hide();
  EXPECT_FALSE(FeedbackScreenshot::captureMainWindow());

  FeedbackFixture f;
  // Closes the shared window even when an ASSERT leaves the test early. Being declared after the
  // fixture, it runs before the stub and the account are destroyed.
  const auto closeFeedback = qScopeGuard([] { FeedbackWindowController::shared().window()->close(); });
  FeedbackWindowController::shared().show("Підготовлений звіт");
  FeedbackView* view = FeedbackWindowController::shared().view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->messageEditor()->toPlainText(), "Підготовлений звіт");
  EXPECT_TRUE(view->sendButton()->isEnabled());
  FeedbackWindowController::shared().window()->activateWindow();
  QSignalSpy finished(view, &FeedbackView::sendFinished);
  // Sent to the message editor, where Return would otherwise be typing, to show that the shortcut
  // works while writing.
  QTest::keyClick(view->messageEditor(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_TRUE(view->didSend());
}

}  // namespace
}  // namespace tremvalo
