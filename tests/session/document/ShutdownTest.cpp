// The project survives the ways a process ends: the terminating signals
// save the unsaved edit, a process killed outright at any moment of a save
// leaves a package that opens holding exactly one save, and a package is
// written by one process at a time.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <random>
#include <set>

#include "DocumentTestSupport.h"
#include "core/platform/document/DocumentController.h"
#include "core/platform/json/JsonReader.h"
#include "engine/generation/GenerationLogFile.h"
#include "session/document/ProjectPackage.h"
#include "session/document/VideoProject.h"
#include "support/ReadOnlyFolder.h"

namespace tremvalo {
namespace {

using namespace document_test;

// Waits until the child prints a line starting with `prefix`.
bool waitForLine(QProcess& child, const QString& prefix, int ms = 20000) {
  // Lines that do not match are read and dropped, so a later call cannot find them. Callers must
  // wait for the child's lines in the order it prints them.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    while (child.canReadLine())
      if (QString::fromUtf8(child.readLine()).startsWith(prefix)) return true;
    // The state is checked only after the buffered lines are read, so a child that prints its
    // answer and exits at once, like the refused one in APackageHasOneWriterAtATime, still
    // matches. A child that ended without the line fails the wait here instead of using up the
    // whole timeout.
    if (child.state() == QProcess::NotRunning) return false;
    child.waitForReadyRead(100);
  }
  return false;
}

// Builds the command line as mode, extra arguments, package: "killat" with {"7"} runs as `killat 7
// <package>`. An ASSERT that fails in here returns from this helper only, and the calling test
// goes on.
void startChild(QProcess& child, const char* mode, const fs::path& package, QStringList arguments = {},
                fs::path log = {}) {
  // The child's log lines go beside the package, out of the test's output.
  if (log.empty()) log = package.parent_path() / "child.log";
  // Appending keeps the lines of earlier children when several share one log, as the loops that
  // restart a child and the "recovered" run do.
  child.setStandardErrorFile(QString::fromStdString(log.string()), QIODevice::Append);
  arguments.prepend(QString::fromLatin1(mode));
  arguments.append(QString::fromStdString(package.string()));
  child.start(QStringLiteral(TREMVALO_DOCUMENT_CHILD), arguments);
  ASSERT_TRUE(child.waitForStarted());
}

// The timeline name "Original" is what roundsOf() maps to -1, and what other tests compare with to
// see that the package was left alone. Changing it here means changing it there.
fs::path makePackage(const TempDir& dir) {
  const fs::path package = dir / "Shutdown.tremvalo";
  writePackage(package, projectWith({trackOf(ClipType::video, {clipOf("A", ClipType::video, 0, 90)})}, "Original"),
               MediaManifest{});
  return package;
}

// Opens the package the way the program does (taking it and settling an
// unfinished save) and answers the save round each part carries: -1 for
// the package as makePackage() left it, "mixed" when the parts disagree.
std::string roundsOf(const fs::path& package) {
  // Opening is not a neutral look: it settles an unfinished save on disk. Whatever must be seen or
  // copied in its killed state has to be taken before this call.
  VideoProject project(VideoProjectEnvironment{});
  // Googletest allows one stderr capture at a time, so each capture is closed right after the read
  // and before any return.
  testing::internal::CaptureStderr();
  auto opened = project.read(urlOf(package), VideoProject::kFileType);
  testing::internal::GetCapturedStderr();
  if (!opened) return "does not open: " + opened.error().description;
  // Each part adds its round and equal values collapse, so a whole save leaves exactly one
  // element. Name 7, manifest 7, log 6 and chats 7 leave {6, 7}, reported as "mixed: 6 7".
  std::set<int64_t> rounds;
  const std::string& name = project.loadedProjectFile()->timelines.at(0).name;
  // "Original" has to be tested first: its substr(5) is "nal", on which std::stoll throws. Other
  // names are expected to be five characters followed by the round number.
  rounds.insert(name == "Original" ? -1 : std::stoll(name.substr(5)));
  const auto& manifest = project.loadedManifest();
  if (!manifest) return "no media.json";
  // No folders, like a missing generation log or chat folder below, counts as -1. A part that lags
  // behind a saved round therefore shows up as a disagreement rather than being passed over.
  rounds.insert(manifest->folders.empty() ? -1 : std::stoll(manifest->folders.at(0).name.substr(6)));
  const auto& log = project.loadedGenerationLog();
  rounds.insert(!log ? -1 : std::stoll(log->entries.at(0).id.substr(6)));
  const std::vector<std::string> chats = fs::is_directory(package / "chat") ? listing(package / "chat")
                                                                             : std::vector<std::string>{};
  if (chats.empty()) rounds.insert(-1);
  for (const std::string& chat : chats) {
    auto parsed = json::parse(*readFile(package / "chat" / chat));
    if (!parsed) return "a broken chat file";
    const int64_t round = (*parsed)["round"].get<int64_t>();
    rounds.insert(round);
    // The number of chat files depends on the round: round 6 has 3, round 7 has 4, round 8 has 1.
    // Neighbouring rounds always differ in count, so a file left over from one save or lost from
    // the next is caught even if the files present carry the right round.
    if (chats.size() != static_cast<size_t>(1 + round % 4)) return "a chat folder of the wrong size";
  }
  // The package has been opened by now, so the temporary entries and the journal of an interrupted
  // save must be gone, even when all the parts agree.
  for (const std::string& entry : listing(package))
    if (entry.rfind(".tremvalo-save-", 0) == 0 || entry == ".tremvalo-journal.json") return "leftover " + entry;
  if (rounds.size() != 1) {
    std::string mixed = "mixed:";
    for (int64_t r : rounds) mixed += " " + std::to_string(r);
    return mixed;
  }
  return std::to_string(*rounds.begin());
}

// A package state that is one save, whole.
bool oneSave(const std::string& rounds) { return rounds == "-1" || (!rounds.empty() && std::isdigit(rounds[0])); }

TEST(ShutdownTest, TerminatingSignalsSaveTheUnsavedEditBeforeExiting) {
  struct Case {
    const char* name;
    const char* mode;
    std::vector<int> sent;  // signals, one after another, 50 ms apart
  };
  const std::vector<Case> cases = {
      {"SIGTERM", "edit", {SIGTERM}},
      {"SIGINT (Ctrl+C)", "edit", {SIGINT}},
      {"SIGHUP (terminal closed)", "edit", {SIGHUP}},
      {"SIGQUIT (Ctrl+\\)", "edit", {SIGQUIT}},
      {"SIGTERM again during a slow save", "bigedit", {SIGTERM, SIGTERM, SIGINT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path package = makePackage(dir);
    QProcess child;
    startChild(child, c.mode, package);
    ASSERT_TRUE(waitForLine(child, "ready"));
    // The pause comes before every signal but the first, so the three signals of the last case go
    // out at about 0, 50 and 100 ms, the later ones meant to arrive while the first is still being
    // handled.
    for (size_t i = 0; i < c.sent.size(); ++i) {
      if (i > 0) QTest::qSleep(50);
      ::kill(static_cast<pid_t>(child.processId()), c.sent[i]);
    }
    ASSERT_TRUE(child.waitForFinished(60000));
    // QProcess reports CrashExit for a process that a signal ended. NormalExit with code 0
    // therefore shows that the child handled the signal and left by itself.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    auto read = VideoProject::readProjectPackage(urlOf(package));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->projectFile.timelines.at(0).name, "Edited before the signal");
  }
}

TEST(ShutdownTest, ASignalWhileTheMainThreadIsHeldWritesTheEditsAndEndsWithinTheBound) {
  TempDir dir;
  const fs::path package = makePackage(dir);
  const fs::path log = dir / "child.log";
  QProcess child;
  startChild(child, "busy", package, {}, log);
  ASSERT_TRUE(waitForLine(child, "ready"));
  QElapsedTimer clock;
  clock.start();
  ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
  ASSERT_TRUE(child.waitForFinished(30000)) << "still running; the main thread sleeps for ten minutes";
  const qint64 took = clock.elapsed();
  // The lower limit shows that the child really waited for its main thread before giving up on it;
  // 100 ms are allowed for timer differences. The upper limit leaves 5 seconds for writing the
  // edits and exiting.
  EXPECT_GE(took, DocumentController::kTerminationBound.count() - 100);
  EXPECT_LT(took, DocumentController::kTerminationBound.count() + 5000);
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << readFile(log).value_or("");
  auto read = VideoProject::readProjectPackage(urlOf(package));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->projectFile.timelines.at(0).name, "Edited before the signal");
  // The saved name alone would not tell which path wrote it. The log line ties the save to the one
  // made without the main thread.
  EXPECT_NE(readFile(log).value_or("").find("written while the interface thread was held"), std::string::npos);
}

TEST(ShutdownTest, EditsThatCannotBeSavedAtASignalGoIntoARecoveryCopy) {
  struct Case {
    const char* name;
    const char* folder;  // of the package, inside the test's folder ("": the folder itself)
    bool readOnlyPackage;
    bool readOnlyFolder;
    bool linkedLock;
    bool inDataFolder;  // the copy: beside the package, else in the app's data folder
  };
  const std::vector<Case> cases = {
      {"lock file is a link", "", false, false, true, false},
      {"read-only package", "", true, false, false, false},
      {"read-only package in a read-only folder", "ro", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = *c.folder ? dir / c.folder : dir.path;
    const fs::path package = folder / "Shutdown.tremvalo";
    writePackage(package, projectWith({trackOf(ClipType::video, {clipOf("A", ClipType::video, 0, 90)})}, "Original"),
                 MediaManifest{});
    // The link must be in place before the package is made read-only below, since creating it
    // writes into the package.
    if (c.linkedLock) {
      writeFile(dir / "elsewhere", "");
      fs::create_symlink(dir / "elsewhere", package / ".tremvalo.lock");
    }
    // Declared after `dir`, so it is destroyed before it. No case sets both flags, so at most one
    // emplace() runs and nothing is replaced.
    std::optional<testsupport::ReadOnlyFolder> readOnly;
    if (c.readOnlyPackage) readOnly.emplace(package);
    if (c.readOnlyFolder) readOnly.emplace(folder);
    if (readOnly) ASSERT_TRUE(readOnly->ok());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt takes the app's data folder from XDG_DATA_HOME, so a copy that goes there lands inside
    // the test's own folder. setProcessEnvironment() replaces the whole environment, hence the
    // start from the system's, and it must be called before the child starts.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir / "data").string()));
    child.setProcessEnvironment(environment);
    // The log is kept in `dir` and not beside the package, because in the last case the package's
    // folder is read-only and the child's log could not be created there.
    const fs::path log = dir / "child.log";
    startChild(child, "edit", package, {}, log);
    ASSERT_TRUE(waitForLine(child, "ready"));
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);

    const std::string lines = readFile(log).value_or("");
    const std::string marker = "saved as a recovery copy: ";
    const size_t at = lines.find(marker);
    ASSERT_NE(at, std::string::npos) << lines;
    // The path runs from the end of the marker to the end of its line. With the marker at 100, its
    // length 26 and the newline at 180, the path starts at 126 and is 180 - 100 - 26 = 54
    // characters long.
    const fs::path copy = lines.substr(at + marker.size(), lines.find('\n', at) - at - marker.size());
    EXPECT_EQ(copy.filename(), "Shutdown (відновлено).tremvalo");
    if (c.inDataFolder) EXPECT_EQ(copy.string().rfind((dir / "data").string(), 0), 0u) << copy;
    else EXPECT_EQ(copy.parent_path(), folder);
    auto saved = VideoProject::readProjectPackage(urlOf(copy));
    ASSERT_TRUE(saved) << copy;
    EXPECT_EQ(saved->projectFile.timelines.at(0).name, "Edited before the signal");
    // The edit must be in the copy alone; the package that could not be saved still holds its old
    // content.
    EXPECT_EQ(VideoProject::readProjectPackage(urlOf(package))->projectFile.timelines.at(0).name, "Original");
  }
}

// The ends that leave the main thread no say: the signal's bound passed
// while the thread is held, and the display connection breaking (after
// which Qt exits at once). The last edit is in the package, or, when the
// package was moved or changed by another program meanwhile, in a
// recovery copy that the next start announces.
TEST(ShutdownTest, EndsWithoutTheMainThreadKeepTheLastEditInThePackageOrAnAnnouncedCopy) {
  enum class Meanwhile { nothing, moved, changed };
  struct Case {
    const char* name;
    const char* mode;
    Meanwhile meanwhile;
  };
  const std::vector<Case> cases = {
      {"display gone", "gone", Meanwhile::nothing},
      {"display gone, package moved", "gone", Meanwhile::moved},
      {"display gone, project.json changed by another program", "gone", Meanwhile::changed},
      {"signal while held, package moved", "busy", Meanwhile::moved},
      {"signal while held, project.json changed by another program", "busy", Meanwhile::changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path package = makePackage(dir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir / "data").string()));
    // The config folder is redirected as well, and the second child below gets the same
    // environment. It sees what the first one stored in these folders, and nothing of the user's
    // own settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
    const fs::path log = dir / "child.log";
    QProcess child;
    child.setProcessEnvironment(environment);
    startChild(child, c.mode, package, {}, log);
    ASSERT_TRUE(waitForLine(child, "ready"));
    // The mode is wrapped in std::string because == between two const char* would compare
    // addresses. Each mode's child gives its edit a different name.
    const std::string edit = std::string(c.mode) == "gone" ? "Edited before the display went" : "Edited before the signal";
    // Both changes wait for "ready", so the package is moved or rewritten under a child that
    // already holds the unsaved edit, and before that child is told to end.
    if (c.meanwhile == Meanwhile::moved) fs::rename(package, dir / "Moved.tremvalo");
    if (c.meanwhile == Meanwhile::changed)
      writePackage(package, projectWith({trackOf(ClipType::video, {})}, "Changed by another program"), MediaManifest{});
    if (std::string(c.mode) == "gone")
      child.write("gone\n");
    else
      ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    ASSERT_TRUE(child.waitForFinished(30000));
    const std::string lines = readFile(log).value_or("");

    if (c.meanwhile == Meanwhile::nothing) {
      EXPECT_EQ(VideoProject::readProjectPackage(urlOf(package))->projectFile.timelines.at(0).name, edit) << lines;
      continue;
    }
    // The copy is named and placed after the path the package was opened at, even when the package
    // itself is now Moved.tremvalo.
    const fs::path copy = dir / "Shutdown (відновлено).tremvalo";
    auto copied = VideoProject::readProjectPackage(urlOf(copy));
    ASSERT_TRUE(copied) << lines;
    EXPECT_EQ(copied->projectFile.timelines.at(0).name, edit);
    if (c.meanwhile == Meanwhile::changed)
      EXPECT_EQ(VideoProject::readProjectPackage(urlOf(package))->projectFile.timelines.at(0).name,
                "Changed by another program");
    // The exit code is checked only for the signal; when the display goes, the process is ended by
    // Qt and not by the program's own shutdown.
    if (std::string(c.mode) == "busy") EXPECT_EQ(child.exitCode(), 0) << lines;

    QProcess next;
    next.setProcessEnvironment(environment);
    startChild(next, "recovered", package, {}, log);
    ASSERT_TRUE(waitForLine(next, "copy " + QString::fromStdString(copy.string()))) << readFile(log).value_or("");
    // The result is not checked, as the announcement has already been seen. The wait lets the
    // child end by itself, since destroying a running QProcess kills it.
    next.waitForFinished(10000);
  }
}

TEST(ShutdownTest, KilledAtEveryStepOfASaveThePackageHoldsOneSave) {
  // Each run kills the saving child at one more rename, fsync, link or
  // unlink of its save loop, through the first saves and their commits.
  TempDir dir;
  const fs::path package = makePackage(dir);
  std::set<std::string> seen;
  // All the runs share one package, so each child starts from what the previous kill left behind
  // and roundsOf() then settled.
  for (int step = 1; step <= 70; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    QProcess child;
    startChild(child, "killat", package, {QString::number(step)});
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child reached its kill";
    const std::string rounds = roundsOf(package);
    EXPECT_TRUE(oneSave(rounds)) << rounds;
    seen.insert(rounds);
  }
  // Guards against an empty proof: if every kill fell before the first commit, each run would
  // answer "-1" and pass without testing a commit.
  EXPECT_GE(seen.size(), 3u) << "the kills fell into several saves";
}

TEST(ShutdownTest, ACopyOfAPackageKilledInsideACommitOpensAsOneSave) {
  // Killed between the renames of a commit, the package is copied as a
  // backup or a sync folder would copy it: every entry gets a new inode.
  TempDir dir;
  const fs::path package = makePackage(dir);
  int copies = 0;
  for (int step = 1; step <= 70; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    QProcess child;
    startChild(child, "killat", package, {QString::number(step)});
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    // The journal is on disk only while a commit is unfinished, so its presence picks out the
    // kills that fell inside one.
    if (!fs::exists(package / ".tremvalo-journal.json")) continue;
    ++copies;
    const fs::path copy = dir / ("Copy " + std::to_string(step) + ".tremvalo");
    // The copy has to be made before roundsOf() opens the original, which would finish or undo the
    // commit and leave nothing unsettled to copy. The quotes are needed for the space in "Copy
    // 12.tremvalo".
    ASSERT_TRUE(run("cp -a '" + package.string() + "' '" + copy.string() + "'"));
    const std::string copied = roundsOf(copy);
    EXPECT_TRUE(oneSave(copied)) << copied;
    // Two whole saves are not enough: "4" for the copy and "5" for the original would each pass
    // oneSave(), yet would mean that the copy was settled differently.
    EXPECT_EQ(copied, roundsOf(package)) << "the copy is settled as the original is";
  }
  EXPECT_GE(copies, 3) << "kills fell inside commits";
  RecordProperty("copies", copies);
}

TEST(ShutdownTest, ANewProjectKilledAtAnyMomentOfItsMakingOpensOrCanBeMadeAgain) {
  // A hundred kills and more: at every step of the first save in turn, then
  // at random moments after the child is ready to save. Each time the
  // package opens, or is not there, or is an unfinished one that is cleared
  // and the name made again.
  TempDir dir;
  const fs::path package = dir / "New.tremvalo";
  // The fixed seed repeats the same series of delays on every run, though where in the save each
  // kill lands still depends on the machine's timing.
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> delayMs(0, 40);
  int kills = 0, whole = 0, absent = 0, unfinished = 0;
  const auto opens = [&] {
    VideoProject project(VideoProjectEnvironment{});
    testing::internal::CaptureStderr();
    const bool opened = project.read(urlOf(package), VideoProject::kFileType).hasValue();
    testing::internal::GetCapturedStderr();
    return opened;
  };
  // Answers true when the child was killed and false when it ended by itself. With a step the
  // child is killed at that step; step 0 leaves it running unless a delay is given. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto create = [&](int step, std::optional<int> killAfterMs) {
    QProcess child;
    startChild(child, "create", package, {QString::number(step)});
    if (killAfterMs) {
      EXPECT_TRUE(waitForLine(child, "ready"));
      // Counting the delay from "ready" keeps the kills out of the child's start-up. The save may
      // still end before the kill, and then create() answers false.
      QTest::qSleep(*killAfterMs);
      child.kill();
    }
    EXPECT_TRUE(child.waitForFinished(20000));
    return child.exitStatus() == QProcess::CrashExit;
  };
  const auto check = [&] {
    std::error_code ec;
    if (!fs::exists(package, ec)) {
      ++absent;
    } else if (opens()) {
      ++whole;
    } else {
      ASSERT_TRUE(package::removeUnfinishedPackage(package.string())) << "neither opens nor can be made again";
      ++unfinished;
      // Step 0 without a delay runs the save to its end under the same name, which proves that the
      // clearing left nothing in its way.
      ASSERT_FALSE(create(0, std::nullopt)) << "made again";
      EXPECT_TRUE(opens());
    }
    fs::remove_all(package, ec);
  };
  // The number of steps in a first save is not fixed here. The loop goes on until a child outlives
  // its step, and the limit of 500 stops it if that never happens.
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    if (!create(step, std::nullopt)) break;  // the whole save ran
    ++kills;
    check();
    ASSERT_LT(step, 500);
  }
  // Runs until there are both 100 kills and 40 rounds. After 63 kills by step, 40 rounds with 37
  // kills are just enough; with only 35 the total is 98 and the rounds go on.
  for (int round = 0; kills < 100 || round < 40; ++round) {
    SCOPED_TRACE("killed at random, round " + std::to_string(round));
    // The bool adds 1 for a kill and 0 for a save that ended first. Both kinds are checked, so the
    // package must open or be makeable in either case.
    kills += create(0, delayMs(random));
    check();
    ASSERT_LT(round, 1000);
  }
  RecordProperty("kills", kills);
  EXPECT_GE(kills, 100);
  EXPECT_GT(unfinished, 0) << "some kills fell before the first commit";
  EXPECT_GT(whole, 0);
  // Each check() adds to exactly one of the three counts, so their sum is the number of runs
  // checked. With 105 runs and 100 kills, 5 saves ended before their kill.
  std::printf("%d kills and %d saves that ended first: %d whole, %d absent, %d unfinished and made again\n", kills,
              whole + absent + unfinished - kills, whole, absent, unfinished);
}

TEST(ShutdownTest, KilledAtRandomWhileSavingThePackageHoldsOneSave) {
  TempDir dir;
  const fs::path package = makePackage(dir);
  std::mt19937 random(20261221);
  std::uniform_int_distribution<int> delayMs(0, 120);
  int mixed = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QProcess child;
    startChild(child, "saveloop", package);
    // Waiting for a first finished save puts the kill among the saves that follow it, up to 120 ms
    // later, and not in the child's start-up.
    ASSERT_TRUE(waitForLine(child, "saved "));
    QTest::qSleep(delayMs(random));
    child.kill();  // SIGKILL: no handler, no cleanup
    ASSERT_TRUE(child.waitForFinished(20000));
    const std::string rounds = roundsOf(package);
    if (!oneSave(rounds)) ++mixed;
    EXPECT_TRUE(oneSave(rounds)) << rounds;
  }
  EXPECT_EQ(mixed, 0);
}

TEST(ShutdownTest, APackageHasOneWriterAtATime) {
  TempDir dir;
  const fs::path package = makePackage(dir);
  QProcess holder;
  startChild(holder, "hold", package);
  ASSERT_TRUE(waitForLine(holder, "ready"));

  // A second process is refused, and says why.
  QProcess second;
  startChild(second, "hold", package);
  ASSERT_TRUE(waitForLine(second, "refused "));
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitCode(), 3);
  // The same refusal is checked inside the test process, where the error's text can be compared in
  // full. It names the package without its extension.
  VideoProject here(VideoProjectEnvironment{});
  testing::internal::CaptureStderr();
  auto opened = here.read(urlOf(package), VideoProject::kFileType);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().description, "\u00ABShutdown\u00BB уже відкрито в іншому вікні Tremvalo Studio.");

  // The lock dies with its holder.
  holder.kill();
  // The holder must be gone before the package is opened again. It was killed outright and could
  // not release anything itself, so the "-1" below shows both that the lock did not outlive it and
  // that the content is unchanged.
  ASSERT_TRUE(holder.waitForFinished(20000));
  EXPECT_EQ(roundsOf(package), "-1");
}

}  // namespace
}  // namespace tremvalo
