/*
 * Keeps this user's desktop entry pointing at the build that is running. checkAndOfferInstall()
 * compares the entry on disk with the text desktopEntry() would give for this executable and stops
 * when they match. Otherwise it writes the entry, then the icon, then asks xdg-mime to make the
 * entry the link handler. Only a failed entry write ends this early; the icon and the handler are
 * best effort.
 */
#include "services/app/InstallGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "core/platform/base/BundledResources.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "services/app/AppResources.h"

namespace tremvalo::InstallGuard {

namespace {

// Inside a double-quoted Exec argument: \ " ` $ take a backslash; a
// percent sign is doubled because Exec expands field codes.
QString quotedExec(const QString& path) {
  // For example /a$b%c becomes "/a\$b%%c", quotes included.
  QString out;
  for (QChar c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return '"' + out + '"';
}

std::string pathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

void installIcon() {
  const QString resources = AppResources::directory();
  const QString source = resources + QStringLiteral("/icons/tremvalo-studio.svg");
  // Without the resource folder or the icon file nothing is written, and the entry stays installed
  // without this copy of the icon.
  if (resources.isEmpty() || !QFileInfo(source).isFile()) return;
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/icons/hicolor/scalable/apps");
  QDir().mkpath(folder);
  auto bytes = files::readAll(pathOf(source), 1 << 20);
  if (bytes) (void)files::writeAtomically(pathOf(folder + QStringLiteral("/tremvalo-studio.svg")), *bytes);
}

}  // namespace

QString desktopEntry(const QString& executablePath) {
  // arg() fills only numbered markers, so %1 becomes the quoted path while %u stays in the text
  // for the desktop to replace with the opened link.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Tremvalo Studio\n"
             "Name[uk]=Tremvalo Studio\n"
             "GenericName=Video Editor\n"
             "GenericName[uk]=Відеоредактор\n"
             "Comment=Edit videos with an AI agent\n"
             "Comment[uk]=Монтаж відео з AI-агентом\n"
             "Exec=%1 %u\n"
             "Icon=tremvalo-studio\n"
             "Terminal=false\n"
             "Categories=AudioVideo;Video;AudioVideoEditing;\n"
             "Keywords=video;editor;edit;cut;timeline;captions;subtitles;export;\n"
             "MimeType=x-scheme-handler/tremvalo;\n"
             "StartupWMClass=tremvalo-studio\n")
      .arg(quotedExec(executablePath));
}

bool installDesktopEntry(const QString& applicationsDir, const QString& executablePath) {
  const QString path = applicationsDir + '/' + QString::fromLatin1(kDesktopFileName);
  const std::string text = desktopEntry(executablePath).toStdString();
  // Comparing first means an unchanged entry is neither rewritten nor its folder created. An
  // unreadable or missing file counts as different.
  if (auto current = files::readAll(pathOf(path), 1 << 16); current && *current == text) return true;
  QDir().mkpath(applicationsDir);
  return files::writeAtomically(pathOf(path), text).hasValue();
}

void checkAndOfferInstall() {
  if (!BundledResources::runsFromBuildTree()) return;
  const QString applications =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
  const QString exe = QCoreApplication::applicationFilePath();
  const QString entryPath = applications + '/' + QString::fromLatin1(kDesktopFileName);
  // Read here as well because installDesktopEntry() also returns true when nothing had to change.
  // Without this early return each launch from a build folder would copy the icon and start
  // xdg-mime again.
  auto before = files::readAll(pathOf(entryPath), 1 << 16);
  if (before && *before == desktopEntry(exe).toStdString()) return;
  if (!installDesktopEntry(applications, exe)) {
    Log::app().warning("could not install the desktop entry at " + entryPath.toStdString());
    return;
  }
  installIcon();
  // Make it the tremvalo:// handler when the desktop tools are there.
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  // Started detached, so launch does not wait for it and its outcome is not known here.
  if (!xdgMime.isEmpty())
    QProcess::startDetached(xdgMime, {QStringLiteral("default"), QString::fromLatin1(kDesktopFileName),
                                      QStringLiteral("x-scheme-handler/tremvalo")});
  Log::app().notice("desktop entry installed path=" + entryPath.toStdString());
}

}  // namespace tremvalo::InstallGuard
