// Where edits go when their package cannot take them: beside the package
// while its folder is the one it was opened in, else in the app's recovery
// folder, and a copy that fails leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <iostream>

#include <QCoreApplication>
#include <QStandardPaths>

#include "DocumentTestSupport.h"
#include "session/document/VideoProject.h"
#include "core/platform/document/DocumentController.h"

namespace tremvalo {
namespace {

using namespace document_test;

// A tmpfs of `size` mounted at `at` while it lives (root only); detach()
// takes it away as an unplugged drive goes, leaving the empty mount point.
struct Drive {
  fs::path at;
  bool mounted = false;
  Drive(fs::path folder, const std::string& size) : at(std::move(folder)) {
    fs::create_directories(at);
    mounted = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  void detach() {
    if (mounted && ::umount2(at.c_str(), MNT_DETACH) == 0) mounted = false;
  }
  ~Drive() { detach(); }
};

// A package of `clips` clips, opened, with one edit not yet saved.
std::unique_ptr<VideoProject> editedProject(const fs::path& package, int clips = 1) {
  std::vector<Clip> list;
  for (int i = 0; i < clips; ++i) list.push_back(clipOf("A", ClipType::video, 90 * i, 90));
  writePackage(package, projectWith({trackOf(ClipType::video, list)}, "Original"), MediaManifest{});
  auto project = std::make_unique<VideoProject>(VideoProjectEnvironment{});
  project->setAutosaveDelay(std::chrono::hours(1));
  project->setFileURL(urlOf(package));
  EXPECT_TRUE(project->read(urlOf(package), VideoProject::kFileType));
  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  session.renameTimeline(session.activeTimelineId(), "Edited");
  // The edit's undo step closes at the end of this turn.
  QCoreApplication::processEvents();
  EXPECT_TRUE(project->isDocumentEdited());
  return project;
}

// Where the program keeps recovery copies of its own.
fs::path recoveryFolder() {
  return fs::path(filename::bytesOf(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))) / "Recovered";
}

std::string timelineNameAt(const fs::path& package) {
  auto read = VideoProject::readProjectPackage(urlOf(package));
  return read ? read->projectFile.timelines.at(0).name : "does not open: " + read.error().description;
}

TEST(RecoveryCopyTest, APackageWhoseFolderIsGoneOrAnotherDriveRecoversIntoTheAppsFolder) {
  struct Case {
    const char* name;
    bool unmount;  // the drive goes away; else the package's folder is removed
  };
  for (const Case& c : {Case{"folder removed", false}, Case{"drive unplugged", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::optional<Drive> drive;
    if (c.unmount) {
      drive.emplace(dir / "drive", "4m");
      if (!drive->mounted) {
        std::cout << "[  SKIPPED ] " << c.name << ": mounting a tmpfs needs root\n";
        continue;
      }
    }
    const fs::path folder = dir / "drive";
    auto project = editedProject(folder / "Trip.tremvalo");
    if (c.unmount)
      drive->detach();
    else
      fs::remove_all(folder);

    testing::internal::CaptureStderr();
    const std::optional<QUrl> copy = DocumentController::shared().writeRecoveryCopy(*project);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(copy) << log;
    const fs::path copied = filename::localPath(*copy);
    EXPECT_EQ(copied, recoveryFolder() / "Trip (відновлено).tremvalo");
    EXPECT_EQ(timelineNameAt(copied), "Edited");
    EXPECT_NE(log.find("saved as a recovery copy: " + copied.string()), std::string::npos) << log;
    EXPECT_NE(log.find("is gone or on another drive"), std::string::npos) << log;
    if (c.unmount)
      EXPECT_TRUE(listing(folder).empty()) << "nothing is hidden under the mount point";
    else
      EXPECT_FALSE(fs::exists(folder)) << "the package's folder is not made again";
    project.reset();
    fs::remove_all(copied);
  }
}

TEST(RecoveryCopyTest, ACopyThatFailsOnAFullDriveLeavesNothingBehind) {
  TempDir dir;
  Drive drive(dir / "drive", "1m");
  if (!drive.mounted) GTEST_SKIP() << "filling a drive needs a tmpfs, which needs root";
  const fs::path package = drive.at / "Big.tremvalo";
  auto project = editedProject(package, 400);
  // The drive fills up: a few pages stay free, far less than the project.
  struct statvfs space {};
  ASSERT_EQ(::statvfs(drive.at.c_str(), &space), 0);
  const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  ASSERT_GT(free, 16384u);
  writeFile(drive.at / "filler", std::string(free - 8192, 'f'));
  ASSERT_EQ(fs::file_size(drive.at / "filler"), free - 8192);
  ASSERT_GT(fs::file_size(package / "project.json"), 65536u);

  testing::internal::CaptureStderr();
  const std::optional<DocumentError> saveError = project->saveEditedSynchronously();
  ASSERT_TRUE(saveError) << "the save in place fails on the full drive";
  const bool kept = DocumentController::shared().keepUnsavedEdits(*project, *saveError);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(kept) << log;

  EXPECT_EQ(listing(drive.at), (std::vector<std::string>{"Big.tremvalo", "filler"})) << log;
  EXPECT_NE(log.find("recovery copy of Big not written to " + (drive.at / "Big (відновлено).tremvalo").string()),
            std::string::npos)
      << log;
  const fs::path copied = recoveryFolder() / "Big (відновлено).tremvalo";
  EXPECT_NE(log.find("saved as a recovery copy: " + copied.string()), std::string::npos) << log;
  EXPECT_EQ(timelineNameAt(copied), "Edited");
  EXPECT_EQ(timelineNameAt(package), "Original");
  project.reset();
  fs::remove_all(copied);
}

}  // namespace
}  // namespace tremvalo
