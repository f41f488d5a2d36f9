// Transcription tests run with an application object (tasks resume on its
// loop) and never see the user's folders: caches, preferences and the
// private temporary folder all point into the run's own folder.
#include <QGuiApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QGuiApplication>(
      argc, argv, {.prefix = "tremvalo-transcription-env", .isolateTmpdir = true});
}
