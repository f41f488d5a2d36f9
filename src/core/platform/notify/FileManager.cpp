#include "core/platform/notify/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "core/platform/base/Log.h"
#include "core/platform/base/QtFileName.h"

namespace tremvalo::FileManager {

namespace {

std::function<void(const QString&)>& failureNotice() {
  static std::function<void(const QString&)> notice;
  return notice;
}

void tellUser(const QString& path) {
  if (failureNotice()) return failureNotice()(path);
  Log::app().warning("no file manager could show " + path.toStdString());
}

// xdg-open on the folder around the item, never on anything else: given a
// file it would run the file's own handler. A start failure or a non-zero
// exit (3: no tool to open folders with, 4: that tool failed) is told.
void openFolder(const QString& path) {
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  const std::optional<QString> folder = containingFolder(path);
  if (opener.isEmpty() || !folder) return tellUser(path);
  auto* process = new QProcess(QCoreApplication::instance());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, [process, path](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    if (status != QProcess::NormalExit || code != 0) tellUser(path);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, path](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    tellUser(path);
  });
  process->start(opener, {*folder});
}

}  // namespace

std::optional<QString> containingFolder(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QString item = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  if (item == QLatin1String("/")) return std::nullopt;
  const QString folder = QFileInfo(item).absolutePath();
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  // The slash makes a folder swapped for a file meanwhile fail to resolve.
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

void reveal(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QStringLiteral("org.freedesktop.FileManager1"),
                                                     QStringLiteral("ShowItems"));
  // A URI proper: spaces and other reserved characters percent-encoded,
  // and a name that is not UTF-8 as its own bytes.
  call << QStringList{QString::fromStdString(filename::encodedFileUrl(filename::bytesOf(path)))} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return openFolder(path);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, path] {
    watcher->deleteLater();
    if (watcher->isError()) openFolder(path);
  });
}

void setFailureNotice(std::function<void(const QString& path)> notice) { failureNotice() = std::move(notice); }

}  // namespace tremvalo::FileManager
