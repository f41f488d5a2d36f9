// Export tests run with an application object (the service's tasks and
// the text renderer need one) and never see the user's folders. Run as
// root they mount small disks in a mount namespace of their own.
#include <QGuiApplication>

#include "support/IsolatedMain.h"
#include "support/PrivateMounts.h"

int main(int argc, char** argv) {
  tremvalo::testsupport::enterPrivateMountNamespace();
  return tremvalo::testsupport::runIsolated<QGuiApplication>(argc, argv,
                                                             {.prefix = "tremvalo-export-env", .isolateTmpdir = true});
}
