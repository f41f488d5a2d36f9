/*
 * Drives a document through its life on disk: opening a package, handing its contents to the
 * editing session, restoring the media library, saving, moving and closing. A typical test writes
 * a package into a temporary folder, opens it, calls makeWindowControllers to fill the session,
 * then turns the event loop until the background check of the media reports back. Recording
 * neighbours log the calls they receive, and resumePendingGenerations in that log marks the end of
 * the check. A registry and a record of external media, shared by the projects of one test, bear
 * on whether a file outside the package may be opened.
 */
#include "session/document/VideoProject.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include "DocumentTestSupport.h"
#include "core/platform/base/Uuid.h"
#include "core/platform/json/JsonReader.h"
#include "core/platform/undo/UndoManager.h"
#include "engine/generation/GenerationLogFile.h"
#include "core/platform/base/OpenBeneath.h"
#include "engine/project/ExternalMediaRecord.h"
#include "engine/project/ProjectRegistry.h"
#include "core/platform/async/MediaReads.h"
#include "support/HeldOpens.h"
#include "support/LoopTurns.h"

#include <QThreadPool>
#include <QTimer>

namespace tremvalo {
namespace {

using namespace document_test;

// Runs a task to its end on a nested event loop (for results that have no
// default value, which QCoro::waitFor needs).
template <class T>
T finish(QCoro::Task<T> task) {
  std::optional<T> out;
  // The optional gives the result a place before it exists, so T needs no default constructor. The
  // lambda is held in run because a coroutine lambda reaches its captures through the closure
  // object; a temporary closure would be gone while the coroutine still used out and task.
  auto run = [&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); };
  QCoro::waitFor(run());
  return std::move(*out);
}

// Holds what the projects of a test share. The environment gives them raw pointers to registry and
// record and lambdas over this, so a project must be destroyed before the fixture; as locals of a
// test body they are. dir comes first because registry and record build their paths from it.
class VideoProjectTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<RecordingNeighbours> neighbours = std::make_shared<RecordingNeighbours>();
  ProjectRegistry registry{(dir / "project-registry.json").string()};
  // Made before any package is listed: no first grant of known projects.
  ExternalMediaRecord record = [this] {
    writeFile(dir / "external-media.json", R"({"version":1,"projects":{}})");
    return ExternalMediaRecord((dir / "external-media.json").string(), (dir / "project-registry.json").string());
  }();
  bool active = false;
  int homeShown = 0;

  VideoProjectEnvironment environment() {
    VideoProjectEnvironment e;
    e.neighbours = [n = neighbours] { return n; };
    // A call builds new services with a visual cache of their own, yet the caches write to the
    // same call log and the record is the fixture's, so what one project records the next one
    // sees.
    e.sessionServices = [n = neighbours, r = &record] {
      SessionServices services;
      services.mediaVisualCache = std::make_unique<RecordingVisualCache>(n);
      services.externalMedia = r;
      return services;
    };
    e.metadataSource = std::make_shared<SilentMetadataSource>();
    e.registry = &registry;
    e.isActiveProject = [this](const VideoProject&) { return active; };
    e.showHome = [this] { ++homeShown; };
    return e;
  }

  // The package is listed as the user's, with every external file its
  // media.json names recorded as their own saves would have.
  std::optional<std::string> vouchFor(const fs::path& package) {
    // Registration waits for the registry's own load to finish, so the new entry joins a complete
    // list.
    EXPECT_TRUE(waitUntil([&] { return !registry.isLoading(); }));
    registry.registerProject(fileurl::fromPath(package.string()));
    const std::optional<std::string> id = registry.id(fileurl::fromPath(package.string()));
    EXPECT_TRUE(id);
    std::vector<std::string> paths;
    auto read = VideoProject::readProjectPackage(urlOf(package));
    if (read && read->manifest)
      for (const MediaManifestEntry& e : read->manifest->entries)
        if (!e.source.isProject()) paths.push_back(e.source.path);
    if (id) EXPECT_TRUE(record.add(*id, paths));
    // The package must be complete before this call: the grant covers the paths in media.json and
    // the digest of that list as read here. A test that rewrites media.json afterwards has a list
    // this call did not record.
    if (id && read) EXPECT_TRUE(record.addList(*id, read->manifestDigest));
    return id;
  }

  // Opens a package of the user's own (vouchFor), or with `ownPackage`
  // false one that came from elsewhere.
  std::unique_ptr<VideoProject> open(const fs::path& package, bool ownPackage = true) {
    if (ownPackage) vouchFor(package);
    auto project = std::make_unique<VideoProject>(environment());
    // One hour keeps the timed autosave out of tests that count saves or compare files.
    project->setAutosaveDelay(std::chrono::hours(1));
    project->setFileURL(urlOf(package));
    // Reading stops short of the session: the loaded contents wait in the project until
    // makeWindowControllers hands them over, which leaves a test room to start a stderr capture or
    // hold a file first.
    EXPECT_TRUE(project->read(urlOf(package), VideoProject::kFileType));
    return project;
  }

  // Saves in place, waits for the answer and hands back the error with
  // what the save wrote on standard error.
  static std::optional<DocumentError> failedSave(VideoProject& project, std::string& log) {
    std::optional<DocumentError> error;
    bool done = false;
    // GoogleTest allows one stderr capture at a time, so the caller must not have one running.
    testing::internal::CaptureStderr();
    project.saveDocument([&](const std::optional<DocumentError>& e) {
      error = e;
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    log = testing::internal::GetCapturedStderr();
    return error;
  }

  // Saves in place and waits for the write to finish.
  static void saveNow(VideoProject& project) {
    bool done = false;
    project.saveDocument([&](const std::optional<DocumentError>& e) {
      // The streamed text is evaluated only when the check fails, and then e holds an error, so
      // nothing is dereferenced on a successful save.
      EXPECT_EQ(e, std::nullopt) << e->description;
      done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }
};

TEST_F(VideoProjectTest, DisplayNameIsThePackageName) {
  // Only the last extension is cut, so My.Film.tremvalo gives My.Film, and the slash at the end of
  // a folder's path does not leave the name empty.
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
      {std::nullopt, "Untitled Project"},
      {"/p/My Film.tremvalo", "My Film"},
      {"/p/My.Film.tremvalo/", "My.Film"},
  };
  for (const auto& [path, name] : rows) {
    VideoProject project(environment());
    if (path) project.setFileURL(QUrl::fromLocalFile(QString::fromStdString(*path)));
    EXPECT_EQ(project.displayName().toStdString(), name);
  }
}

TEST_F(VideoProjectTest, OpeningHandsThePackageToTheSession) {
  const fs::path package = dir / "Open.tremvalo";
  ProjectFile file = projectWith({trackOf(ClipType::video, {clipOf("A", ClipType::video, 0, 30)})}, "Cut");
  writePackage(package, file);
  const GenerationLog log{1, {{"E", "m", 3, std::nullopt}}};
  writeFile(package / "generation-log.json", *encodeGenerationLog(log));

  testing::internal::CaptureStderr();
  auto project = open(package);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[project] NOTICE: read ok timelines=1\n");
  ASSERT_TRUE(project->loadedProjectFile());
  EXPECT_EQ(project->fileType(), VideoProject::kFileType);

  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  EXPECT_EQ(session.timelines(), file.timelines);
  EXPECT_EQ(session.undoManager(), project->undoManager());
  EXPECT_EQ(session.projectURL(), urlOf(package));
  EXPECT_EQ(session.generationLog(), log);
  EXPECT_EQ(neighbours->chatsLoadedFrom, std::optional<QUrl>(urlOf(package)));
  EXPECT_FALSE(project->loadedProjectFile()) << "consumed";
  EXPECT_FALSE(project->loadedGenerationLog());
  // The package has no media.json, so no restore runs and resumePendingGenerations is absent; it
  // has a generation log, so seedGenerationLog is absent too. Speaker identification depends on
  // the session's own setting and is expected when that is on.
  std::vector<std::string> expected;
  if (session.markSpeakers()) expected.push_back("identifySpeakers");
  expected.push_back("projectOpened");
  EXPECT_EQ(neighbours->calls, expected) << "no restore scan without a manifest; the stored log is used";
}

TEST_F(VideoProjectTest, LoadReadsThePackageAndMakesADocumentWithoutAWindow) {
  const fs::path package = dir / "Loaded.tremvalo";
  const ProjectFile file = projectWith({}, "Loaded");
  writePackage(package, file);
  auto loaded = finish(VideoProject::load(urlOf(package)));
  ASSERT_TRUE(loaded) << loaded.error().description;
  EXPECT_EQ((*loaded)->fileURL(), std::optional<QUrl>(urlOf(package)));
  EXPECT_EQ((*loaded)->fileType(), VideoProject::kFileType);
  EXPECT_EQ((*loaded)->loadedProjectFile(), file);
  EXPECT_FALSE((*loaded)->isDocumentEdited());

  testing::internal::CaptureStderr();
  auto missing = finish(VideoProject::load(urlOf(dir / "Nothing.tremvalo")));
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, DocumentError::kFileReadCorruptFileCode);
}

// An import's copy cut short by a quit leaves its hidden temporary in
// media/; the next open removes it and nothing else.
TEST_F(VideoProjectTest, OpeningRemovesWhatACutShortImportLeftInTheMediaFolder) {
  const fs::path package = dir / "Cut.tremvalo";
  writePackage(package, projectWith({}, "Cut"));
  fs::create_directories(package / "media");
  // Three names: the first has the hidden form with six characters after .tmp-, the second is an
  // ordinary file, the third has the hidden form but three characters. The first alone goes, which
  // keeps a file that merely resembles a leftover from being swept up.
  for (const char* name : {".walk.mp4.tmp-Ab3dE9", "walk.mp4", ".walk.mp4.tmp-Ab3"})
    std::ofstream(package / "media" / name) << "bytes";
  testing::internal::CaptureStderr();
  auto loaded = finish(VideoProject::load(urlOf(package)));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded) << loaded.error().description;
  EXPECT_FALSE(fs::exists(package / "media" / ".walk.mp4.tmp-Ab3dE9"));
  EXPECT_TRUE(fs::exists(package / "media" / "walk.mp4"));
  EXPECT_TRUE(fs::exists(package / "media" / ".walk.mp4.tmp-Ab3"));
  EXPECT_NE(log.find("import leftovers removed count=1"), std::string::npos) << log;
}

TEST_F(VideoProjectTest, NewProjectSeedsItsGenerationLog) {
  VideoProject project(environment());
  project.makeWindowControllers();
  EXPECT_EQ(neighbours->calls.back(), "projectOpened");
  // With no package there is no stored log, so one is seeded, and before projectOpened, which is
  // the last call.
  EXPECT_NE(std::find(neighbours->calls.begin(), neighbours->calls.end(), "seedGenerationLog"),
            neighbours->calls.end());
  EXPECT_TRUE(project.editorViewModel().mediaAssets().empty());
}

// The names of the files opened in the watched folder since the last call.
std::vector<std::string> drainOpened(int watch) {
  char buffer[4096];
  std::vector<std::string> opened;
  // The watch must be non-blocking: once the queue is empty, read then returns -1 and the loop
  // ends, where a blocking descriptor would wait for another event.
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      // Events are packed back to back and vary in length: a fixed head, then len bytes of name
      // with its padding. The step must add both, or the next head is read from the middle of a
      // name. A len of 0 is an event on the watched folder itself and carries no name.
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0) opened.push_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  return opened;
}

bool called(const RecordingNeighbours& n, const std::string& call) {
  return std::find(n.calls.begin(), n.calls.end(), call) != n.calls.end();
}

TEST_F(VideoProjectTest, RestoreMakesAssetsAndCountsMissingFiles) {
  const fs::path package = dir / "Restore.tremvalo";
  const fs::path files = dir / "files";
  MediaManifest manifest;
  // The file is named after the entry's id and written when present is true; the entry is added
  // either way, which is how G comes to have a path with nothing behind it.
  auto external = [&](const std::string& id, ClipType type, bool present) {
    if (present) writeFile(files / id, "data");
    manifest.entries.push_back(entryOf(id, type, MediaSource::external((files / id).string())));
  };
  external("V", ClipType::video, true);
  external("A", ClipType::audio, true);
  external("I", ClipType::image, true);
  external("T", ClipType::text, true);
  external("L", ClipType::lottie, true);
  external("S", ClipType::sequence, true);
  writeFile(package / "media/inside.mp4", "data");
  manifest.entries.push_back(entryOf("P", ClipType::video, MediaSource::project("media/inside.mp4")));
  writeFile(dir / "escape.mp4", "outside the package");
  // X1 and X2 both claim to lie in the package, one climbing out with .., the other giving an
  // absolute path. The files exist, so the refusal rests on the path and not on absence.
  manifest.entries.push_back(entryOf("X1", ClipType::video, MediaSource::project("../escape.mp4")));
  manifest.entries.push_back(entryOf("X2", ClipType::video, MediaSource::project((files / "V").string())));
  external("G", ClipType::video, false);
  writePackage(package, projectWith({}), manifest);

  auto project = open(package);
  EditorViewModel& session = project->editorViewModel();
  testing::internal::CaptureStderr();
  project->makeWindowControllers();
  // Of ten entries X1 and X2 have no usable location, which leaves V, A, I, T, L, S, P and G. G
  // counts since its path is well formed; that its file is absent comes out later, in the
  // background check, and then the missing set grows from two to three.
  EXPECT_EQ(session.mediaAssets().size(), 8u) << "every locatable entry becomes an asset at once";
  EXPECT_EQ(session.missingMediaRefs(), (std::set<std::string>{"X1", "X2"}));
  ASSERT_TRUE(waitUntil([&] { return session.missingMediaRefs().size() == 3; }));
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(session.missingMediaRefs(), (std::set<std::string>{"G", "X1", "X2"}));
  for (const char* line : {"[project] WARN: restore: could not resolve URL for entry id=X1 name=X1\n",
                           "[project] WARN: restore: could not resolve URL for entry id=X2 name=X2\n",
                           "[project] NOTICE: restore ok restored=7 missing=3\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
  EXPECT_NE(
      err.find("[project] WARN: restore: media file missing id=G name=G path=" + (files / "G").string() + "\n"),
      std::string::npos);
  std::vector<std::string> scan(neighbours->calls.begin(), neighbours->calls.end());
  // Takes out calls that belong to opening in general. What remains follows the library's order: a
  // movie asks for waveform and frames, audio for a waveform, an image for its thumbnail. T, L and
  // S ask for nothing, and neither do the missing ones.
  scan.erase(std::remove_if(scan.begin(), scan.end(),
                            [](const std::string& c) {
                              return c == "projectOpened" || c.rfind("identify", 0) == 0 ||
                                     c == "seedGenerationLog";
                            }),
             scan.end());
  EXPECT_EQ(scan, (std::vector<std::string>{"waveform:V", "videoThumbnails:V", "waveform:A", "imageThumbnail:I",
                                            "waveform:P", "videoThumbnails:P", "resumePendingGenerations"}));
}

// A shared package's library of 20,000 entries, none of them there: half
// outside the package (withheld), half inside it. Every entry becomes an
// asset in one pass, the library is set once rather than once an entry,
// and each is counted missing.
TEST_F(VideoProjectTest, ALargeLibraryIsRestoredInOnePass) {
  const fs::path package = dir / "Large.tremvalo";
  MediaManifest manifest;
  // Odd numbers lie inside the package and even ones outside, 10,000 of each, so both ways of
  // placing an entry run at full size.
  for (int i = 0; i < 20000; ++i) {
    const std::string id = "E" + std::to_string(i);
    manifest.entries.push_back(entryOf(id, ClipType::video,
                                       i % 2 ? MediaSource::project("media/gone-" + std::to_string(i) + ".mp4")
                                             : MediaSource::external("/nonexistent/shared/" + id + ".mp4")));
  }
  writePackage(package, projectWith({}), manifest);
  // Opened without vouchFor, so the record has nothing for it and the outside half is withheld.
  auto project = open(package, false);
  EditorViewModel& session = project->editorViewModel();
  int set = 0;
  // Connected before the window is made, since the assets are set during that call. Counting the
  // signal guards the cost: setting the library once an entry would repeat the work 20,000 times.
  QObject::connect(&session, &EditorViewModel::mediaAssetsChanged, [&] { ++set; });
  testing::internal::CaptureStderr();
  project->makeWindowControllers();
  EXPECT_EQ(session.mediaAssets().size(), 20000u);
  EXPECT_EQ(set, 1);
  EXPECT_EQ(session.outsideMediaRefs().size(), 10000u);
  ASSERT_TRUE(waitUntil([&] { return called(*neighbours, "resumePendingGenerations"); }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[project] NOTICE: restore ok restored=0 missing=20000\n"), std::string::npos);
  EXPECT_EQ(session.missingMediaRefs().size(), 20000u);
  EXPECT_EQ(session.mediaAssets()[19999]->id(), "E19999") << "in the library's order";
}

// A package whose media/ holds a file on a mount that stopped answering:
// its stat is held in the kernel. The open shows the window at once, the
// loop turns, the other files settle, and at the bound the held one is
// shown as not answering, its interrupted import neither failed nor
// dropped. A later check of the library asks it again, with the same
// bound. No shared worker is held, and only the reads' own pool waits.
TEST_F(VideoProjectTest, AMediaFileThatNeverAnswersIsShownSoAndTheRestSettles) {
  const fs::path package = dir / "Hung.tremvalo";
  // Both files exist and hold the same bytes, so what tells them apart is the hold placed on the
  // name stalled.mp4.
  writeFile(package / "media/fine.mp4", "data");
  writeFile(package / "media/stalled.mp4", "data");
  MediaManifest manifest;
  manifest.entries.push_back(entryOf("F", ClipType::video, MediaSource::project("media/fine.mp4")));
  MediaManifestEntry held = entryOf("H", ClipType::video, MediaSource::project("media/stalled.mp4"));
  // An unfinished import is the delicate case: an absent file would mark it as interrupted, as
  // RestoreSettlesImportsAndGenerations shows, while a file that gives no answer must leave its
  // status and input as they are.
  held.importInput = MediaImportInput{std::nullopt, "/somewhere/original.mp4", std::nullopt};
  manifest.entries.push_back(held);
  writePackage(package, projectWith({}), manifest);
  auto project = open(package);
  EditorViewModel& session = project->editorViewModel();
  // Installed after the package has been read and before the restore starts, so the hold falls on
  // the check of the library.
  if (const std::string why = testsupport::held_opens::install("stalled.mp4"); !why.empty()) GTEST_SKIP() << why;

  testsupport::LoopTurns turns;
  testing::internal::CaptureStderr();
  project->makeWindowControllers();
  EXPECT_EQ(session.mediaAssets().size(), 2u) << "the library is shown at once";
  ASSERT_TRUE(waitUntil([&] { return called(*neighbours, "resumePendingGenerations"); }, 25000));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(turns.count(), 100) << "the loop turned while the file was held";
  EXPECT_TRUE(called(*neighbours, "videoThumbnails:F")) << "the file that answered settled";
  EXPECT_EQ(session.unansweredMediaRefs(), std::set<std::string>{"H"});
  EXPECT_EQ(session.missingMediaRefs(), std::set<std::string>{"H"});
  EXPECT_NE(err.find("[project] WARN: restore: media file did not answer id=H name=H path=" +
                     (package / "media/stalled.mp4").string() + "\n"),
            std::string::npos)
      << err;
  const MediaAssetRef& asset = session.mediaAssetsById().at("H");
  EXPECT_EQ(asset->generationStatus(), GenerationStatus::none()) << "not marked as an interrupted import";
  EXPECT_TRUE(asset->importInput().has_value());
  // The two pools are checked while the hold lasts: the global one is idle within 100 ms, while
  // the media reads cannot settle because one of them is still waiting.
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(100)) << "no shared worker is held";
  EXPECT_FALSE(async::media_reads::settle(std::chrono::milliseconds(100))) << "the read still holds its own";

  // The next check of the library gives the held file its bound again,
  // while the file beside it is read.
  session.setUnansweredMediaRefs({});
  session.refreshMissingMediaCache();
  // The set was emptied first, so finding H in it again comes from the new check and not from the
  // one at opening.
  ASSERT_TRUE(waitUntil([&] { return !session.unansweredMediaRefs().empty(); }, 25000));
  EXPECT_EQ(session.unansweredMediaRefs(), std::set<std::string>{"H"});
  EXPECT_EQ(session.missingMediaRefs(), std::set<std::string>{"H"});

  // The held read has to be let go and waited for, or it would outlast the package folder and
  // reach into the next test.
  testsupport::held_opens::release();
  EXPECT_TRUE(async::media_reads::settle(std::chrono::seconds(10)));
}

TEST_F(VideoProjectTest, NothingOutsideThePackageIsOpenedThroughIt) {
  const fs::path package = dir / "Inside.tremvalo", outside = dir / "outside";
  fs::create_directories(package / "media");
  ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i testsrc=size=64x36:rate=25 -t 1 -pix_fmt yuv420p '" +
                  (package / "media/real.mp4").string() + "'"));
  fs::create_directories(outside);
  fs::copy_file(package / "media/real.mp4", outside / "clip.mp4");
  fs::create_symlink(outside / "clip.mp4", package / "media/file-link.mp4");
  fs::create_symlink(outside, package / "media/folder-link");
  // A link's target is read from the folder the link is in: ../.. from media is the test's folder,
  // so media/up/outside/clip.mp4 reaches outside/clip.mp4 with no .. in the entry's own path.
  fs::create_symlink("../..", package / "media/up");
  fs::create_symlink("real.mp4", package / "media/alias.mp4");
  fs::create_directories(dir / "a-folder");
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a check
  // that opened it in that way would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  writeFile(package / "media/empty.mp4", "");
  const std::string whole = *readFile(package / "media/real.mp4");
  writeFile(package / "media/cut.mp4", whole.substr(0, whole.size() / 2));  // index at the end: gone

  // A file is missing when its path leads to no regular file the project may use, and unreadable
  // when it is a regular file that cannot be probed. Both count as offline.
  enum class Verdict { usable, missing, unreadable };
  struct Row {
    const char* id;
    MediaSource source;
    Verdict verdict;
  };
  // Seven rows are missing, two unreadable and two usable. The wait below has the 7 and the 2 as
  // plain numbers, so a new row must change them too.
  const std::vector<Row> rows = {
      {"fileLink", MediaSource::project("media/file-link.mp4"), Verdict::missing},
      {"folderLink", MediaSource::project("media/folder-link/clip.mp4"), Verdict::missing},
      {"upThroughALink", MediaSource::project("media/up/outside/clip.mp4"), Verdict::missing},
      {"relativeAbsolutePath", MediaSource::external("outside/clip.mp4"), Verdict::missing},
      {"device", MediaSource::external("/dev/zero"), Verdict::missing},
      {"fifo", MediaSource::external((dir / "fifo").string()), Verdict::missing},
      {"folder", MediaSource::external((dir / "a-folder").string()), Verdict::missing},
      {"inside", MediaSource::project("media/real.mp4"), Verdict::usable},
      {"linkInside", MediaSource::project("media/alias.mp4"), Verdict::usable},
      {"empty", MediaSource::project("media/empty.mp4"), Verdict::unreadable},
      {"truncated", MediaSource::project("media/cut.mp4"), Verdict::unreadable},
  };
  MediaManifest manifest;
  std::vector<Clip> clips;
  for (const Row& row : rows) {
    manifest.entries.push_back(entryOf(row.id, ClipType::video, row.source));
    // Clips lie end to end, 25 frames apiece. The row named inside is the eighth and starts at 7
    // times 25, frame 175, so seven missing files stand before it on the timeline the thumbnail is
    // taken from.
    clips.push_back(clipOf(row.id, ClipType::video, static_cast<int64_t>(clips.size()) * 25, 25));
  }
  writePackage(package, projectWith({trackOf(ClipType::video, clips)}), manifest);
  // Set up after clip.mp4 was copied in, so the copy's own opens are not counted. It watches the
  // outside folder and not /dev or the FIFO; those rows rest on their verdicts.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN), 0);

  VideoProjectEnvironment real = environment();
  real.metadataSource = nullptr;  // FFmpeg probing, as the program does
  // The package is vouched for, so the external rows fail for what they are, not for lack of the
  // user's word.
  vouchFor(package);
  VideoProject project(real);
  project.setFileURL(urlOf(package));
  ASSERT_TRUE(project.read(urlOf(package), VideoProject::kFileType));
  EditorViewModel& session = project.editorViewModel();
  testing::internal::CaptureStderr();
  project.makeWindowControllers();
  (void)project.captureThumbnail();
  // Waits for the whole outcome, thumbnail included, since a late search could still open
  // something after the watch had been read.
  ASSERT_TRUE(waitUntil([&] {
    return session.missingMediaRefs().size() == 7 && session.unprocessableMediaRefs().size() == 2 &&
           !project.thumbnailInFlight();
  }));
  const std::string err = testing::internal::GetCapturedStderr();
  std::set<std::string> missing, unreadable;
  for (const Row& row : rows) {
    if (row.verdict == Verdict::missing) missing.insert(row.id);
    if (row.verdict == Verdict::unreadable) unreadable.insert(row.id);
    EXPECT_EQ(session.isMediaOffline(row.id), row.verdict != Verdict::usable) << row.id;
  }
  EXPECT_EQ(session.missingMediaRefs(), missing) << err;
  EXPECT_EQ(session.unprocessableMediaRefs(), unreadable) << err;
  // A link out of the package is told on the worker's check, not at open.
  for (const char* line : {"restore: media file missing id=fileLink",
                           "restore: could not resolve URL for entry id=relativeAbsolutePath",
                           "restore: media file missing id=fifo", "restore: media file missing id=device",
                           "restore: media file unreadable id=empty", "restore: media file unreadable id=truncated"})
    EXPECT_NE(err.find(line), std::string::npos) << line;
  EXPECT_TRUE(project.cachedThumbnail()) << "made from the package's own movie";

  const std::vector<std::string> opened = drainOpened(watch);
  ::close(watch);
  EXPECT_TRUE(opened.empty()) << "opened outside the package: " << opened.front();
}

// A package from elsewhere names a picture of the user's outside itself,
// on its timeline too. The library shows it as outside the package, among
// the missing media, and nothing opens it (its folder is watched): not the
// restore, the resolver, a reader taking the item's path, nor a save,
// which keeps the entry as the package had it. The user's word records it
// for this project and opens it as an import; the package reopened then
// needs no word again.
TEST_F(VideoProjectTest, MediaAPackageNamesOutsideItIsReadOnlyOnTheUsersWord) {
  const fs::path package = dir / "Shared.tremvalo", home = dir / "home";
  fs::create_directories(package / "media");
  fs::create_directories(home);
  const std::string face = (home / "face.png").string();
  ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i color=blue:size=32x18 -frames:v 1 '" + face + "'"));
  ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i color=red:size=32x18 -frames:v 1 '" + (package / "media/own.png").string() + "'"));
  MediaManifest manifest;
  manifest.entries.push_back(entryOf("F", ClipType::image, MediaSource::external(face)));
  manifest.entries.push_back(entryOf("P", ClipType::image, MediaSource::project("media/own.png")));
  writePackage(package, projectWith({trackOf(ClipType::image, {clipOf("F", ClipType::image, 0, 30)})}), manifest);
  // Opened here for the first time: listed, with nothing recorded.
  ASSERT_TRUE(waitUntil([&] { return !registry.isLoading(); }));
  registry.registerProject(fileurl::fromPath(package.string()));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Reads are watched as well as opens, so reading through a descriptor opened earlier would show
  // too.
  ASSERT_GE(::inotify_add_watch(watch, home.c_str(), IN_OPEN | IN_ACCESS), 0);

  VideoProjectEnvironment real = environment();
  real.metadataSource = nullptr;  // FFmpeg probing, as the program does
  {
    // The block ends the first project before the package is opened again below, so the second one
    // starts from the package and the record, with nothing left of the first session.
    VideoProject project(real);
    project.setAutosaveDelay(std::chrono::hours(1));
    project.setFileURL(urlOf(package));
    ASSERT_TRUE(project.read(urlOf(package), VideoProject::kFileType));
    EditorViewModel& session = project.editorViewModel();
    testing::internal::CaptureStderr();
    project.makeWindowControllers();
    ASSERT_TRUE(waitUntil([&] { return called(*neighbours, "resumePendingGenerations"); }));
    // A second check and 200 ms of turning give a late opener time to show itself. The assertions
    // that follow are about things that must not happen, so there is no event to wait for.
    session.refreshMissingMediaCache();
    QTest::qWait(200);
    EXPECT_EQ(session.outsideMediaRefs(), std::set<std::string>{"F"});
    EXPECT_EQ(session.missingMediaRefs(), std::set<std::string>{"F"});
    ASSERT_TRUE(session.mediaAssetsById().contains("F")) << "shown in the library";
    EXPECT_EQ(session.outsideMediaPath("F"), face);
    EXPECT_FALSE(session.mediaResolver()->filePath("F"));
    EXPECT_FALSE(session.mediaResolver()->expectedURL("F"));
    // Takes the path from the asset's URL, as a reader that did not ask the resolver would. The
    // open is refused with EACCES, so the URL does not stand in for the missing grant.
    auto opened = files::openNamed(session.mediaAssetsById().at("F")->url().toLocalFile().toStdString());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, EACCES);
    EXPECT_TRUE(called(*neighbours, "imageThumbnail:P"));
    EXPECT_FALSE(called(*neighbours, "imageThumbnail:F"));
    saveNow(project);
    auto stored = VideoProject::readProjectPackage(urlOf(package));
    ASSERT_TRUE(stored && stored->manifest);
    EXPECT_EQ(stored->manifest->entries[0].source, MediaSource::external(face)) << "kept as the package had it";
    ASSERT_TRUE(session.projectId());
    EXPECT_FALSE(record.contains(*session.projectId(), face)) << "a save of the package vouches for nothing";
    // This also empties the queue, so the events found after acceptOutsideMedia come from that
    // step.
    EXPECT_EQ(drainOpened(watch), std::vector<std::string>{});

    // Accepting records the path, lifts the withholding and starts the work an import gets. The
    // thumbnail call and the entry's leaving the missing set may come on later turns, hence the
    // two waits.
    session.acceptOutsideMedia("F");
    ASSERT_TRUE(waitUntil([&] { return called(*neighbours, "imageThumbnail:F"); }));
    ASSERT_TRUE(waitUntil([&] { return !session.missingMediaRefs().contains("F"); }));
    EXPECT_TRUE(session.outsideMediaRefs().empty());
    EXPECT_TRUE(record.contains(*session.projectId(), face));
    EXPECT_EQ(session.mediaResolver()->filePath("F"), face);
    EXPECT_FALSE(drainOpened(watch).empty()) << "read once the user said so";
    testing::internal::GetCapturedStderr();
  }
  // Nobody vouches for the package here. The outside set is empty as soon as the window is made,
  // so the grant came from the record.
  VideoProject again(real);
  again.setFileURL(urlOf(package));
  ASSERT_TRUE(again.read(urlOf(package), VideoProject::kFileType));
  again.makeWindowControllers();
  EXPECT_TRUE(again.editorViewModel().outsideMediaRefs().empty());
  ::close(watch);
}

// A project of the user's takes in a file from elsewhere by an import
// (undone and done again), is saved and reopened: the file is the user's
// and opens as before, though the record held nothing for it first.
TEST_F(VideoProjectTest, ExternalMediaTheUserImportedReopensAsBefore) {
  const fs::path package = dir / "Mine.tremvalo", card = dir / "card";
  fs::create_directories(card);
  const std::string take = (card / "take.png").string();
  ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i color=green:size=32x18 -frames:v 1 '" + take + "'"));
  writePackage(package, projectWith({}), MediaManifest{});
  VideoProjectEnvironment real = environment();
  real.metadataSource = nullptr;
  {
    auto project = open(package);
    project->makeWindowControllers();
    EditorViewModel& session = project->editorViewModel();
    QCoro::waitFor(session.importFinderItems({urlOf(take)}, std::nullopt));
    ASSERT_EQ(session.mediaAssets().size(), 1u);
    // Undo and redo put the asset back without the test importing again, so the save must still
    // know the file for the user's own.
    ASSERT_TRUE(project->undoManager()->undo());
    EXPECT_TRUE(session.mediaAssets().empty());
    ASSERT_TRUE(project->undoManager()->redo());
    ASSERT_EQ(session.mediaAssets().size(), 1u);
    EXPECT_TRUE(session.outsideMediaRefs().empty());
    saveNow(*project);
    // The grant comes with the user's import and save. vouchFor, called by open, read an empty
    // library, so it cannot have come from there.
    EXPECT_TRUE(record.contains(*session.projectId(), take));
  }
  VideoProject again(real);
  again.setFileURL(urlOf(package));
  ASSERT_TRUE(again.read(urlOf(package), VideoProject::kFileType));
  again.makeWindowControllers();
  EditorViewModel& session = again.editorViewModel();
  ASSERT_EQ(session.mediaAssets().size(), 1u);
  const std::string id = session.mediaAssets()[0]->id();
  EXPECT_TRUE(session.outsideMediaRefs().empty());
  ASSERT_TRUE(waitUntil([&] { return called(*neighbours, "imageThumbnail:" + id); }));
  EXPECT_FALSE(session.isMediaOffline(id));
  EXPECT_EQ(session.mediaResolver()->filePath(id), take);
}

// The registry knows a project by its location. A package from elsewhere
// standing where one of the user's stood (unpacked there after it was
// removed, or over it) names the file the user's project took in: it is
// withheld and never opened, and saving that package grants it nothing
// of the project's at the next open either.
TEST_F(VideoProjectTest, APackageStandingWhereTheUsersStoodGetsNoneOfItsMedia) {
  const fs::path package = dir / "Trip.tremvalo", card = dir / "card";
  fs::create_directories(card);
  const std::string take = (card / "take.png").string(), face = (card / "face.png").string();
  for (const std::string& still : {take, face})
    ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i color=green:size=32x18 -frames:v 1 '" + still + "'"));
  VideoProjectEnvironment real = environment();
  real.metadataSource = nullptr;
  // Opens without vouchFor: the grants are then what the user's earlier work left in the record,
  // which is the thing under test.
  const auto openAgain = [&] {
    auto project = std::make_unique<VideoProject>(real);
    project->setAutosaveDelay(std::chrono::hours(1));
    project->setFileURL(urlOf(package));
    EXPECT_TRUE(project->read(urlOf(package), VideoProject::kFileType));
    project->makeWindowControllers();
    return project;
  };
  MediaManifest hostile;
  hostile.entries.push_back(entryOf("T", ClipType::image, MediaSource::external(take)));
  hostile.entries.push_back(entryOf("F", ClipType::image, MediaSource::external(face)));
  // In the first row the old package is deleted before the other is written; in the second the new
  // one is written over it. The location, and so the registry's id, is the same in both.
  const struct {
    const char* how;
    bool removedFirst;
  } rows[] = {{"unpacked where it stood", true}, {"unpacked over it", false}};
  testing::internal::CaptureStderr();
  for (const auto& row : rows) {
    fs::remove_all(package);
    writePackage(package, projectWith({}), MediaManifest{});
    std::optional<std::string> id;
    {
      auto project = open(package);
      EditorViewModel& session = project->editorViewModel();
      project->makeWindowControllers();
      QCoro::waitFor(session.importFinderItems({urlOf(take)}, std::nullopt));
      saveNow(*project);
      id = session.projectId();
    }
    ASSERT_TRUE(id && record.contains(*id, take)) << row.how;
    {
      // The control: the same reopening with the user's own list withholds nothing, so the
      // refusals further down come from the changed contents and not from reopening.
      auto own = openAgain();
      EXPECT_TRUE(own->editorViewModel().outsideMediaRefs().empty()) << row.how << ": the user's own reopens";
    }
    if (row.removedFirst) fs::remove_all(package);
    writePackage(package, projectWith({}), hostile);

    // Made after the import and the reopening, which may read take.png; from here an open or a
    // read in card is a failure.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, card.c_str(), IN_OPEN | IN_ACCESS), 0);
    // The first round meets the other package, then saves it. The second opens what that save
    // wrote, so T and F must still be withheld although the list now comes from the user's own
    // save.
    for (int round = 0; round < 2; ++round) {
      auto project = openAgain();
      EditorViewModel& session = project->editorViewModel();
      QTest::qWait(100);
      // The id is unchanged, since it belongs to the location, so it cannot by itself carry the
      // old grant over.
      EXPECT_EQ(session.projectId(), id) << row.how << ": the location's id";
      EXPECT_EQ(session.outsideMediaRefs(), (std::set<std::string>{"T", "F"})) << row.how << " round " << round;
      EXPECT_FALSE(session.mediaResolver()->filePath("T")) << row.how;
      EXPECT_FALSE(record.contains(*id, take)) << row.how << ": the project's record is let go";
      saveNow(*project);  // the user's save of that package vouches for nothing it brought
    }
    EXPECT_EQ(drainOpened(watch), std::vector<std::string>{}) << row.how;
    ::close(watch);
  }
  testing::internal::GetCapturedStderr();
}

// How many descriptors the process holds open.
size_t openDescriptors() {
  // The iterator over /proc/self/fd holds a descriptor itself and is counted. It adds one to both
  // figures the test compares, so the difference is unaffected.
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A package of a few hundred media, each opened beneath it to be placed
// and probed with FFmpeg, holds no descriptor once it is closed: each file
// is opened once and closed when its reader is done.
TEST_F(VideoProjectTest, ManyMediaOpenedAndClosedLeaveNoDescriptorOpen) {
  constexpr int kMedia = 300;
  const fs::path package = dir / "Many.tremvalo";
  fs::create_directories(package / "media");
  ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i sine=duration=0.1 '" + (package / "media/0.wav").string() + "'"));
  // An empty file is the last entry and the single one that cannot be probed. Its arrival in the
  // unprocessable set gives the test an event to wait for, and it is the extra one in the 301
  // assets expected.
  writeFile(package / "media/empty.wav", "");
  MediaManifest manifest;
  for (int i = 0; i < kMedia; ++i) {
    const std::string name = "media/" + std::to_string(i) + ".wav";
    if (i > 0) fs::copy_file(package / "media/0.wav", package / name);
    manifest.entries.push_back(entryOf("M" + std::to_string(i), ClipType::audio, MediaSource::project(name)));
  }
  manifest.entries.push_back(entryOf("empty", ClipType::audio, MediaSource::project("media/empty.wav")));
  writePackage(package, projectWith({}), manifest);
  VideoProjectEnvironment real = environment();
  real.metadataSource = nullptr;  // FFmpeg probing, as the program does
  const auto openAndClose = [&] {
    VideoProject project(real);
    project.setFileURL(urlOf(package));
    ASSERT_TRUE(project.read(urlOf(package), VideoProject::kFileType));
    EditorViewModel& session = project.editorViewModel();
    project.makeWindowControllers();
    ASSERT_TRUE(waitUntil([&] { return session.unprocessableMediaRefs().size() == 1; }));
    EXPECT_EQ(session.mediaAssets().size(), size_t(kMedia) + 1);
    EXPECT_TRUE(session.missingMediaRefs().empty());
  };
  testing::internal::CaptureStderr();
  openAndClose();  // what the first project of a process sets up for good
  const size_t before = openDescriptors();
  openAndClose();
  // Polled, since worker threads may close their last files a little after the project is gone.
  // Fewer than before is accepted too. A leak of one descriptor per file would show as about 300
  // extra.
  EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before; }))
      << openDescriptors() << " descriptors open, " << before << " before";
  testing::internal::GetCapturedStderr();
}

TEST_F(VideoProjectTest, RestoreSettlesImportsAndGenerations) {
  const fs::path package = dir / "Pending.tremvalo";
  const fs::path files = dir / "files";
  GenerationInput withJob;
  withJob.model = "video-model";
  withJob.backendJobId = "job-1";
  GenerationInput withoutJob;
  withoutJob.model = "video-model";
  struct Row {
    const char* id;
    bool present;
    bool importing;
    std::optional<std::string> storedStatus;
    std::optional<GenerationInput> generation;
    GenerationStatus expectedStatus;
    bool expectImportKept;
  };
  // Two things are crossed: what the library says was under way and whether the file is there. An
  // import without its file has failed; with its file it is finished and its input dropped. A
  // stored failure is kept with its message. A job with an id is taken up again even without a
  // file, while rendering with no id has nothing to resume and is cleared.
  const std::vector<Row> rows = {
      {"importMissing", false, true, std::nullopt, std::nullopt, GenerationStatus::failed("Import interrupted"),
       true},
      {"importPresent", true, true, std::nullopt, std::nullopt, GenerationStatus::none(), false},
      {"importFailed", true, true, "failed: boom", std::nullopt, GenerationStatus::failed("boom"), true},
      {"jobMissing", false, false, "downloading", withJob, GenerationStatus::generating(), false},
      {"renderingNoJob", true, false, "rendering", withoutJob, GenerationStatus::none(), false},
  };
  MediaManifest manifest;
  for (const Row& row : rows) {
    if (row.present) writeFile(files / row.id, "data");
    MediaManifestEntry e = entryOf(row.id, ClipType::video, MediaSource::external((files / row.id).string()));
    if (row.importing) e.importInput = MediaImportInput{std::nullopt, "/somewhere/original.mp4", std::nullopt};
    e.generationStatus = row.storedStatus;
    e.generationInput = row.generation;
    manifest.entries.push_back(std::move(e));
  }
  writePackage(package, projectWith({}), manifest);

  auto project = open(package);
  EditorViewModel& session = project->editorViewModel();
  testing::internal::CaptureStderr();
  project->makeWindowControllers();
  ASSERT_TRUE(waitUntil([&] {
    return std::find(neighbours->calls.begin(), neighbours->calls.end(), "resumePendingGenerations") !=
           neighbours->calls.end();
  }));
  const std::string err = testing::internal::GetCapturedStderr();
  // importPresent and renderingNoJob are the two restored. importFailed has its file but is left
  // alone, and the absent files of importMissing and jobMissing are explained by their status, so
  // they do not count as missing.
  EXPECT_NE(err.find("restore ok restored=2 missing=0"), std::string::npos) << err;
  EXPECT_TRUE(session.missingMediaRefs().empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const MediaAssetRef& asset = session.mediaAssetsById().at(row.id);
    EXPECT_EQ(asset->generationStatus(), row.expectedStatus);
    EXPECT_EQ(asset->importInput().has_value(), row.expectImportKept);
    // The asset and its manifest entry hold the status separately; the entry is what a save
    // writes, so it has to follow.
    const auto& entries = session.mediaManifest().entries;
    auto stored = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == row.id; });
    ASSERT_NE(stored, entries.end());
    EXPECT_EQ(stored->generationStatus, row.expectedStatus.manifestValue()) << "the library entry follows";
  }
  EXPECT_EQ(std::count(neighbours->calls.begin(), neighbours->calls.end(), "waveform:importFailed"), 0)
      << "a failed import with its file present is left exactly as it was";
}

TEST_F(VideoProjectTest, DeletingAnAssetBeforeTheScanLeavesItUncounted) {
  const fs::path package = dir / "Deleted.tremvalo";
  MediaManifest manifest;
  for (const char* id : {"keep", "drop"}) {
    writeFile(dir / id, "data");
    manifest.entries.push_back(entryOf(id, ClipType::audio, MediaSource::external((dir / id).string())));
  }
  writePackage(package, projectWith({}), manifest);
  auto project = open(package);
  EditorViewModel& session = project->editorViewModel();
  testing::internal::CaptureStderr();
  project->makeWindowControllers();
  // The loop has not turned since the window was made, so the scan's results are still to come.
  // Taking drop out now means its result finds no asset, and neither restored nor missing counts
  // it.
  session.setMediaAssets({session.mediaAssetsById().at("keep")});
  ASSERT_TRUE(waitUntil(
      [&] { return !neighbours->calls.empty() && neighbours->calls.back() == "resumePendingGenerations"; }));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("restore ok restored=1 missing=0"), std::string::npos);
}

TEST_F(VideoProjectTest, SaveWritesTheSessionAndDropsEmptyConversations) {
  const fs::path package = dir / "Save.tremvalo";
  writePackage(package, projectWith({}), MediaManifest{});
  auto project = open(package);
  project->makeWindowControllers();
  const std::string talk = uuid::make(), quiet = uuid::make(), broken = uuid::make();
  // The conversation is handed over with its id in lower case, while its file is expected under
  // the id as uuid::make wrote it.
  std::string lower = talk;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // Four cases: one to write, one without messages that is passed over in silence, one with no
  // encoding that must be reported, and one whose id is a path and must not become a file name.
  // The last is not in the count of failures, which stays at 1.
  neighbours->chats = {{lower, true, "{\"messages\":[1]}"},
                       {quiet, false, "{\"messages\":[]}"},
                       {broken, true, std::nullopt},
                       {"../../not-a-uuid", true, "{}"}};
  EditorViewModel& session = project->editorViewModel();
  session.renameTimeline(session.activeTimelineId(), "Renamed");
  ASSERT_TRUE(waitUntil([&] { return project->isDocumentEdited(); })) << "the undo step closes with the turn";

  // A conversation that did not encode is not written, and the save that
  // leaves it out says so once the rest is written.
  std::string log;
  const auto error = failedSave(*project, log);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description, "Не вдалося зберегти чат «" + broken + "»; його останню збережену копію залишено.");
  EXPECT_NE(log.find("save: 1 chat(s) did not encode; their files are kept"), std::string::npos) << log;
  auto read = VideoProject::readProjectPackage(urlOf(package));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->projectFile.timelines[0].name, "Renamed");
  EXPECT_EQ(read->projectFile, session.projectFileSnapshot());
  EXPECT_EQ(listing(package / "chat"), (std::vector<std::string>{talk + ".json"}));
  EXPECT_EQ(readFile(package / "chat" / (talk + ".json")), "{\"messages\":[1]}");
  EXPECT_TRUE(fs::exists(package / "generation-log.json"));
  EXPECT_TRUE(project->isDocumentEdited()) << "the conversation is still to be saved";

  // Index 2 is the broken one. With it gone the save succeeds and the edited mark goes, though the
  // entry with a path for an id is still there.
  neighbours->chats.erase(neighbours->chats.begin() + 2);
  saveNow(*project);
  EXPECT_FALSE(project->isDocumentEdited());
  EXPECT_FALSE(session.isDocumentEdited());
}

TEST_F(VideoProjectTest, AChangeByAnotherProgramIsNeverOverwritten) {
  const fs::path package = dir / "Shared File.tremvalo";
  writePackage(package, projectWith({}));
  auto project = open(package);
  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  session.renameTimeline(session.activeTimelineId(), "Mine");
  ASSERT_TRUE(waitUntil([&] { return project->isDocumentEdited(); }));
  const std::string theirs = encoded(projectWith({}, "Theirs"));
  // Written straight to the disk behind the project's back, after the edit, so both sides have
  // changed and neither may be dropped in silence.
  writeFile(package / "project.json", theirs);

  std::string log;
  const std::optional<DocumentError> error = failedSave(*project, log);
  EXPECT_NE(log.find("changed by another application"), std::string::npos);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, DocumentError::Kind::fileChanged);
  EXPECT_EQ(error->description, "Не вдалося зберегти документ «Shared File»: файл змінила інша програма.");
  EXPECT_EQ(readFile(package / "project.json"), theirs);
  EXPECT_TRUE(project->isDocumentEdited()) << "the edit stays, unsaved";
  EXPECT_EQ(session.activeTimeline().name, "Mine");
}

TEST_F(VideoProjectTest, APackageMovedOrRemovedWhileOpenFailsItsSaveSayingSo) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "renamed");
    const fs::path package = dir / "Moving.tremvalo";
    writePackage(package, projectWith({}));
    auto project = open(package);
    project->makeWindowControllers();
    EditorViewModel& session = project->editorViewModel();
    session.renameTimeline(session.activeTimelineId(), "Mine");
    ASSERT_TRUE(waitUntil([&] { return project->isDocumentEdited(); }));
    // The package goes after the edit, so the project still has something to save and an old
    // location to save it to.
    if (removed) fs::remove_all(package);
    else fs::rename(package, dir / "Moved.tremvalo");

    std::string log;
    const std::optional<DocumentError> error = failedSave(*project, log);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DocumentError::Kind::fileMoved);
    EXPECT_EQ(error->description, "Не вдалося зберегти документ «Moving»: поки він був відкритий, його "
                                  "перемістили, перейменували або видалили.");
    EXPECT_FALSE(fs::exists(package)) << "nothing is made at the old place";
    EXPECT_TRUE(project->isDocumentEdited());
    fs::remove_all(dir / "Moved.tremvalo");
  }
}

// A folder holding a file whose name is not UTF-8, imported into a package
// whose own name is not UTF-8 either: the package saves valid JSON, opens
// again, and every item is there with its file online.
TEST_F(VideoProjectTest, NamesThatAreNotUtf8KeepTheWholeLibraryOnline) {
  // A hex escape in a string literal runs on over hex digits that follow, so the hyphen after the
  // e9 escape also ends it. Linux accepts these bytes in a file name although they are not UTF-8.
  const fs::path package = dir / "caf\xe9-\xff.tremvalo";
  writePackage(package, projectWith({}), MediaManifest{});
  const fs::path folder = dir / "Shoot";
  const std::string odd = "caf\xe9-\xff\xfe";
  // Real movies: an import takes in only what reads as the media it names.
  fs::create_directories(folder);
  ASSERT_TRUE(run(ffmpeg() + "-f lavfi -i testsrc=size=64x36:rate=25 -t 1 -pix_fmt yuv420p '" +
                  (folder / "a.mp4").string() + "'"));
  for (const std::string& name : {odd + ".mp4", std::string("b.mp4")}) fs::copy_file(folder / "a.mp4", folder / name);

  auto project = open(package);
  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  EXPECT_EQ(project->displayName(), filename::qtText("caf\xe9-\xff"));
  testing::internal::CaptureStderr();
  const auto imported = finish(session.importFinderItems({urlOf(folder)}, std::nullopt));
  EXPECT_EQ(imported.assetCount, 3);
  ASSERT_TRUE(waitUntil([&] { return session.missingMediaRefs().empty(); }));
  saveNow(*project);
  project.reset();
  testing::internal::GetCapturedStderr();

  const std::string stored = readFile(package / "media.json").value_or("");
  EXPECT_TRUE(filename::isUtf8(stored)) << stored;
  EXPECT_TRUE(json::parse(stored));
  EXPECT_NE(stored.find("\"Shoot\""), std::string::npos) << "ordinary names are stored as they are";

  // The first session may have logged resumePendingGenerations already, which would end the wait
  // below too early.
  neighbours->calls.clear();
  testing::internal::CaptureStderr();
  project = open(package);
  project->makeWindowControllers();
  EditorViewModel& reopened = project->editorViewModel();
  // The scan of the files ends by resuming pending generations.
  ASSERT_TRUE(waitUntil([&] {
    return std::count(neighbours->calls.begin(), neighbours->calls.end(), "resumePendingGenerations") > 0;
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("restore ok restored=3 missing=0"), std::string::npos) << log;
  EXPECT_TRUE(reopened.missingMediaRefs().empty());
  std::set<std::string> paths;
  for (const MediaManifestEntry& e : reopened.mediaManifest().entries) {
    paths.insert(e.source.path);
    EXPECT_TRUE(filename::isUtf8(e.name));
  }
  // The stored text is UTF-8, yet the paths come back as the raw bytes of the names. A replacement
  // character for the odd bytes would pass the UTF-8 checks above and name a file that does not
  // exist.
  EXPECT_EQ(paths, (std::set<std::string>{(folder / (odd + ".mp4")).string(), (folder / "a.mp4").string(),
                                          (folder / "b.mp4").string()}));
  for (const MediaAssetRef& a : reopened.mediaAssets())
    EXPECT_TRUE(fs::is_regular_file(filename::localPath(a->url()))) << a->url().toString().toStdString();
}

TEST_F(VideoProjectTest, UndecodableLibraryStaysOnDiskUntilItHasContent) {
  const fs::path package = dir / "Broken.tremvalo";
  writePackage(package, projectWith({}));
  const std::string broken = "{\"entries\": [oops";
  writeFile(package / "media.json", broken);
  testing::internal::CaptureStderr();
  auto project = open(package);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(project->manifestLoadFailed());
  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  EXPECT_TRUE(session.mediaManifest().entries.empty());
  EXPECT_TRUE(session.mediaAssets().empty());

  // The text on disk may be the last trace of the user's library, so a save with an empty library
  // leaves it byte for byte. The failed flag stays set through that save and is cleared by the one
  // that writes a library with an entry in it.
  saveNow(*project);
  EXPECT_EQ(readFile(package / "media.json"), broken);
  EXPECT_TRUE(project->manifestLoadFailed());

  MediaManifest imported;
  imported.entries.push_back(entryOf("NEW", ClipType::audio, MediaSource::external("/music/new.wav")));
  session.setMediaManifest(imported);
  saveNow(*project);
  EXPECT_EQ(readFile(package / "media.json"), encoded(imported));
  EXPECT_FALSE(project->manifestLoadFailed());
}

TEST_F(VideoProjectTest, CheckpointRequestsInOneTurnMakeOneAutosave) {
  const fs::path package = dir / "Checkpoint.tremvalo";
  writePackage(package, projectWith({}));
  auto project = open(package);
  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  ASSERT_TRUE(session.onProjectCheckpointRequired);
  // Nothing is saved inside the calls, so the count is still 0 after twenty of them; they gather
  // into one autosave on a later turn.
  for (int i = 0; i < 20; ++i) session.onProjectCheckpointRequired();
  EXPECT_EQ(neighbours->chatSnapshots, 0);
  // A snapshot can be counted before its save is over, so both are waited for. The 50 ms after
  // that would let a second autosave show.
  ASSERT_TRUE(waitUntil([&] { return neighbours->chatSnapshots == 1 && !project->hasSaveInProgress(); }));
  QTest::qWait(50);
  EXPECT_EQ(neighbours->chatSnapshots, 1) << "one snapshot, one autosave";

  VideoProject untitled(environment());
  untitled.makeWindowControllers();
  untitled.editorViewModel().onProjectCheckpointRequired();
  QTest::qWait(50);
  EXPECT_EQ(neighbours->chatSnapshots, 1) << "a project never saved has nothing to autosave into";
}

TEST_F(VideoProjectTest, WriteWithoutAPrecedingSaveStillMakesAWholePackage) {
  const fs::path package = dir / "Direct.tremvalo";
  VideoProject project(environment());
  project.makeWindowControllers();
  // write is called without saveDocument, so the contents that a save would have prepared have to
  // be gathered here.
  ASSERT_TRUE(project.write(urlOf(package), VideoProject::kFileType));
  auto read = VideoProject::readProjectPackage(urlOf(package));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->projectFile.timelines, project.editorViewModel().timelines());
  EXPECT_TRUE(read->manifest && read->generationLog);
  EXPECT_TRUE(fs::is_directory(package / "chat"));
}

TEST_F(VideoProjectTest, EditsAndChatChangesMarkTheDocumentEdited) {
  const fs::path package = dir / "Edited.tremvalo";
  writePackage(package, projectWith({}));
  auto project = open(package);
  project->makeWindowControllers();
  EditorViewModel& session = project->editorViewModel();
  session.renameTimeline(session.activeTimelineId(), "Edited");
  ASSERT_TRUE(waitUntil([&] { return session.isDocumentEdited(); }));
  // Undo goes back to the stored state and clears the mark. A chat change is not undone with it
  // and sets the mark again, through the callback found in chatsChanged.
  ASSERT_TRUE(project->undoManager()->undo());
  EXPECT_FALSE(session.isDocumentEdited());
  ASSERT_TRUE(neighbours->chatsChanged);
  neighbours->chatsChanged();
  EXPECT_TRUE(project->isDocumentEdited());
  EXPECT_TRUE(session.isDocumentEdited());
}

TEST_F(VideoProjectTest, MovingThePackageMovesItsRegistryEntry) {
  ASSERT_TRUE(waitUntil([&] { return !registry.isLoading(); }));
  const fs::path a = dir / "A.tremvalo", b = dir / "B.tremvalo";
  fs::create_directories(a);
  fs::create_directories(b);
  registry.registerProject(fileurl::fromPath(a.string()));
  ASSERT_TRUE(registry.id(fileurl::fromPath(a.string())));

  VideoProject project(environment());
  project.setFileURL(urlOf(a));  // the first location moves nothing
  // Another spelling of the same place: x/.. cancels out, though x does not exist. It must not
  // count as a move, or the entry for A could be lost.
  project.setFileURL(urlOf(dir / "x" / ".." / "A.tremvalo"));
  EXPECT_TRUE(registry.id(fileurl::fromPath(a.string())));
  project.setFileURL(urlOf(b));
  EXPECT_FALSE(registry.id(fileurl::fromPath(a.string())));
  EXPECT_TRUE(registry.id(fileurl::fromPath(b.string())));
}

TEST_F(VideoProjectTest, ClosingTheActiveProjectReturnsHome) {
  for (bool isActive : {false, true}) {
    SCOPED_TRACE(isActive ? "active" : "not active");
    active = isActive;
    homeShown = 0;
    VideoProject project(environment());
    project.close();
    EXPECT_EQ(homeShown, 0) << "on the next turn";
    // close defers the call, so the count is 0 when it returns and the loop has to turn. For the
    // project that is not active the 20 ms are a wait for something that must not come.
    QTest::qWait(20);
    EXPECT_EQ(homeShown, isActive ? 1 : 0);
  }
}

}  // namespace
}  // namespace tremvalo
