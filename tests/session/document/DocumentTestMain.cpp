// The document tests need an application object (event loop, image
// plug-ins) in an isolated environment whose TMPDIR their child processes
// inherit too. Run as root they mount (drives that go away, bind mounts,
// read-only folders) in a mount namespace of their own.
#include <QGuiApplication>

#include "support/IsolatedMain.h"
#include "support/PrivateMounts.h"

int main(int argc, char** argv) {
  tremvalo::testsupport::enterPrivateMountNamespace();
  return tremvalo::testsupport::runIsolated<QGuiApplication>(
      argc, argv, {.prefix = "tremvalo-document-env", .isolateTmpdir = true});
}
