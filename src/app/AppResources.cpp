#include "app/AppResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tremvalo::AppResources {

QString firstExisting(const QString& override, const QString& executableDir, const QString& sourceTree) {
  if (!override.isEmpty()) return QFileInfo(override).isDir() ? QDir(override).absolutePath() : QString();
  const QString installed = QDir(executableDir).absoluteFilePath(QStringLiteral("../share/tremvalo-studio"));
  if (!executableDir.isEmpty() && QFileInfo(installed).isDir()) return QDir::cleanPath(installed);
  if (QFileInfo(sourceTree).isDir()) return QDir::cleanPath(sourceTree);
  return {};
}

QString directory() {
  const QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  return firstExisting(qEnvironmentVariable("TREMVALO_RESOURCES_DIR"), exeDir,
                       QStringLiteral(TREMVALO_SOURCE_RESOURCES_DIR));
}

}  // namespace tremvalo::AppResources
