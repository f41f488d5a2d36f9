// Notifications and the file manager over a private session bus (ctest runs this under
// dbus-run-session) with fake org.freedesktop.Notifications and FileManager1 services.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest/QTest>

#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/notify/FileManager.h"
#include "support/CapturedStderr.h"
#include "support/IsolatedMain.h"
#include "views/app/AppNotifications.h"

namespace tremvalo {
namespace {

// The arguments of one Notify call that the tests look at.
struct Posted {
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
};

class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // A named connection of its own makes the fake a separate peer on the bus, apart from
  // sessionBus().
  FakeNotificationService() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications")) {}
  ~FakeNotificationService() override { stop(); }

  // The object is registered before the name, so a caller that sees the name also finds the
  // object. False when either step fails, for instance when the name is already owned.
  bool start() {
    return bus_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService("org.freedesktop.Notifications");
  }
  void stop() {
    bus_.unregisterService("org.freedesktop.Notifications");
    bus_.unregisterObject("/org/freedesktop/Notifications");
  }
  // Plays a click on the notification itself; `id` is the number Notify() returned for it, 1 for
  // the first.
  void click(uint id) {
    QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << QStringLiteral("default");
    bus_.send(signal);
  }

  // The entry at index i belongs to the notification with id i + 1.
  std::vector<Posted> posted;
  int capabilityRequests = 0;

 public slots:
  // Qt exports the slot by its name and parameter types, so the unused parameters must stay: they
  // are part of the D-Bus signature. The size after the push serves as the id, which therefore
  // starts at 1 and is never 0.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    posted.push_back({summary, body, actions, hints});
    return static_cast<uint>(posted.size());
  }
  QStringList GetCapabilities() {
    // Counted so that a test can wait until configure() has reached the service.
    ++capabilityRequests;
    return {"body", "actions"};
  }

 private:
  QDBusConnection bus_;
};

// The desktop's file manager as the session bus offers it: records what
// it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  FakeFileManager() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-file-manager")) {}
  ~FakeFileManager() override {
    bus_.unregisterService("org.freedesktop.FileManager1");
    bus_.unregisterObject("/org/freedesktop/FileManager1");
  }
  // The object comes before the name here too, for the same reason as in the notification fake.
  bool start() {
    return bus_.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService("org.freedesktop.FileManager1");
  }

  // One entry per call, so a file revealed twice would show as two.
  std::vector<QStringList> shown;

 public slots:
  // The second argument is ignored but needed for the call's signature to match.
  void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }

 private:
  QDBusConnection bus_;
};

TEST(NotificationTexts, FollowTheNameSizeAndWarnings) {
  struct Complete {
    const char* name;
    // A missing size and a size with a side of zero or less both leave the dimensions out of the
    // text.
    std::optional<QSizeF> size;
    int64_t warnings;
    const char* body;
  } complete[] = {
      {"Trip", std::nullopt, 0, "Trip is ready."},
      {"   ", std::nullopt, -2, "Export is ready."},
      {" Trip ", QSizeF(1920, 1080), 0, "Trip (1920\u00D71080) is ready."},
      {"Trip", QSizeF(1919.9, 1080.4), 1, "Trip (1919\u00D71080) exported with 1 warning."},
      {"Trip", QSizeF(0, 1080), 3, "Trip exported with 3 warnings."},
      {"Trip", QSizeF(-5, 10), 2, "Trip exported with 2 warnings."},
  };
  // Sizes are cut, not rounded: 1919.9 by 1080.4 reads 1919×1080. A blank name becomes "Export", a
  // count of -2 reads as no warnings, and a count of 1 takes the singular.
  for (const Complete& c : complete)
    EXPECT_EQ(AppNotifications::exportCompleteBody(c.name, c.size, c.warnings), QString::fromUtf8(c.body)) << c.body;
  // A reason wins over the name and is trimmed. Only a blank reason brings in the name, and a
  // blank name then becomes "The export".
  EXPECT_EQ(AppNotifications::exportFailedBody(" Trip ", "  disk full \n"), "disk full");
  EXPECT_EQ(AppNotifications::exportFailedBody(" Trip ", " \n "), "Trip could not be exported.");
  EXPECT_EQ(AppNotifications::exportFailedBody("  ", ""), "The export could not be exported.");
}

TEST(Notifications, ArePostedToTheSessionServiceAndClicksRevealTheFile) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  const std::string withoutService = testsupport::capturedStderr([] { AppNotifications::configure(); });
  EXPECT_NE(withoutService.find("[app] NOTICE: notifications disabled: no notification service on the session bus"),
            std::string::npos)
      << withoutService;
  // Posted while there is no service, so it must vanish rather than wait for one: the first entry
  // checked below is "My Film".
  AppNotifications::exportComplete("lost", "/tmp/lost.mp4", std::nullopt, 0);

  FakeNotificationService service;
  ASSERT_TRUE(service.start());
  QString revealed;
  // Takes the place of the real file manager, so that the click only records its path.
  AppNotifications::setFileRevealer([&revealed](const QString& path) { revealed = path; });
  // Configured a second time, now that a service is there to be found.
  AppNotifications::configure();
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.capabilityRequests == 1; }));

  AppNotifications::exportComplete(" My Film ", "/tmp/out.mp4", QSizeF(1920, 1080), 2);
  AppNotifications::exportFailed(" ", " ");
  // The fake lives in this same process, so its slots run only while the event loop turns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return service.posted.size() == 2; }));
  EXPECT_EQ(service.posted[0].summary, "Export complete");
  EXPECT_EQ(service.posted[0].body, QString::fromUtf8("My Film (1920\u00D71080) exported with 2 warnings."));
  EXPECT_TRUE(service.posted[0].actions.contains("default"));
  EXPECT_TRUE(service.posted[0].hints.value("x-tremvalo-identifier").toString().startsWith("export-complete-"));
  EXPECT_EQ(service.posted[1].summary, "Export failed");
  EXPECT_EQ(service.posted[1].body, "The export could not be exported.");
  EXPECT_TRUE(service.posted[1].hints.value("x-tremvalo-identifier").toString().startsWith("export-failed-"));

  // Id 1 is the finished export; its path has to have been kept with that id for the click to
  // reveal it.
  service.click(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !revealed.isEmpty(); }));
  EXPECT_EQ(revealed, "/tmp/out.mp4");

  // The setting takes effect at the next post, without another configure().
  UserDefaults::standard().setBool(AppNotifications::kEnabledKey, false);
  AppNotifications::exportComplete("Off", "/tmp/off.mp4", std::nullopt, 0);
  // There is no event to wait for when nothing should come, so the loop runs for a while and the
  // count must still be 2.
  QTest::qWait(200);
  EXPECT_EQ(service.posted.size(), 2u);
  UserDefaults::standard().removeObject(AppNotifications::kEnabledKey);
  // The revealer refers to the local `revealed`, so it is dropped before the test returns.
  AppNotifications::setFileRevealer({});
}

TEST(FileManagerReveal, TheSessionsFileManagerSelectsTheItem) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  FakeFileManager manager;
  ASSERT_TRUE(manager.start());
  QStringList told;
  FileManager::setFailureNotice([&told](const QString& path) { told << path; });
  // The space and the # test the escaping: they must arrive as %20 and %23, since a bare # would
  // start a URL's fragment.
  FileManager::reveal("/projects/Plan Q3 #1.md");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.empty(); }, 5000));
  EXPECT_EQ(manager.shown, (std::vector<QStringList>{{"file:///projects/Plan%20Q3%20%231.md"}}));
  EXPECT_TRUE(told.isEmpty());
  FileManager::setFailureNotice({});
}

}  // namespace
}  // namespace tremvalo

// Its own main, because the tests need a QApplication for the event loop their waits run.
int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, {.prefix = "tremvalo-notify-env"});
}

#include "NotificationsTest.moc"
