// The project survives the ways a process ends: SIGTERM saves the unsaved
// edit, and a process killed outright in the middle of saving leaves a
// package that opens.
#include <gtest/gtest.h>

#include <QProcess>
#include <random>
#include <set>

#include "DocumentTestSupport.h"
#include "platform/json/JsonReader.h"
#include "project/VideoProject.h"

namespace tremvalo {
namespace {

using namespace document_test;

// Waits until the child prints a line starting with `prefix`.
bool waitForLine(QProcess& child, const QString& prefix, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    while (child.canReadLine())
      if (QString::fromUtf8(child.readLine()).startsWith(prefix)) return true;
    if (child.state() == QProcess::NotRunning) return false;
    child.waitForReadyRead(100);
  }
  return false;
}

void startChild(QProcess& child, const char* mode, const fs::path& package) {
  // The child's log lines go beside the package, out of the test's output.
  child.setStandardErrorFile(QString::fromStdString((package.parent_path() / "child.log").string()),
                             QIODevice::Append);
  child.start(QStringLiteral(TREMVALO_DOCUMENT_CHILD), {mode, QString::fromStdString(package.string())});
  ASSERT_TRUE(child.waitForStarted());
}

fs::path makePackage(const TempDir& dir) {
  const fs::path package = dir / "Shutdown.tremvalo";
  writePackage(package, projectWith({trackOf(ClipType::video, {clipOf("A", ClipType::video, 0, 90)})}, "Original"),
               MediaManifest{});
  return package;
}

TEST(ShutdownTest, SigtermSavesTheUnsavedEditBeforeExiting) {
  TempDir dir;
  const fs::path package = makePackage(dir);
  QProcess child;
  startChild(child, "sigterm", package);
  ASSERT_TRUE(waitForLine(child, "ready"));
  child.terminate();  // SIGTERM
  ASSERT_TRUE(child.waitForFinished(20000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0);

  auto read = VideoProject::readProjectPackage(urlOf(package));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->projectFile.timelines.at(0).name, "Edited before SIGTERM");
}

TEST(ShutdownTest, KilledWhileSavingThePackageAlwaysOpens) {
  TempDir dir;
  const fs::path package = makePackage(dir);
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> delayMs(0, 120);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QProcess child;
    startChild(child, "saveloop", package);
    ASSERT_TRUE(waitForLine(child, "saved "));
    QTest::qSleep(delayMs(random));
    child.kill();  // SIGKILL: no handler, no cleanup
    ASSERT_TRUE(child.waitForFinished(20000));

    testing::internal::CaptureStderr();
    auto read = VideoProject::readProjectPackage(urlOf(package));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read) << read.error().description;
    EXPECT_TRUE(read->manifest) << err;
    EXPECT_FALSE(read->manifestUnreadable);
    EXPECT_EQ(read->projectFile.timelines.at(0).name.rfind("Edit", 0), 0u);
    // The chat folder is one save's, whole: every file of the same round,
    // as many as that round wrote.
    ASSERT_TRUE(fs::is_directory(package / "chat"));
    const std::vector<std::string> chats = listing(package / "chat");
    std::set<int64_t> rounds;
    for (const std::string& name : chats) {
      auto chat = json::parse(*readFile(package / "chat" / name));
      ASSERT_TRUE(chat) << name << " is whole";
      rounds.insert((*chat)["round"].get<int64_t>());
    }
    if (!chats.empty()) {
      ASSERT_EQ(rounds.size(), 1u);
      EXPECT_EQ(chats.size(), static_cast<size_t>(1 + *rounds.begin() % 4));
    }
  }
}

}  // namespace
}  // namespace tremvalo
