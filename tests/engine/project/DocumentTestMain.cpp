// The document tests need an application object (event loop, image
// plug-ins) in an isolated environment whose TMPDIR their child processes
// inherit too.
#include <QGuiApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QGuiApplication>(
      argc, argv, {.prefix = "tremvalo-document-env", .isolateTmpdir = true});
}
