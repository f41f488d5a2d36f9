// The generation tests run with one application object, private home and
// temporary folders (so no trimmed or compressed file can hide elsewhere).
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(
      argc, argv, {.prefix = "tremvalo-generation-test", .isolateTmpdir = true});
}
