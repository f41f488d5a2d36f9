// The storage tests need an application object (event loop, image plug-ins)
// in an isolated environment.
#include <QGuiApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QGuiApplication>(
      argc, argv, {.prefix = "tremvalo-storage-env", .dropDataDirs = true});
}
