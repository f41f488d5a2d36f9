// The notification and privacy switches over a private session bus (ctest
// runs this under dbus-run-session) with a fake notification service, and
// analytics sending to the backend stub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QStandardPaths>
#include <QtTest/QTest>

#include "core/platform/defaults/UserDefaults.h"
#include "core/telemetry/Analytics.h"
#include "core/telemetry/Telemetry.h"
#include "support/BackendStub.h"
#include "support/IsolatedMain.h"
#include "views/app/AppNotifications.h"
#include "views/settings/PrivacyPanes.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {
namespace {

class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  FakeNotificationService() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications")) {}
  ~FakeNotificationService() override {
    bus_.unregisterService("org.freedesktop.Notifications");
    bus_.unregisterObject("/org/freedesktop/Notifications");
  }
  bool start() {
    return bus_.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService("org.freedesktop.Notifications");
  }
  int capabilityRequests = 0;

 public slots:
  QStringList GetCapabilities() {
    ++capabilityRequests;
    return {"body"};
  }
  uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
              const QVariantMap&, int) {
    return 1;
  }

 private:
  QDBusConnection bus_;
};

bool stored(const char* key) { return UserDefaults::standard().objectForKey(QString::fromLatin1(key)).has_value(); }

// First: it configures the process-wide analytics before anything reads it.
TEST(PrivacyPanes, UsageDataSwitchedOffStopsEventsAtOnce) {
  testsupport::BackendStub stub;
  stub.setFallback({200, "{}"});
  AnalyticsService::configureShared(
      {"phc_test", stub.url("").toStdString(),
       QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/analytics-identity.json"});
  AnalyticsService& analytics = AnalyticsService::shared();
  analytics.start();
  ASSERT_TRUE(analytics.didStart());
  PrivacyPane privacy(true, analytics.isEnabled());
  analytics.capture("app opened", {});
  ASSERT_TRUE(stub.waitForRequests(1));
  const size_t before = stub.requests().size();

  privacy.analyticsRow()->toggle()->click();
  EXPECT_FALSE(analytics.isEnabled());
  analytics.capture("app opened", {});
  QTest::qWait(300);
  EXPECT_EQ(stub.requests().size(), before);
  UserDefaults::standard().removeObject(QString::fromLatin1(AnalyticsService::kEnabledKey));
}

TEST(PrivacyPanes, SwitchesStartOnWriteOnlyOnChangeAndAskTheServiceOnEachSwitchOn) {
  FakeNotificationService service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(AppNotifications::isEnabled());
  NotificationsPane notifications(AppNotifications::isEnabled());
  PrivacyPane privacy(TelemetryService::shared().isEnabled(), AnalyticsService::shared().isEnabled());
  notifications.show();
  privacy.show();
  QTest::qWait(100);
  // Opening writes nothing and calls nothing on the bus.
  for (const char* key : {AppNotifications::kEnabledKey, TelemetryService::kEnabledKey, AnalyticsService::kEnabledKey})
    EXPECT_FALSE(stored(key)) << key;
  EXPECT_EQ(service.capabilityRequests, 0);
  EXPECT_TRUE(notifications.row()->isOn());
  EXPECT_TRUE(privacy.analyticsRow()->isOn());
  EXPECT_TRUE(privacy.telemetryRow()->isOn());
  EXPECT_FALSE(privacy.showsRestartNote());

  for (int round = 1; round <= 2; ++round) {
    notifications.row()->toggle()->click();
    EXPECT_FALSE(AppNotifications::isEnabled());
    notifications.row()->toggle()->click();
    EXPECT_TRUE(AppNotifications::isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.capabilityRequests == round; }, 30000)) << round;
  }

  privacy.telemetryRow()->toggle()->click();
  EXPECT_TRUE(privacy.showsRestartNote());
  EXPECT_FALSE(TelemetryService::shared().isEnabled());
  privacy.telemetryRow()->toggle()->click();
  EXPECT_FALSE(privacy.showsRestartNote());
}

}  // namespace
}  // namespace tremvalo

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, {.prefix = "tremvalo-settings-bus"});
}

#include "PrivacyPanesTest.moc"
