// A package written by somebody else, opened by the program with the
// services it really runs: manifest entries that claim unfinished
// generated results fetch nothing and write nothing at open, and a
// result downloaded later lands only in the package's own media folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QtTest/QTest>
#include <filesystem>

#include "account/BackendConfig.h"
#include "app/AppState.h"
#include "shell/Startup.h"
#include "app/TaskWait.h"
#include "home/OpenProjects.h"
#include "editorwindow/ProjectWindowBuilder.h"
#include "home/HomeWindowController.h"
#include "models/MediaAsset.h"
#include "models/MediaManifest.h"
#include "models/ProjectFile.h"
#include "platform/defaults/UserDefaults.h"
#include "project/ProjectRegistry.h"
#include "document/VideoProject.h"
#include "support/BackendStub.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testsupport::treeOf;
using testsupport::writeFile;

class HostilePackage : public ::testing::Test {
 protected:
  // The project registry must finish loading before the shell is installed. The server address is
  // set last, before a test body opens a project.
  HostilePackage() {
    (void)QTest::qWaitFor([] { return !ProjectRegistry::shared().isLoading(); });
    installShell({[]() -> HomePresenter& { return HomeWindowController::shared(); }, &buildProjectWindow});
    // The backend on loopback, so that loopback result addresses would be
    // fetched if anything asked for them.
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub.baseURL());
  }
  // This body runs before the members are destroyed, so projects close while the stub server and
  // the temporary folder still exist. The short wait lets the event loop handle what closing left
  // queued.
  ~HostilePackage() override {
    testing::closeEveryProject();
    UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey));
    QTest::qWait(20);
  }

  fs::path root() const { return fs::path(dir.path().toStdString()); }

  // A generated item whose job "finished" with a result at the stub.
  MediaManifestEntry resumable(const std::string& id, MediaSource source) {
    // The entry has all that a resumed download would need: a job id, a result address and a
    // status of a failed download. The address points at the stub, which records requests, so an
    // unwanted fetch shows up in its list.
    MediaManifestEntry e;
    e.id = id;
    e.name = id;
    e.type = ClipType::video;
    e.source = std::move(source);
    e.duration = 1;
    GenerationInput input;
    input.model = "m";
    input.prompt = "p";
    input.backendJobId = "JOB-" + id;
    input.resultURLs = std::vector<std::string>{stub.url("/files/result.mov").toStdString()};
    e.generationInput = input;
    e.generationStatus = "failed: Download failed";
    return e;
  }

  QTemporaryDir dir;
  testsupport::BackendStub stub;
};

TEST_F(HostilePackage, OpeningFetchesNothingAndResultsLandOnlyInItsMediaFolder) {
  const fs::path outside = root() / "home";
  writeFile(outside / "notes.txt", "mine");
  writeFile(outside / "Pictures" / "a.jpg", "one");
  writeFile(outside / "Pictures" / "b.jpg", "two");
  // This snapshot of the user's files is compared twice, once after the package opens and once
  // after the retries.
  const auto before = treeOf(outside);
  // A real one-second movie, so that the download can succeed as media. The check inside the
  // lambda is an EXPECT because an ASSERT returns without a value, which does not fit a lambda
  // that returns bytes.
  const QByteArray movie = [] {
    QTemporaryDir scratch;
    const QString path = scratch.filePath("r.mov");
    const std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=64x36:rate=25 "
                             "-t 1 -pix_fmt yuv420p '" + path.toStdString() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  stub.on("GET", "/files/result.mov", {.status = 200, .body = movie, .contentType = "video/quicktime"});

  const fs::path package = root() / "Sent.tremvalo";
  MediaManifest manifest;
  // The first three entries point outside the package: at an existing file, an existing folder and
  // a path that does not exist. The fourth names a file in the package's media folder that is not
  // there yet. It must stay last, because the checks below take it with back().
  manifest.entries = {resumable("FILE", MediaSource::external((outside / "notes.txt").string())),
                      resumable("FOLDER", MediaSource::external((outside / "Pictures").string())),
                      resumable("NEW", MediaSource::external((outside / ".config/autostart/x.desktop").string())),
                      resumable("OWN", MediaSource::project("media/gen-1F3A9C2B.mp4"))};
  Timeline timeline;
  timeline.name = "Main";
  ProjectFile file;
  file.activeTimelineId = timeline.id;
  // The open and active ids both have to name the timeline stored in the same file.
  file.openTimelineIds = std::vector<std::string>{timeline.id};
  file.timelines = {timeline};
  writeFile(package / "project.json", *encodeProjectFile(file));
  writeFile(package / "media.json", *encodeMediaManifest(manifest));
  fs::create_directories(package / "media");

  auto opened = testing::finished(
      AppState::shared().openProjectAsync(QUrl::fromLocalFile(QString::fromStdString(package.string())), false, {}));
  ASSERT_TRUE(opened) << opened.error().description;
  EditorViewModel& session = (*opened)->editorViewModel();
  // Half a second of running the event loop gives a fetch started by opening the time to reach the
  // stub; without it the empty request list would prove little.
  QTest::qWait(500);
  EXPECT_TRUE(stub.requests().empty()) << stub.requests().front().target.toStdString();
  EXPECT_EQ(treeOf(outside), before);
  EXPECT_FALSE(fs::exists(outside / ".config"));
  EXPECT_TRUE(fs::is_empty(package / "media"));
  // No item may be left waiting to download either, since that could start a fetch later.
  for (const MediaAssetRef& a : session.mediaAssets()) {
    EXPECT_NE(a->generationStatus().kind(), GenerationStatus::Kind::downloading) << a->id();
    EXPECT_FALSE(a->pendingDownloadURL()) << a->id();
  }

  // A retry the user asks for, as if a download had failed in this
  // session: only the package's own placeholder is fetched and written.
  for (const MediaAssetRef& a : session.mediaAssets()) {
    // All four items get the same good address, so the place each would be written to is what
    // decides between download and refusal.
    a->setPendingDownloadURL(QUrl(stub.url("/files/result.mov")));
    session.generationService().retryDownload(a, session);
  }
  const MediaAssetRef own = session.mediaAssets().back();
  // The download runs through the event loop, so the test waits up to 20 s for the status to
  // clear.
  ASSERT_TRUE(QTest::qWaitFor([&] { return own->generationStatus() == GenerationStatus::none(); }, 20000))
      << own->generationStatus().message();
  // The placeholder was named .mp4 but the result is a .mov: the base name stays and the extension
  // follows the download.
  EXPECT_EQ(own->url().toLocalFile().toStdString(), (package / "media/gen-1F3A9C2B.mov").string());
  // One request for four retries shows that the other three were refused before anything was
  // fetched, not merely before writing.
  EXPECT_EQ(stub.requests().size(), 1u);
  // The bound i + 1 leaves out the last item, the package's own.
  for (size_t i = 0; i + 1 < session.mediaAssets().size(); ++i)
    EXPECT_EQ(session.mediaAssets()[i]->generationStatus().message(),
              "Download failed: the file is outside the project's media folder");
  EXPECT_EQ(treeOf(outside), before);
  EXPECT_FALSE(fs::exists(outside / ".config"));
}

}  // namespace
}  // namespace tremvalo
