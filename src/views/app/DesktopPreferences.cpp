/*
 * Finds out whether the desktop wants less motion and sets the kit's flag. KDE's settings file is
 * asked first and settles the matter at once; only without an answer there is `gsettings` started
 * as a child process, whose result arrives later through the main loop. When neither source
 * answers, the flag is not touched.
 */
#include "views/app/DesktopPreferences.h"

#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "views/ui/ReduceMotion.h"

namespace tremvalo::DesktopPreferences {

namespace {

constexpr int kGSettingsTimeoutMs = 1000;

// KDE's animation speed: 0 means no animation. None when KDE says nothing.
std::optional<bool> kdeReducesMotion() {
  const QString kdeglobals =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
  if (!QFile::exists(kdeglobals)) return std::nullopt;
  const QSettings kde(kdeglobals, QSettings::IniFormat);
  const QVariant factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor"));
  if (!factor.isValid()) return std::nullopt;
  return factor.toDouble() == 0;
}

}  // namespace

void readReduceMotion() {
  // Tests whether KDE answered, not what it said: an answer of "motion on" also ends the search
  // here.
  if (const std::optional<bool> kde = kdeReducesMotion()) {
    setReduceMotionEnabled(*kde);
    return;
  }
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return;
  auto* process = new QProcess(QCoreApplication::instance());
  // The output ends in a newline, hence the trim; animations "false" means reduce motion is true.
  // A process killed by the timeout below also finishes, but as a crash, so it leaves the flag
  // alone and is still released here.
  QObject::connect(process, &QProcess::finished, process, [process](int code, QProcess::ExitStatus status) {
    if (status == QProcess::NormalExit && code == 0)
      setReduceMotionEnabled(process->readAllStandardOutput().trimmed() == "false");
    process->deleteLater();
  });
  // A process that failed to start never emits finished(), so it is released here; after the other
  // errors the handler above does it.
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) process->deleteLater();
  });
  // A setting that does not answer in time is taken as "motion on".
  QTimer::singleShot(kGSettingsTimeoutMs, process, [process] { process->kill(); });
  // Started last, so that the handlers are in place before any outcome can be reported.
  process->start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                             QStringLiteral("enable-animations")});
}

}  // namespace tremvalo::DesktopPreferences
