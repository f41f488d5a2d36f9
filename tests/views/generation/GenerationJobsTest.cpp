// The session's generation service on a real session: placeholders and
// their manifest entries, the job step's failure with the program's empty
// catalogue, reference preparation (trimming, compression, cached
// addresses) leaving no files behind, result downloads from the stub
// backend, retry (also from the preview's failed panel) and resume, and
// the AI-edit menu's disabled state.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include "core/models/MediaAsset.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/media/IoFixtures.h"
#include "services/generation/GenerationJobs.h"
#include "services/generation/submission/GenerationSubmissions.h"
#include "session/document/FfmpegMediaMetadataSource.h"
#include "session/editor/EditorViewModel.h"
#include "support/BackendStub.h"
#include "support/CapturedStderr.h"
#include "support/CatalogEntries.h"
#include "support/TestFiles.h"
#include "views/generation/AIEditMenu.h"
#include "views/preview/PreviewContainerView.h"

namespace tremvalo {
namespace {

using testsupport::capturedStderr;
using tremvalo::testing::makeMedia;
using tremvalo::testing::TempDir;
namespace fs = std::filesystem;

// A download run to its end; the answer lands in `out`.
QCoro::Task<> download(GenerationJobs* jobs, MediaAssetRef asset, QUrl url, EditorViewModel* session,
                       std::shared_ptr<std::optional<bool>> out) {
  *out = co_await jobs->downloadAndFinalize(asset, url, session);
}

// Stored failure messages are compared with this text in full, and its form tells where a request
// stopped. Alone it means that the job step was reached and refused; after "Upload failed: " it
// means that preparing the references failed first. The tests use the difference to show whether
// an upload was attempted.
const std::string kUnavailable = "Генерація медіа в цій версії недоступна.";

// One flag answers both questions, so a test can only be fully signed in or fully signed out.
struct Account : AccountState {
  bool signedIn = false;
  bool hasUser() const override { return signedIn; }
  bool hasToken() const override { return signedIn; }
};

// Gives each test a real session whose generation service talks to an address the test chooses,
// together with helpers that make library items and placeholders and wait for requests to end.
class GenerationJobsTest : public ::testing::Test {
 protected:
  // services() runs while session_ is being built and already uses other members, so those have to
  // be declared before it. The metadata source is set afterwards and reads real media through
  // FFmpeg.
  GenerationJobsTest() : session_(services()) { session_.importMetadataSource = std::make_shared<FfmpegMediaMetadataSource>(); }

  SessionServices services() {
    SessionServices s;
    // The address is read through this fixture at the time of the call, not copied, so a test may
    // set or change base_ after the session exists.
    auto jobs = std::make_unique<GenerationJobs>(GenerationJobs::Backend{[this] { return base_; }, [] {
                                                   return std::optional<std::string>("secret-token");
                                                 }});
    // The pointer is taken before ownership moves into the session; it stays usable only as long
    // as the session keeps the service.
    jobs_ = jobs.get();
    s.generationService = std::move(jobs);
    s.account = account_;
    return s;
  }

  // Runs the main loop until every request so far has ended.
  void settle(int requests = 1) {
    int settled = 0;
    // Only requests that settle after this connection are counted, so a test must call settle()
    // before it lets the event loop run in any other way.
    auto c = QObject::connect(jobs_, &GenerationJobs::requestSettled, [&] { ++settled; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled >= requests; }, 60000));
    // The slot refers to the local counter and must not outlive this call.
    QObject::disconnect(c);
  }

  std::optional<std::string> storedStatus(const std::string& id) const {
    for (const MediaManifestEntry& e : session_.mediaManifest().entries)
      if (e.id == id) return e.generationStatus;
    // An id without an entry also gives nullopt, so a comparison with a status text fails for a
    // placeholder missing from the manifest.
    return std::nullopt;
  }

  MediaAssetRef libraryItem(const std::string& path, ClipType type, double seconds) {
    // The number is the library's current size, placeholders included: the first item is REF-0,
    // and one added after it and two placeholders is REF-3.
    auto a = std::make_shared<MediaAsset>("REF-" + std::to_string(session_.mediaAssets().size()),
                                          QUrl::fromLocalFile(QString::fromStdString(path)), type, "ref", seconds);
    session_.importMediaAsset(a, false);
    return a;
  }

  // The stub answers "/files/result.mov" first with HTTP 500, then with a
  // one-second film made in `dir`.
  void serveResultAfterAFailure(TempDir& dir, testsupport::BackendStub& stub) {
    const std::string film = makeMedia(dir, "result.mov", {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30:duration=1",
                                                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    QFile file(QString::fromStdString(film));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The stub becomes the service's own backend, so requests for its files carry the token.
    base_ = QUrl(stub.baseURL());
    // Answers are given in order, one for each request, so the first download fails and the retry
    // succeeds. The film is read into memory here, and the stub does not need the file afterwards.
    stub.onInTurn("GET", "/files/result.mov",
                  {{.status = 500, .body = "oops"}, {.status = 200, .body = file.readAll(), .contentType = "video/quicktime"}});
  }

  // A generated video's placeholder "gen-<prefix>.mp4" in the media folder
  // of a package in `dir`, which the session has open, in the library.
  MediaAssetRef makePlaceholder(TempDir& dir, const std::string& id) {
    GenerationInput input;
    input.model = "m";
    input.prompt = "p";
    const QString package = QString::fromStdString(dir.file("Film.tremvalo"));
    // The package is opened first because downloads are accepted only into the media folder of the
    // open project, which is where the placeholder's path points.
    session_.setProjectURL(QUrl::fromLocalFile(package));
    auto a = std::make_shared<MediaAsset>(
        id, QUrl::fromLocalFile(package + "/media/gen-" + QString::fromStdString(id.substr(0, 8)) + ".mp4"),
        ClipType::video, "p", 5, std::nullopt, input);
    session_.importMediaAsset(a, false);
    return a;
  }

  // Lists what trimming and compression would leave in the private temporary folder. Only files
  // with these two name patterns are looked at, so other temporary files do not disturb the check.
  static QStringList temporaryLeftovers() {
    return QDir(QString::fromStdString(*privateTemporaryFolder())).entryList({"trim-*", "ref-compressed-*"}, QDir::Files);
  }

  // Shared with the session, so changing the flag in a test takes effect on a session already
  // built.
  std::shared_ptr<Account> account_ = std::make_shared<Account>();
  // Empty until a test names a backend; tests that stop before any network request leave it so.
  std::optional<QUrl> base_;
  // Not owned. Its initializer must run before session_ is built, because services() then stores
  // the real pointer here.
  GenerationJobs* jobs_ = nullptr;
  // Declared last on purpose. Its construction uses the three members above, and it is destroyed
  // first, while the address callback can still read base_. Moved above jobs_, the pointer set by
  // services() would be reset to null.
  EditorViewModel session_;
};

TEST_F(GenerationJobsTest, WithTheEmptyCatalogueEveryPlaceholderFailsInTheJobStep) {
  GenerationInput input;
  input.prompt = "a lighthouse at dusk over a calm grey sea";
  input.model = "nano-banana-pro";
  // Seven images are asked for, but four placeholders are made. The folder id belongs to no
  // folder, and the placeholders therefore end up with none.
  const ImageGenerationSubmission submission =
      ImageGenerationSubmission::make(input, ImageModelConfig{}, {}, std::nullopt, 7, "no-such-folder");
  int failures = 0;
  std::string first;
  // The whole run, settling included, happens inside the capture, so the log checked below holds
  // its start, its failure and its end.
  const std::string log = capturedStderr([&] {
    first = submission.submit(session_.generationService(), std::nullopt, session_, {}, [&] { ++failures; });
    // The placeholders are in the library as soon as submit returns, before the event loop has run
    // once.
    ASSERT_EQ(session_.mediaAssets().size(), 4u) << "at most four outputs, made at once";
    settle();
  });
  // The four placeholders belong to one request, so the failure callback runs once and not four
  // times.
  EXPECT_EQ(failures, 1);
  // submit returns the id of the first placeholder it made.
  EXPECT_EQ(session_.mediaAssets().front()->id(), first);
  const QRegularExpression fileName("^gen-[0-9A-F]{8}\\.jpg$");
  for (size_t i = 0; i < 4; ++i) {
    const MediaAssetRef& p = session_.mediaAssets()[i];
    EXPECT_TRUE(fileName.match(QFileInfo(p->url().toLocalFile()).fileName()).hasMatch()) << p->url().toString().toStdString();
    EXPECT_EQ(QFileInfo(p->url().toLocalFile()).path().toStdString(), EditorViewModel::stagingMediaFolder())
        << "results of an unsaved project outlive the temporary folder";
    // The name is the prompt cut to its first 30 characters, even in the middle of a word.
    EXPECT_EQ(p->name(), "a lighthouse at dusk over a ca");
    EXPECT_EQ(p->folderId(), std::nullopt);
    // The index tells the outputs of one request apart and follows the order in which they were
    // added.
    EXPECT_EQ(p->generationInput()->outputIndex, static_cast<int64_t>(i));
    EXPECT_FALSE(p->generationInput()->imageURLs) << "nothing was uploaded";
    EXPECT_TRUE(p->generationInput()->createdAt);
    EXPECT_EQ(p->generationStatus(), GenerationStatus::failed(kUnavailable));
    // The manifest holds the same failure as text after "failed: ", so it can be saved with the
    // project.
    EXPECT_EQ(storedStatus(p->id()), "failed: " + kUnavailable);
  }
  EXPECT_TRUE(QRegularExpression("\\[generation\\] NOTICE: run [0-9A-F]{8} start model=nano-banana-pro placeholders=4")
                  .match(QString::fromStdString(log)).hasMatch()) << log;
  EXPECT_NE(log.find("[generation] WARN: submit failed model=nano-banana-pro error=" + kUnavailable), std::string::npos);
  EXPECT_NE(log.find(" settled"), std::string::npos);
}

TEST_F(GenerationJobsTest, AFailedUploadLeavesNoTrimmedOrCompressedFile) {
  TempDir dir;
  const std::string film = makeMedia(dir, "film.mp4", {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=30:duration=4",
                                                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const MediaAssetRef source = libraryItem(film, ClipType::video, 4);

  AudioGenerationSubmission sound;
  sound.genInput.model = "mirelo-sfx-v1.5-video-to-audio";
  sound.references = {source};
  // Asks for 60 frames from frame 30 on, out of a four-second source; the log line checked below
  // repeats it as 30+60.
  sound.trimmedSourceOverride = TrimmedSource{source->url(), 30, 0, 60, 30};
  int failures = 0;
  const std::string log = capturedStderr([&] {
    sound.submit(session_.generationService(), std::nullopt, session_, {}, [&] { ++failures; });
    settle();
  });
  // New assets are appended, so the last one is this request's placeholder.
  const MediaAssetRef placeholder = session_.mediaAssets().back();
  EXPECT_EQ(placeholder->generationStatus(), GenerationStatus::failed("Upload failed: " + kUnavailable));
  // The request makes sound, so its placeholder is an mp3 although the reference is a video.
  EXPECT_TRUE(placeholder->url().toLocalFile().endsWith(".mp3"));
  EXPECT_NE(log.find("using trimmed source: frames 30+60 of film.mp4"), std::string::npos) << log;
  EXPECT_NE(log.find("[generation] ERROR: upload failed model=mirelo-sfx-v1.5-video-to-audio error="), std::string::npos);
  EXPECT_EQ(log.find("submit failed"), std::string::npos) << "the job step is never reached";
  EXPECT_EQ(failures, 1);

  // A text-to-video request whose large video reference is scaled down first.
  testing::InstalledCatalog installed({testing::videoEntry("t2v", "T2V", [](VideoCaps& c) { c.maxReferenceVideos = 1; })});
  VideoGenerationSubmission::InputAssets inputs;
  inputs.videoReferences = {source};
  // The catalogue installed above holds this single model, which accepts one reference video.
  const VideoModelConfig& model = ModelCatalog::shared().video().front();
  // Must hold before the run: with references the model does not take, a later failure would say
  // nothing about compression.
  ASSERT_EQ(inputs.validate(model), std::nullopt);
  GenerationInput video;
  video.model = "t2v";
  auto submission = VideoGenerationSubmission::make(video, model, inputs, 5, std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_EQ(submission.genInput.referenceVideoAssetIds, std::vector<std::string>{source->id()});
  const std::string compressing = capturedStderr([&] {
    session_.generationService().generate(submission.request(std::nullopt), session_, {}, {});
    settle();
  });
  // The line proves that a compressed file was really made. Without it the check for leftovers
  // would pass on a run that created none.
  EXPECT_NE(compressing.find("compress ok url=ref-compressed-"), std::string::npos) << compressing;
  EXPECT_EQ(session_.mediaAssets().back()->generationStatus(), GenerationStatus::failed("Upload failed: " + kUnavailable));
  // Checked after both failures, so it covers the trimmed file of the first request and the
  // compressed file of the second.
  EXPECT_TRUE(temporaryLeftovers().isEmpty()) << temporaryLeftovers().join(",").toStdString();
}

TEST_F(GenerationJobsTest, CachedAddressesSkipTheUploadAndPackagesKeepResults) {
  TempDir dir;
  const std::string still = makeMedia(dir, "still.png", {"-f", "lavfi", "-i", "color=red:size=64x36", "-frames:v", "1"});
  const MediaAssetRef ref = libraryItem(still, ClipType::image, 0);
  // An address with an expiry far in the future lets the request use the reference without sending
  // the file again.
  ref->setCachedRemoteURL("https://cdn.example/still.png");
  ref->setCachedRemoteURLExpiresAt(1e12);
  const QUrl package = QUrl::fromLocalFile(QString::fromStdString(dir.file("Film.tremvalo")));
  GenerationInput input;
  input.model = "nano-banana-pro";
  input.prompt = "short";
  auto submission = ImageGenerationSubmission::make(input, ImageModelConfig{}, {ref}, std::nullopt, 1, std::nullopt);
  submission.submit(session_.generationService(), package, session_, {}, {});
  settle();
  const MediaAssetRef p = session_.mediaAssets().back();
  EXPECT_EQ(p->generationStatus(), GenerationStatus::failed(kUnavailable)) << "the job step, not the upload";
  // The cached address is recorded as the image's address, and the list below keeps the id of the
  // asset it belongs to in the same position.
  EXPECT_EQ(p->generationInput()->imageURLs, std::vector<std::string>{"https://cdn.example/still.png"});
  EXPECT_EQ(p->generationInput()->imageURLAssetIds, std::vector<std::string>{ref->id()});
  // Given a package, the request puts the result in its media folder instead of the staging folder
  // used for unsaved projects.
  EXPECT_EQ(QFileInfo(p->url().toLocalFile()).path(), package.toLocalFile() + "/media");
  EXPECT_EQ(p->name(), "short");

  ref->setCachedRemoteURLExpiresAt(1);  // long past
  // The same submission is sent a second time. The expiry is looked at when the request runs, not
  // when the submission was made, so this run goes to the upload and fails there.
  submission.submit(session_.generationService(), package, session_, {}, {});
  settle();
  EXPECT_EQ(session_.mediaAssets().back()->generationStatus(), GenerationStatus::failed("Upload failed: " + kUnavailable));
}

TEST_F(GenerationJobsTest, DownloadsNeedAnAcceptedAnswerAndASafeAddress) {
  TempDir dir;
  testsupport::BackendStub stub;
  serveResultAfterAFailure(dir, stub);
  MediaAssetRef placeholder = makePlaceholder(dir, "1F3A9C2B-0000-0000-0000-000000000000");
  const QUrl result(stub.url("/files/result.mov"));
  // Shared, because the coroutine writes its answer here and may still be waiting if an assertion
  // ends the test early.
  auto ok = std::make_shared<std::optional<bool>>();
  // The returned task is dropped: a QCoro task starts running at once and goes on from the event
  // loop, which the wait below keeps turning.
  download(jobs_, placeholder, result, &session_, ok);
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder->generationStatus().isFailed(); }, 20000));
  EXPECT_EQ(placeholder->generationStatus().message(), "Download failed: HTTP 500");
  // A failed download keeps its address; that is what retryDownload needs to try again.
  EXPECT_EQ(placeholder->pendingDownloadURL(), result);
  EXPECT_EQ(stub.requests().back().headers.value("authorization"), "Bearer secret-token") << "the backend's own address";

  jobs_->retryDownload(placeholder, session_);
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder->generationStatus() == GenerationStatus::none(); }, 20000));
  // The placeholder was named .mp4, but the result is a QuickTime film, so the extension changes
  // to .mov while the rest of the name stays.
  EXPECT_TRUE(placeholder->url().toLocalFile().endsWith("gen-1F3A9C2B.mov"));
  EXPECT_FALSE(placeholder->pendingDownloadURL());
  // The log entry may come after the status is cleared, so it gets a wait of its own.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !session_.generationLog().entries.empty(); }, 5000));
  EXPECT_EQ(session_.generationLog().entries.size(), 1u) << "one entry for the one result read as media";

  for (const QString& refused : {QStringLiteral("file:///etc/passwd"), QStringLiteral("http://example.com/a.mp4")}) {
    // The backend is now an https address on another host. Neither a local file nor a plain http
    // address elsewhere is accepted as a result.
    base_ = QUrl("https://api.example.com/");
    download(jobs_, placeholder, QUrl(refused), &session_, ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder->generationStatus().isFailed(); }, 5000)) << refused.toStdString();
    EXPECT_EQ(*ok, false);
    // Cleared so that the wait in the next pass cannot end on the failure left by this one.
    placeholder->setGenerationStatus(GenerationStatus::none());
  }
  // The two requests are the failed download and its retry.
  EXPECT_EQ(stub.requests().size(), 2u) << "refused addresses are never fetched";
}

// The preview of a failed result offers the download again only while its
// address is known, and the offer brings the result in.
TEST_F(GenerationJobsTest, TheFailedPanelRetriesADownloadWhoseAddressIsKnown) {
  TempDir dir;
  testsupport::BackendStub stub;
  serveResultAfterAFailure(dir, stub);
  MediaAssetRef failedJob = makePlaceholder(dir, "0A000000-0000-0000-0000-000000000000");
  // This asset failed on the server before it had a result, so unlike the other one it has no
  // download address.
  failedJob->setGenerationStatus(GenerationStatus::failed("Генерація не вдалася на сервері."));
  MediaAssetRef placeholder = makePlaceholder(dir, "1F3A9C2B-0000-0000-0000-000000000000");
  auto ok = std::make_shared<std::optional<bool>>();
  download(jobs_, placeholder, QUrl(stub.url("/files/result.mov")), &session_, ok);
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder->generationStatus().isFailed(); }, 20000));

  PreviewContainerView panel(session_);
  panel.resize(900, 600);
  panel.show();
  session_.openPreviewTab(*failedJob, 0);
  // Lets the panel react to the tab just opened before its visibility is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel.failedPanel()->isVisible());
  EXPECT_FALSE(panel.retryDownloadButton()->isVisible()) << "no address to fetch again";

  session_.openPreviewTab(*placeholder, 0);
  QCoreApplication::processEvents();
  ASSERT_TRUE(panel.retryDownloadButton()->isVisible());
  // A real click on the button, so its connection to the service is tested and not only the
  // service's own retry.
  QTest::mouseClick(panel.retryDownloadButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeholder->generationStatus() == GenerationStatus::none(); }, 20000));
  EXPECT_FALSE(placeholder->pendingDownloadURL());
  EXPECT_FALSE(panel.failedPanel()->isVisible());
  // The first request was the failed download and the second came from the click; opening the tabs
  // fetched nothing.
  EXPECT_EQ(stub.requests().size(), 2u);
}

// The asset's path comes from a manifest anybody may have written: a
// result is written only as a plain file directly in the media folder.
TEST_F(GenerationJobsTest, ResultsAreWrittenOnlyIntoTheMediaFolder) {
  TempDir dir;
  testsupport::BackendStub stub;
  base_ = QUrl(stub.baseURL());
  // The stub would answer this address, so a refusal below cannot be mistaken for a failed
  // request.
  stub.on("GET", "/files/result.mp4", {.status = 200, .body = "not even media", .contentType = "video/mp4"});
  const fs::path root = dir.path;
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "folder.mp4");
  testsupport::writeFile(outside / "folder.mp4" / "inside.txt", "kept");
  testsupport::writeFile(outside / "victim.mp4", "kept");
  fs::create_directories(root / "Film.tremvalo" / "media" / "sub");
  fs::create_directories(root / "Film.tremvalo" / "media" / "gen-dir.mp4");
  fs::create_directories(root / "Linked.tremvalo");
  // The media folder of this package is itself a link leading outside, so a path that looks right
  // still ends in the wrong place.
  fs::create_directory_symlink(outside, root / "Linked.tremvalo" / "media");
  // Taken after the set-up and before the first download, for comparison at the end.
  const auto before = testsupport::treeOf(root);
  struct Row {
    const char* package;
    const char* file;
  };
  // In order: an existing file, a folder and a new name outside the package; a subfolder of media;
  // a path that climbs out with two dots; a folder already at the target's place; and a file
  // reached through the linked media folder. Each one breaks the rule of a plain file directly in
  // the real media folder.
  const Row rows[] = {
      {"Film.tremvalo", "outside/victim.mp4"},
      {"Film.tremvalo", "outside/folder.mp4"},
      {"Film.tremvalo", "outside/new.mp4"},
      {"Film.tremvalo", "Film.tremvalo/media/sub/gen-1.mp4"},
      {"Film.tremvalo", "Film.tremvalo/media/../gen-1.mp4"},
      {"Film.tremvalo", "Film.tremvalo/media/gen-dir.mp4"},
      {"Linked.tremvalo", "Linked.tremvalo/media/victim.mp4"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    // The package changes from row to row, because the path is judged against the project that is
    // open.
    session_.setProjectURL(QUrl::fromLocalFile(QString::fromStdString((root / r.package).string())));
    auto asset = std::make_shared<MediaAsset>("R", QUrl::fromLocalFile(QString::fromStdString((root / r.file).string())),
                                              ClipType::video, "r", 1, std::nullopt, GenerationInput{});
    // A fresh answer for each row; the wait below would otherwise end at once on the previous
    // row's value.
    auto ok = std::make_shared<std::optional<bool>>();
    download(jobs_, asset, QUrl(stub.url("/files/result.mp4")), &session_, ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ok->has_value(); }, 5000));
    // The first star opens the shared pointer, the second the optional inside it.
    EXPECT_FALSE(**ok);
    EXPECT_EQ(asset->generationStatus().message(), "Download failed: the file is outside the project's media folder");
  }
  // The target is checked before anything is requested, so the stub has seen no traffic.
  EXPECT_TRUE(stub.requests().empty());
  // The whole tree is unchanged: nothing was written, replaced or removed, and no partial file was
  // left behind.
  EXPECT_EQ(testsupport::treeOf(root), before);
}

TEST_F(GenerationJobsTest, ResumeOnlyReleasesTheJobIds) {
  testsupport::BackendStub stub;
  base_ = QUrl(stub.baseURL());
  // Puts an asset into the library in the state a reopened project would show: a job id, an output
  // index and perhaps result addresses already known.
  auto pending = [&](const std::string& id, const std::string& job, int64_t index, GenerationStatus status,
                     std::optional<std::vector<std::string>> results = std::nullopt) {
    GenerationInput input;
    input.model = "m";
    input.backendJobId = job;
    input.outputIndex = index;
    input.resultURLs = results;
    auto a = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile("/nowhere/" + QString::fromStdString(id) + ".mp4"),
                                          ClipType::video, id, 5, std::nullopt, input);
    a->setGenerationStatus(status);
    session_.importMediaAsset(a, false);
    return a;
  };
  // Two outputs of one job, added in reverse order; the job must appear only once among the
  // resumed ids.
  auto j1 = pending("J1", "J", 1, GenerationStatus::generating());
  auto j0 = pending("J0", "J", 0, GenerationStatus::generating());
  auto k = pending("K", "K", 0, GenerationStatus::failed("x"),
                   std::vector<std::string>{stub.url("/files/result.mp4").toStdString()});
  // L has failed and has no results to fetch, and E has no job id, so neither is taken up. K has
  // failed too, but its result address is known.
  pending("L", "L", 0, GenerationStatus::failed("x"));
  pending("E", "", 0, GenerationStatus::generating());
  jobs_->resumePendingGenerations(session_);
  // The second call comes before the event loop has run, while the ids are still held, and adds
  // nothing to the set.
  jobs_->resumePendingGenerations(session_);
  EXPECT_EQ(jobs_->resumedBackendJobIds(), (std::set<std::string>{"J", "K"}));
  // Gives the steps queued by the two calls time to run and release the ids.
  QTest::qWait(50);
  EXPECT_TRUE(jobs_->resumedBackendJobIds().empty());
  EXPECT_EQ(j0->generationStatus(), GenerationStatus::generating());
  EXPECT_EQ(j1->generationStatus(), GenerationStatus::generating());
  EXPECT_EQ(k->generationStatus(), GenerationStatus::failed("x"));
  // Even K, whose result address the stub could answer, gets no pending download.
  EXPECT_FALSE(k->pendingDownloadURL());
  EXPECT_TRUE(stub.requests().empty()) << "nothing is fetched";
}

TEST_F(GenerationJobsTest, TheMenuOffersNothingSignedOutAndNoModelsWhenEmpty) {
  auto film = std::make_shared<MediaAsset>("F", QUrl::fromLocalFile("/f.mp4"), ClipType::video, "F", 4);
  film->setSourceHeight(1080);
  auto lottie = std::make_shared<MediaAsset>("L", QUrl::fromLocalFile("/l.json"), ClipType::lottie, "L", 4);
  QMenu menu;
  // Nothing is added for this type, so the menu is still empty when the film's section is added to
  // it.
  EXPECT_FALSE(AIEditMenu::addSection(menu, lottie, session_));
  ASSERT_TRUE(AIEditMenu::addSection(menu, film, session_));
  // Signed out, the section is one disabled entry.
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions().front()->text(), "AI-правка");
  EXPECT_FALSE(menu.actions().front()->isEnabled());

  // The session holds this same account object, so the next menu sees the change. A new menu is
  // used because the first keeps its disabled entry.
  account_->signedIn = true;
  QMenu signedIn;
  ASSERT_TRUE(AIEditMenu::addSection(signedIn, film, session_));
  QMenu* ai = signedIn.actions().front()->menu();
  ASSERT_NE(ai, nullptr);
  QStringList titles;
  for (QAction* a : ai->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Upscale", "Edit…"})) << "no audio model, no rerun with the empty catalogue";
  EXPECT_TRUE(ai->actions().front()->menu()->actions().isEmpty()) << "no upscale model";
  // Position 1 is "Edit…", as the list of titles above has just confirmed.
  ai->actions()[1]->trigger();
  EXPECT_FALSE(session_.showGenerationPanel()) << "no seed can be built";
}

}  // namespace
}  // namespace tremvalo
