// Imports probe files and hand work to the event loop, text clips measure
// with fonts; the user's folders (staging media, temporary files) point
// into a folder of the run.
#include <QGuiApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  tremvalo::testsupport::Isolation isolation;
  isolation.prefix = "tremvalo-library-test";
  isolation.isolateTmpdir = true;
  return tremvalo::testsupport::runIsolated<QGuiApplication>(argc, argv, isolation);
}
