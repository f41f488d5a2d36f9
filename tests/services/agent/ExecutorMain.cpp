// Tool calls await on the event loop; inspect_timeline draws its labels
// with fonts: one QGuiApplication for the run. The preferences the tests
// set (the transcription road) go to a file of the run's own.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir preferences;
  qputenv("TREMVALO_DEFAULTS_FILE", preferences.filePath("preferences.json").toUtf8());
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
