// Audio tests run with an application object (the progress store posts to
// its thread) and never see the user's caches or data folders. The model
// runner is pointed at the runtime the build copied beside the programs.
#include <stdlib.h>

#include <QCoreApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  if (!getenv("TREMVALO_ONNXRUNTIME") && *TREMVALO_TEST_ONNXRUNTIME)
    setenv("TREMVALO_ONNXRUNTIME", TREMVALO_TEST_ONNXRUNTIME, 1);
  return tremvalo::testsupport::runIsolated<QCoreApplication>(argc, argv, {.prefix = "tremvalo-audio-env"});
}
