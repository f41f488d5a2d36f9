// Analysis tests run with an application object and never see the user's
// caches or data folders. The model runner is pointed at the runtime the
// build copied beside the programs, and the shipped resources at the build
// tree's share folder (where the voice-activity model is installed).
#include <stdlib.h>

#include <QCoreApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  if (!getenv("TREMVALO_ONNXRUNTIME") && *TREMVALO_TEST_ONNXRUNTIME)
    setenv("TREMVALO_ONNXRUNTIME", TREMVALO_TEST_ONNXRUNTIME, 1);
  if (!getenv("TREMVALO_RESOURCES_DIR")) setenv("TREMVALO_RESOURCES_DIR", TREMVALO_TEST_SHIPPED_RESOURCES, 1);
  return tremvalo::testsupport::runIsolated<QCoreApplication>(argc, argv, {.prefix = "tremvalo-analysis-env"});
}
