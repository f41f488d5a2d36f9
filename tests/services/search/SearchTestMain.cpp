// Visual-search tests run with a GUI application object (pictures are
// drawn with QPainter) and never see the user's caches or data folders.
// The model runner is pointed at the runtime the build copied beside the
// programs.
#include <stdlib.h>

#include <QGuiApplication>

#include "support/IsolatedMain.h"

int main(int argc, char** argv) {
  if (!getenv("TREMVALO_ONNXRUNTIME") && *TREMVALO_TEST_ONNXRUNTIME)
    setenv("TREMVALO_ONNXRUNTIME", TREMVALO_TEST_ONNXRUNTIME, 1);
  return tremvalo::testsupport::runIsolated<QGuiApplication>(argc, argv,
                                                             {.prefix = "tremvalo-search-env", .isolateTmpdir = true});
}
