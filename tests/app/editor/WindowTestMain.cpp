// Widgets, fonts and the editor window need a QApplication; the window's
// project must never see the user's folders.
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(
      argc, argv, {.prefix = "tremvalo-editor-window-env", .dropSessionBus = true},
      [] { QApplication::setQuitOnLastWindowClosed(false); });
}
