// Audio tests run with an application object (the progress store posts to
// its thread) and never see the user's caches or data folders.
#include <QCoreApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QCoreApplication>(argc, argv, {.prefix = "tremvalo-audio-env"});
}
