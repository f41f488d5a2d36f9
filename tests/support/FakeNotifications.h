#pragma once
// The desktop's notification service as a test stands it up on a private
// session bus (run the test under dbus-run-session): it owns
// org.freedesktop.Notifications on a connection of its own, answers
// GetCapabilities and records every Notify it receives. The bus may call
// it on its own thread, so the record is read through received().
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <atomic>
#include <vector>

namespace tremvalo::testsupport {

class FakeNotificationService : public QDBusVirtualObject {
 public:
  struct Notice {
    QString title;
    QString body;
  };

  FakeNotificationService() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications")) {}
  ~FakeNotificationService() override {
    bus_.unregisterService(kName);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus("fake-notifications");
  }
  bool start() { return bus_.registerVirtualObject(kPath, this) && bus_.registerService(kName); }

  std::vector<Notice> received() const {
    QMutexLocker lock(&mutex_);
    return notices_;
  }
  std::atomic<int> capabilityRequests = 0;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kName) return false;
    if (message.member() == "GetCapabilities") {
      ++capabilityRequests;
      connection.send(message.createReply(QStringList{"body", "actions"}));
      return true;
    }
    if (message.member() == "Notify" && message.arguments().size() == 8) {
      uint id = 0;
      {
        QMutexLocker lock(&mutex_);
        notices_.push_back({message.arguments()[3].toString(), message.arguments()[4].toString()});
        id = uint(notices_.size());
      }
      connection.send(message.createReply(id));
      return true;
    }
    return false;
  }

 private:
  static constexpr const char* kName = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  QDBusConnection bus_;
  mutable QMutex mutex_;
  std::vector<Notice> notices_;
};

}  // namespace tremvalo::testsupport
