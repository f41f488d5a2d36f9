// Where edits go when their package cannot take them: beside the package
// while its folder is the one it was opened in, else in the app's recovery
// folder, and a copy that fails leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <utility>

#include <QCoreApplication>
#include <QStandardPaths>

#include "DocumentTestSupport.h"
#include "core/platform/document/DocumentController.h"
#include "session/document/VideoProject.h"
#include "support/PrivateMounts.h"

namespace tremvalo {
namespace {

using namespace document_test;

// Something mounted at `at` while it lives, in the test process's own
// mount namespace (testsupport::privateMountsRefusal() says why not):
// a tmpfs of `size` standing in for a drive, or the folder `from` shown
// there by a bind mount. detach() takes it away as an unplugged drive
// goes, leaving the bare mount point.
struct Mount {
  fs::path at;
  bool mounted = false;
  std::string error;  // why it is not mounted
  static Mount drive(fs::path at, const std::string& size) {
    fs::create_directories(at);
    return Mount(std::move(at), "tmpfs", "tmpfs", 0, "size=" + size);
  }
  static Mount bind(const fs::path& from, fs::path at) {
    fs::create_directories(at);
    return Mount(std::move(at), from.c_str(), nullptr, MS_BIND, {});
  }
  Mount(Mount&& other) noexcept : at(other.at), mounted(std::exchange(other.mounted, false)), error(other.error) {}
  void detach() {
    if (mounted && ::umount2(at.c_str(), MNT_DETACH) == 0) mounted = false;
  }
  ~Mount() { detach(); }

 private:
  Mount(fs::path folder, const char* source, const char* type, unsigned long flags, const std::string& options)
      : at(std::move(folder)) {
    error = testsupport::privateMountsRefusal();
    if (!error.empty()) return;
    mounted = ::mount(source, at.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) == 0;
    if (!mounted) error = std::strerror(errno);
  }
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

TEST(RecoveryCopyTest, APackageWhoseFolderIsGoneOrAnotherFolderRecoversIntoTheAppsFolder) {
  enum class Gone { folderRemoved, driveUnplugged, bindMountTakenAway, nothing };
  struct Case {
    const char* name;
    Gone gone;
  };
  // A bind mount keeps the device of the folder it shows: its bare mount
  // point is told apart by its inode and mount.
  for (const Case& c : {Case{"folder removed", Gone::folderRemoved}, Case{"drive unplugged", Gone::driveUnplugged},
                        Case{"bind mount taken away", Gone::bindMountTakenAway},
                        Case{"bind mount still there", Gone::nothing}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "drive";
    std::optional<Mount> mount;
    if (c.gone == Gone::driveUnplugged) mount.emplace(Mount::drive(folder, "4m"));
    if (c.gone == Gone::bindMountTakenAway || c.gone == Gone::nothing) {
      fs::create_directories(dir / "store");
      mount.emplace(Mount::bind(dir / "store", folder));
    }
    if (mount && !mount->mounted) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << mount->error << "\n";
      continue;
    }
    auto project = editedProject(folder / "Trip.tremvalo");
    if (c.gone == Gone::folderRemoved)
      fs::remove_all(folder);
    else if (c.gone != Gone::nothing)
      mount->detach();

    testing::internal::CaptureStderr();
    const std::optional<QUrl> copy = DocumentController::shared().writeRecoveryCopy(*project);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(copy) << log;
    const fs::path copied = filename::localPath(*copy);
    EXPECT_EQ(timelineNameAt(copied), "Edited");
    EXPECT_NE(log.find("saved as a recovery copy: " + copied.string()), std::string::npos) << log;
    if (c.gone == Gone::nothing) {
      EXPECT_EQ(copied, folder / "Trip (відновлено).tremvalo");
      EXPECT_EQ(listing(dir / "store"), (std::vector<std::string>{"Trip (відновлено).tremvalo", "Trip.tremvalo"}));
      continue;
    }
    EXPECT_EQ(copied, recoveryFolder() / "Trip (відновлено).tremvalo");
    EXPECT_NE(log.find("is gone or is not the folder it was opened in"), std::string::npos) << log;
    if (c.gone == Gone::folderRemoved)
      EXPECT_FALSE(fs::exists(folder)) << "the package's folder is not made again";
    else
      EXPECT_TRUE(listing(folder).empty()) << "nothing is hidden under the mount point";
    if (c.gone == Gone::bindMountTakenAway)
      EXPECT_EQ(listing(dir / "store"), std::vector<std::string>{"Trip.tremvalo"});
    project.reset();
    fs::remove_all(copied);
  }
}

TEST(RecoveryCopyTest, ACopyThatFailsOnAFullDriveLeavesNothingBehind) {
  TempDir dir;
  Mount drive = Mount::drive(dir / "drive", "1m");
  if (!drive.mounted) GTEST_SKIP() << "filling a drive needs a tmpfs: " << drive.error;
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
