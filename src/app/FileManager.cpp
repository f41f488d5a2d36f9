/*
 * Asks the file manager over the session bus to select the path, and opens the surrounding folder
 * when there is no bus or the call fails.
 */
#include "app/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tremvalo::FileManager {

void reveal(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  // The second argument is the startup id, left empty.
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  const auto openFolder = [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())); };
  if (!bus.isConnected()) return openFolder();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, openFolder] {
    // The reply arrives after reveal() has returned, so the watcher frees itself here;
    // deleteLater() keeps it valid for the isError() check that follows.
    watcher->deleteLater();
    if (watcher->isError()) openFolder();
  });
}

}  // namespace tremvalo::FileManager
