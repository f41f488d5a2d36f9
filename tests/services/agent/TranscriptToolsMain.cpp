// The transcript tools keep their source transcripts in the user's cache
// folder, the voice tools their ledger in the data folder: private ones for
// the run, set before anything reads them.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  // The processed-audio ledger and the voice bakes' folders, likewise.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  // The preferences the transcription roads are chosen by, likewise.
  qputenv("TREMVALO_DEFAULTS_FILE", data.filePath("preferences.json").toUtf8());
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
