// Caption placement measures text, which needs a GUI application; the
// rest hands work to the event loop. One application for the run. The
// model runner is pointed at the runtime the build copied beside the
// programs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!getenv("TREMVALO_ONNXRUNTIME") && *TREMVALO_TEST_ONNXRUNTIME)
    setenv("TREMVALO_ONNXRUNTIME", TREMVALO_TEST_ONNXRUNTIME, 1);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
