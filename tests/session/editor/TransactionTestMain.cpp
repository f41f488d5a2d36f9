// The transaction tests run timers on a real event loop, and fitting a
// text box measures text with fonts: one QGuiApplication for the run.
#include <gtest/gtest.h>

#include <QGuiApplication>

int main(int argc, char** argv) {
  // Also when listed for test discovery, outside the test environment.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
