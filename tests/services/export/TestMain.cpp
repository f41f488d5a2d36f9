// Export tests run with an application object (the service's tasks and
// the text renderer need one) and never see the user's folders.
#include <QGuiApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QGuiApplication>(argc, argv,
                                                             {.prefix = "tremvalo-export-env", .isolateTmpdir = true});
}
