// Reel captions and titles measure text, which needs a GUI application;
// plans and runs go through the event loop. Caches, preferences and the
// private temporary folder point into the run's own folder.
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv,
                                                          {.prefix = "tremvalo-reels-env", .isolateTmpdir = true});
}
