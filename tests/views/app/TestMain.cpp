// The shell and Home tests run in an isolated environment without the
// user's session bus; closing the last window must not quit the run.
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(
      argc, argv, {.prefix = "tremvalo-app-env", .dropSessionBus = true},
      [] { QApplication::setQuitOnLastWindowClosed(false); });
}
