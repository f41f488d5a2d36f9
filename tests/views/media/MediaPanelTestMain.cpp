// The media panel tests run real widgets with one application object and
// private home, cache and preference folders.
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, {.prefix = "tremvalo-mediapanel-test"});
}
