/*
 * Posts desktop notifications about exports over D-Bus and acts on clicks on them. An export call
 * checks the switch and the service, builds its text and sends it; the id in the service's reply
 * is then stored with the user information. A later click signal looks that id up and hands the
 * information to handleClick(), which reveals a file or passes the request to AppState. Clicks
 * arrive only after configure() has connected the service's signals, so it has to run before the
 * first post.
 */
#include "views/app/AppNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QMap>
#include <QUrl>
#include <QUuid>
#include <cmath>

#include "core/platform/base/Log.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/notify/FileManager.h"
#include "services/app/AppState.h"

namespace tremvalo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Empty until setFileRevealer() fills it; handleClick() then falls back to FileManager.
std::function<void(const QString&)>& revealer() {
  static std::function<void(const QString&)> reveal;
  return reveal;
}

// The session bus's notification service and what was posted to it.
class NotificationCenter : public QObject {
 public:
  // Never deleted, so it is not torn down with the static objects at exit, when the application
  // object is already gone.
  static NotificationCenter& shared() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
  }

  // The capability check: a notification service on the session bus
  // (running, or one the bus can start).
  bool available() const {
    // These are blocking calls to the bus. Being activatable counts as available because the first
    // method call then starts the service.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(kService)) return true;
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(kService);
  }

  // configure() may run many times, but the signals are connected only on the first pass.
  void installDelegate() {
    if (delegateInstalled_) return;
    delegateInstalled_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
  }

  // Only success or failure of the call is looked at, and only for the log; posting does not wait
  // for this answer.
  void requestAuthorization() {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    watch(QDBusConnection::sessionBus().asyncCall(call), [](const QDBusPendingCall& reply) {
      if (reply.isError())
        Log::app().warning("notification authorization failed error=" + reply.error().message().toStdString());
      else
        Log::app().notice("notification authorization granted");
    });
  }

  void post(const QString& identifier, const QString& title, const QString& body, const QVariantMap& userInfo) {
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tremvalo-studio")},
                      {QStringLiteral("x-tremvalo-identifier"), identifier}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the service. The action list is pairs of key and label; the key "default" is the one
    // actionInvoked() accepts.
    call << QStringLiteral("Tremvalo Studio") << uint(0) << QStringLiteral("tremvalo-studio") << title << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Відкрити")} << hints << int(-1);
    // The id exists only once the reply is in, so the user information is copied into the callback
    // and stored there. A failed delivery stores nothing.
    watch(QDBusConnection::sessionBus().asyncCall(call), [this, userInfo](const QDBusPendingCall& pending) {
      QDBusPendingReply<uint> reply(pending);
      if (reply.isError()) {
        Log::app().warning("notification delivery failed error=" + reply.error().message().toStdString());
        return;
      }
      posted_.insert(reply.value(), userInfo);
    });
  }

 private:
  Q_OBJECT

 private slots:
  // The service's signals can name notifications that were not posted here; an id that is not in
  // the map is ignored.
  void actionInvoked(uint id, const QString& action) {
    if (action != QLatin1String("default")) return;
    const auto it = posted_.find(id);
    if (it == posted_.end()) return;
    // Copied before the erase, which destroys the stored value. With the entry gone, a second
    // signal for the same id does nothing.
    const QVariantMap userInfo = it.value();
    posted_.erase(it);
    AppNotifications::handleClick(userInfo);
  }
  // A notification closed without a click would otherwise keep its entry for the rest of the run.
  void notificationClosed(uint id, uint) { posted_.remove(id); }

 private:
  // Runs `done` on the main loop when the call ends, with an answer or an error. The watcher is
  // the sender of the running signal, so it is released with deleteLater() and stays valid while
  // `done` reads it.
  template <class Done>
  void watch(const QDBusPendingCall& call, Done done) {
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done] {
      watcher->deleteLater();
      done(*watcher);
    });
  }

  bool delegateInstalled_ = false;
  QMap<uint, QVariantMap> posted_;
};

// Text of spaces alone counts as empty and gives the fallback.
QString trimmedOr(const QString& text, const QString& fallback) {
  const QString trimmed = text.trimmed();
  return trimmed.isEmpty() ? fallback : trimmed;
}

QString freshIdentifier(const char* prefix) {
  return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Asked again for every post, so turning the switch off takes effect at once. The switch comes
// first, which spares the bus calls when it is off.
bool canPost() { return AppNotifications::isEnabled() && NotificationCenter::shared().available(); }

}  // namespace

bool AppNotifications::isEnabled() {
  // Presence is tested apart from the value: an unset key means on, a stored false means off.
  const QString key = QString::fromLatin1(kEnabledKey);
  UserDefaults& defaults = UserDefaults::standard();
  return defaults.objectForKey(key) ? defaults.boolForKey(key) : true;
}

void AppNotifications::configure() {
  NotificationCenter& center = NotificationCenter::shared();
  if (!center.available()) {
    Log::app().notice("notifications disabled: no notification service on the session bus");
    return;
  }
  // Connected even when the switch is off; the switch decides only whether the service is probed
  // here and whether later posts go out.
  center.installDelegate();
  if (!isEnabled()) {
    Log::app().notice("notifications disabled in settings");
    return;
  }
  center.requestAuthorization();
}

// For example, "Clip" at 1920.9 by 1080 with 2 warnings gives "Clip (1920×1080) exported with 2
// warnings.", and with 0 warnings "Clip (1920×1080) is ready."
QString AppNotifications::exportCompleteBody(const QString& name, std::optional<QSizeF> size, int64_t warningCount) {
  QString display = trimmedOr(name, QStringLiteral("Export"));
  // Infinite or NaN sizes must be dropped before the casts below, since converting them to an
  // integer is undefined.
  if (size && std::isfinite(size->width()) && std::isfinite(size->height()) && size->width() > 0 &&
      size->height() > 0)
    display += QStringLiteral(" (%1\u00D7%2)")
                   .arg(static_cast<qlonglong>(std::trunc(size->width())))
                   .arg(static_cast<qlonglong>(std::trunc(size->height())));
  if (warningCount < 1) return display + QStringLiteral(" is ready.");
  // The arguments fill only this literal, not the joined string, so a name that contains "%1" is
  // left as it is.
  return display + QStringLiteral(" exported with %1 warning%2.")
                       .arg(warningCount)
                       .arg(warningCount == 1 ? QString() : QStringLiteral("s"));
}

// A given reason is the whole text, without the name. With both blank the result is "The export
// could not be exported."
QString AppNotifications::exportFailedBody(const QString& name, const QString& reason) {
  const QString trimmedReason = reason.trimmed();
  if (!trimmedReason.isEmpty()) return trimmedReason;
  return trimmedOr(name, QStringLiteral("The export")) + QStringLiteral(" could not be exported.");
}

void AppNotifications::exportComplete(const QString& name, const QString& outputPath, std::optional<QSizeF> size,
                                      int64_t warningCount) {
  if (!canPost()) return;
  NotificationCenter::shared().post(freshIdentifier("export-complete-"), QStringLiteral("Export complete"),
                                    exportCompleteBody(name, size, warningCount),
                                    {{QStringLiteral("exportPath"), outputPath}});
}

void AppNotifications::exportFailed(const QString& name, const QString& reason) {
  if (!canPost()) return;
  // With no user information, a click goes past the file branch in handleClick() and reaches
  // AppState with neither an asset nor a project.
  NotificationCenter::shared().post(freshIdentifier("export-failed-"), QStringLiteral("Export failed"),
                                    exportFailedBody(name, reason), {});
}

void AppNotifications::handleClick(const QVariantMap& userInfo) {
  // A missing key yields an invalid variant, whose type is not QString, so the type test also
  // covers absence. An export path wins over the other keys.
  const QVariant exportPath = userInfo.value(QStringLiteral("exportPath"));
  if (exportPath.typeId() == QMetaType::QString) {
    if (revealer())
      revealer()(exportPath.toString());
    else
      FileManager::reveal(exportPath.toString());
    return;
  }
  std::optional<std::string> assetId;
  std::optional<QUrl> projectURL;
  if (const QVariant v = userInfo.value(QStringLiteral("assetId")); v.typeId() == QMetaType::QString)
    assetId = v.toString().toStdString();
  if (const QVariant v = userInfo.value(QStringLiteral("projectPath")); v.typeId() == QMetaType::QString)
    projectURL = QUrl::fromLocalFile(v.toString());
  AppState::shared().revealGeneratedAssetFromNotification(assetId, projectURL);
}

// Setting an empty function brings the default back.
void AppNotifications::setFileRevealer(std::function<void(const QString& path)> reveal) {
  revealer() = std::move(reveal);
}

}  // namespace tremvalo

#include "AppNotifications.moc"
