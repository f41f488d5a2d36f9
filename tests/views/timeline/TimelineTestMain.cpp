// The timeline tests run with one application object and private home,
// cache and preference folders.
#include <QApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  return tremvalo::testsupport::runIsolated<QApplication>(argc, argv, {.prefix = "tremvalo-timeline-test"});
}
