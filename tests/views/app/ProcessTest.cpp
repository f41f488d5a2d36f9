// The program and a crashing child as real processes, each in its own
// private HOME and XDG folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/models/MediaManifest.h"
#include "core/models/ProjectFile.h"

namespace {

namespace fs = std::filesystem;

// `status` is the raw value from waitpid(), to be read with WIFEXITED, WIFSIGNALED and their
// companions.
struct Child {
  pid_t pid = 0;
  int status = 0;
  std::string stderrText;
  std::string stdoutText;  // start() only
};

// Children get exactly the `env` map as their environment and inherit none of the test's own
// variables. A test changes the map before it starts a child.
class ProcessFixture : public ::testing::Test {
 protected:
  ProcessFixture() {
    std::string dir = (fs::temp_directory_path() / "tremvalo-process-XXXXXX").string();
    // mkdtemp() writes the final name over the X's in place, so `root` can be set only afterwards.
    EXPECT_TRUE(::mkdtemp(dir.data()));
    root = dir;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
      fs::create_directories(root / name);
      // The XDG rules want the runtime folder open to its owner alone.
      fs::permissions(root / name, fs::perms::owner_all);
      env[name] = (root / name).string();
    }
    // Lets the program run without a display; the command line test takes it out again.
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["PATH"] = "/usr/bin:/bin";
  }
  ~ProcessFixture() override {
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Looked up on each call, so it follows a test that points XDG_STATE_HOME elsewhere.
  fs::path crashLog() const { return fs::path(env.at("XDG_STATE_HOME")) / "TremvaloStudio/logs/crash.log"; }

  // fork/exec with standard error on a pipe and no core file.
  Child start(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const fs::path out = root / "stdout.txt";
    Child result;
    result.pid = ::fork();
    if (result.pid == 0) {
      // Standard output goes to a file, leaving one pipe to drain: the child cannot block on a
      // second one while the parent reads the first.
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(outFd, STDOUT_FILENO);
      ::dup2(pipeFds[1], STDERR_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      exec(program, args);
    }
    ::close(pipeFds[1]);
    // read() reports the end only when no write end is open, which is why the parent closed its
    // own copy first. The pipe is drained before waitpid(), since a child stuck on a full pipe
    // would never end.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) result.stderrText.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(result.pid, &result.status, 0);
    // Read after the child has ended, so the file is complete.
    result.stdoutText = read(out);
    return result;
  }

  // A running program: its process and the read end of its standard
  // error, collected by stop().
  struct Running {
    // Whoever holds this must close the descriptor and wait for the process, through stop() or by
    // hand.
    pid_t pid = 0;
    int stderrFd = -1;
  };

  // Like start(), but returns while the program runs. Its standard output stays the test's own,
  // and its standard error sits in the pipe until stop() or readUntil() reads it.
  Running spawn(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeFds[1], STDERR_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      exec(program, args);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
  }

  // SIGTERM, then the exit status and everything it wrote.
  Child stop(Running running) {
    ::kill(running.pid, SIGTERM);
    Child result{running.pid, 0, {}};
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(running.stderrFd, buffer, sizeof buffer)) > 0) result.stderrText.append(buffer, static_cast<size_t>(n));
    ::close(running.stderrFd);
    ::waitpid(running.pid, &result.status, 0);
    return result;
  }

  // Runs only in a forked child and never returns: if execve() fails, _exit(127) ends the child at
  // once, so it cannot go on running the tests as a second copy.
  [[noreturn]] void exec(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    // The pointers are taken only once `envText` is complete, because a growing vector may move
    // its strings. The same holds for `argText` below.
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A limit set here survives execve() and touches only the child, so a deliberate crash leaves
    // no core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  // Without a newline find() gives npos, and substr() then returns the whole text.
  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
  // A file that does not exist reads as empty, which lets a caller poll for one that is yet to be
  // written.
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root;
  std::map<std::string, std::string> env;
};

TEST_F(ProcessFixture, TheFirstLineOnStandardErrorIsTheLaunchLine) {
  const Child child = start(TREMVALO_STUDIO_EXECUTABLE, {"--quit-after-launch"});
  ASSERT_TRUE(WIFEXITED(child.status)) << child.stderrText;
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.stderrText;
  // The pid is the one fork() returned, so the line must come from the very process that was
  // started.
  EXPECT_EQ(firstLine(child.stderrText), "[app] NOTICE: launch pid=" + std::to_string(child.pid));
  // Run from its build folder, the program installs its desktop entry.
  EXPECT_TRUE(fs::is_regular_file(fs::path(env["XDG_DATA_HOME"]) / "applications/app.tremvalo.Studio.desktop"));
  // The launch line belongs on standard error only; a log that was never created passes as well.
  EXPECT_EQ(read(crashLog()).find("launch pid"), std::string::npos);
}

TEST_F(ProcessFixture, TheCommandLineAnswersWithoutADisplay) {
  const fs::path package = root / "Some.tremvalo";
  fs::create_directories(package);
  // The map holds neither DISPLAY nor WAYLAND_DISPLAY, so without this entry the program has no
  // screen to use.
  env.erase("QT_QPA_PLATFORM");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    // `outStart` is compared as a prefix, `err` as the whole text.
    std::string outStart, err;
  } cases[] = {
      {{"--version"}, 0, "Tremvalo Studio " TREMVALO_VERSION "\n", ""},
      {{"-v"}, 0, "Tremvalo Studio " TREMVALO_VERSION "\n", ""},
      {{"--help"}, 0, "Usage: tremvalo-studio [OPTION]... [PACKAGE]...\n", ""},
      {{package.string(), "--help"}, 0, "Usage: ", ""},
      {{}, 1, "", "no display: set DISPLAY or WAYLAND_DISPLAY\n"},
      {{package.string()}, 1, "", "no display: set DISPLAY or WAYLAND_DISPLAY\n"},
  };
  for (const auto& c : cases) {
    const Child child = start(TREMVALO_STUDIO_EXECUTABLE, c.args);
    const std::string what = c.args.empty() ? "(no arguments)" : c.args.back();
    ASSERT_TRUE(WIFEXITED(child.status)) << what << ": " << child.stderrText;
    EXPECT_EQ(WEXITSTATUS(child.status), c.exitCode) << what;
    EXPECT_EQ(child.stdoutText.substr(0, c.outStart.size()), c.outStart) << what;
    // An empty prefix matches whatever was printed, so silence needs a check of its own.
    if (c.outStart.empty()) EXPECT_EQ(child.stdoutText, "") << what;
    EXPECT_EQ(child.stderrText, c.err) << what;
  }
  // Nothing started far enough to log or report a crash.
  EXPECT_FALSE(fs::exists(crashLog().parent_path()));
}

// A package with one empty timeline, as a file manager would hand it over.
fs::path makePackage(const fs::path& folder, const std::string& name) {
  const fs::path package = folder / (name + ".tremvalo");
  fs::create_directories(package);
  std::ofstream(package / "project.json")
      << R"({"timelines":[{"id":"6F1C2A52-3D4B-4C0E-9B7A-1D2E3F405162","name":"Timeline 1","fps":30,)"
         R"("width":1920,"height":1080,"tracks":[]}]})";
  return package;
}

TEST_F(ProcessFixture, PathsOnTheCommandLineAndFromASecondStartOpenInTheRunningProgram) {
  const fs::path elsewhere = root / "elsewhere";
  const fs::path first = makePackage(elsewhere, "First");
  const fs::path second = makePackage(elsewhere, "Second");
  // The program's HOME is the private one, so this list starts out absent.
  const fs::path registry = fs::path(env["HOME"]) / "Documents/Tremvalo Studio/project-registry.json";
  // Opened projects are recorded in the recent-projects list, by location.
  const auto listed = [&](const std::string& name) {
    // 300 tries 100 ms apart, about half a minute, returning as soon as the name shows.
    for (int i = 0; i < 300; ++i) {
      if (read(registry).find(name) != std::string::npos) return true;
      ::usleep(100 * 1000);
    }
    return false;
  };
  const auto opened = [&](const fs::path& package) { return listed(package.filename().string()); };
  // Names that are not UTF-8, listed by their bytes' escapes.
  const fs::path odd = makePackage(elsewhere, "Caf\xe9 \xff");
  // The literal is split because a hex escape takes in the hex digits that follow it, and the c of
  // "cia" is one.
  const fs::path other = makePackage(elsewhere, "Zdj\xea" "cia");

  Running running = spawn(TREMVALO_STUDIO_EXECUTABLE, {first.string(), odd.string()});
  EXPECT_TRUE(opened(first)) << "the path given at start opens";
  // Each byte outside the plain set is escaped on its own: E9 becomes %E9, the space %20 and FF
  // %FF.
  EXPECT_TRUE(listed("Caf%E9%20%FF.tremvalo")) << "a path that is not UTF-8 opens by its bytes";

  // A second start with a path (here the project.json inside the package,
  // relative to its working folder) hands it over and ends.
  const std::string relative = fs::relative(second / "project.json", fs::current_path()).string();
  // start() returns only when this process has ended, so the second start cannot have stayed open
  // as another program. The relative path holds because the child inherits the test's working
  // folder.
  Child handing = start(TREMVALO_STUDIO_EXECUTABLE, {relative});
  ASSERT_TRUE(WIFEXITED(handing.status)) << handing.stderrText;
  EXPECT_EQ(WEXITSTATUS(handing.status), 0) << handing.stderrText;
  // The path named project.json, yet what gets listed is the package around it.
  EXPECT_TRUE(opened(second)) << "the running program opens what was handed over";

  // A file URL whose escapes hold the bytes, as a file manager hands it.
  Child url = start(TREMVALO_STUDIO_EXECUTABLE, {"file://" + elsewhere.string() + "/Zdj%EAcia.tremvalo"});
  ASSERT_TRUE(WIFEXITED(url.status)) << url.stderrText;
  EXPECT_TRUE(listed("Zdj%EAcia.tremvalo")) << "the file URL opens";
  EXPECT_TRUE(fs::is_directory(other));

  // A bare second start only brings the running one forward.
  Child bare = start(TREMVALO_STUDIO_EXECUTABLE, {});
  ASSERT_TRUE(WIFEXITED(bare.status));
  EXPECT_EQ(WEXITSTATUS(bare.status), 0) << bare.stderrText;

  // Status 0 after SIGTERM means that the program left through its normal exit; a process killed
  // by the signal would fail WIFEXITED.
  const Child ended = stop(running);
  ASSERT_TRUE(WIFEXITED(ended.status)) << ended.stderrText;
  EXPECT_EQ(WEXITSTATUS(ended.status), 0) << ended.stderrText;
}

TEST_F(ProcessFixture, AFatalSignalAppendsItsRecordAndStillEndsTheProcess) {
  const struct {
    const char* how;
    int signal;
  } cases[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}, {"fpe", SIGFPE}, {"bus", SIGBUS}, {"trap", SIGTRAP}};
  fs::create_directories(crashLog().parent_path());
  // Text that is already there shows whether the crash record is appended or overwrites the file.
  std::ofstream(crashLog()) << "earlier record\n";
  // The log is shared by the cases and gains one record from each, so the third case must find 3.
  size_t records = 0;
  for (const auto& c : cases) {
    const Child child = start(TREMVALO_CRASH_CHILD, {c.how});
    // The parent must still see the signal that struck, so recording it may not turn the death
    // into an ordinary exit.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << c.how;
    EXPECT_EQ(WTERMSIG(child.status), c.signal) << c.how;
    EXPECT_EQ(firstLine(child.stderrText), "[app] NOTICE: launch pid=" + std::to_string(child.pid));
    const std::string log = read(crashLog());
    // rfind() from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(log.rfind("earlier record\n", 0), 0u);
    size_t found = 0;
    for (size_t at = log.find("\n*** FATAL SIGNAL ***\n"); at != std::string::npos;
         at = log.find("\n*** FATAL SIGNAL ***\n", at + 1))
      ++found;
    EXPECT_EQ(found, ++records) << c.how;
  }
}

TEST_F(ProcessFixture, AnUncaughtExceptionIsRecordedWithItsTypeAndReason) {
  const Child child = start(TREMVALO_CRASH_CHILD, {"exception"});
  ASSERT_TRUE(WIFSIGNALED(child.status));
  // An exception nobody catches ends in std::terminate(), which by default aborts.
  EXPECT_EQ(WTERMSIG(child.status), SIGABRT);
  const std::string log = read(crashLog());
  // No log or folder was prepared here, so the record has to be the first thing in a new file.
  ASSERT_EQ(log.rfind("=== ", 0), 0u) << log;
  // What stands between the opening marks and the +0000 offset is not compared.
  EXPECT_NE(log.find(" +0000 UNCAUGHT std::runtime_error ===\nreason: boom\n"), std::string::npos) << log;
}

TEST_F(ProcessFixture, WithoutACrashLogTheRecordGoesToStandardError) {
  // With a plain file where the state folder should be, nothing can be created below it, whatever
  // rights the test runs with.
  const fs::path blocker = root / "state-is-a-file";
  std::ofstream(blocker) << "x";
  env["XDG_STATE_HOME"] = blocker.string();
  const Child child = start(TREMVALO_CRASH_CHILD, {"segv"});
  ASSERT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
  EXPECT_NE(child.stderrText.find("\n*** FATAL SIGNAL ***\n"), std::string::npos) << child.stderrText;
}

// A package whose one clip's file sits on a mount that stopped answering:
// every open and stat of it is held in the kernel (a seccomp filter loaded
// into the program). A quit right after the launch, and SIGTERM once a
// read of it is held, end the program with status 0 while the read is
// still held, and the package holds only what it held.
class HeldMediaProcess : public ProcessFixture {
 protected:
  // Writes a package with one timeline, track and clip, and sets up the environment that holds its
  // media file.
  fs::path heldPackage() {
    const fs::path package = root / "Hung.tremvalo";
    fs::create_directories(package / "media");
    std::ofstream(package / "media/stalled.mp4") << "not answering";
    tremvalo::MediaManifestEntry entry;
    entry.id = "A0000000-0000-4000-8000-000000000001";
    entry.name = "stalled";
    entry.type = tremvalo::ClipType::video;
    entry.duration = 4;
    entry.hasAudio = true;
    entry.source = tremvalo::MediaSource::project("media/stalled.mp4");
    tremvalo::MediaManifest manifest;
    manifest.entries.push_back(entry);
    tremvalo::Clip clip;
    // The clip refers to the manifest entry by id; this link ties the timeline to the stalled
    // file.
    clip.mediaRef = entry.id;
    clip.durationFrames = 90;
    tremvalo::Track track;
    track.type = tremvalo::ClipType::video;
    track.clips.push_back(clip);
    tremvalo::Timeline timeline;
    timeline.name = "Main";
    timeline.tracks.push_back(track);
    tremvalo::ProjectFile file;
    file.activeTimelineId = timeline.id;
    file.openTimelineIds = std::vector<std::string>{timeline.id};
    file.timelines.push_back(timeline);
    std::ofstream(package / "project.json") << *tremvalo::encodeProjectFile(file);
    std::ofstream(package / "media.json") << *tremvalo::encodeMediaManifest(manifest);
    // Goes into the children's environment only, so the test process itself can still open the
    // file when contentsOf() reads it.
    env["LD_PRELOAD"] = TREMVALO_HELD_OPENS_PRELOAD;
    env["TREMVALO_TEST_HELD_MARKER"] = "stalled.mp4";
    return package;
  }

  // Maps relative paths to bytes, so comparing two maps finds files that were added, removed or
  // changed. Empty folders do not show.
  static std::map<std::string, std::string> contentsOf(const fs::path& package) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(package))
      if (e.is_regular_file()) out[fs::relative(e.path(), package).string()] = read(e.path());
    return out;
  }

  // Standard error until `line` shows or the process ends; false past a
  // minute (then the process is killed, so the test ends).
  static bool readUntil(Running& running, std::string& text, const std::string& line) {
    // 1200 rounds of 50 ms make the minute. The descriptor must be non-blocking, or read() would
    // wait inside a round and the limit would never be reached.
    for (int i = 0; i < 1200; ++i) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(running.stderrFd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
      // An empty `line` asks for the end of the program instead of a text.
      if (!line.empty() && text.find(line) != std::string::npos) return true;
      // 0 is the end of the stream, while -1 here means no data yet and leads to another round. An
      // end that comes before the wanted line gives false.
      if (n == 0) return line.empty();  // the program closed its end: it ended
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(running.pid, SIGKILL);
    return false;
  }
};

TEST_F(HeldMediaProcess, AQuitOrSIGTERMWhileAReadIsHeldEndsTheProgram) {
  for (const bool signalled : {false, true}) {
    SCOPED_TRACE(signalled ? "SIGTERM" : "quit after launch");
    const fs::path package = heldPackage();
    // Taken before the program starts, so whatever it writes into the package shows up as a
    // difference.
    const auto before = contentsOf(package);
    std::vector<std::string> args{package.string()};
    // The option goes in front of the package path.
    if (!signalled) args.insert(args.begin(), "--quit-after-launch");
    Running running = spawn(TREMVALO_STUDIO_EXECUTABLE, args);
    ::fcntl(running.stderrFd, F_SETFL, O_NONBLOCK);
    std::string text;
    if (signalled) {
      // SIGTERM is sent only after the report of a held open, so that it arrives while the read is
      // stuck.
      ASSERT_TRUE(readUntil(running, text, "held-open ")) << text;
      ::kill(running.pid, SIGTERM);
    }
    const bool ended = readUntil(running, text, "");
    ::close(running.stderrFd);
    // The wait cannot hang on a stuck program, because readUntil() has killed it on a time-out.
    // The asserts come after it, so no process is left behind when one fails.
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    ASSERT_TRUE(ended) << "still running a minute on; killed\n" << text;
    // Without a held read a clean exit would prove nothing, so the report must appear in both
    // rounds.
    EXPECT_NE(text.find("held-open "), std::string::npos)
        << "a read of the file was held\n" << text;
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    auto after = contentsOf(package);
    // The lock file is the one addition allowed; erasing it does nothing when it is absent.
    after.erase(".tremvalo.lock");
    EXPECT_EQ(after, before) << "nothing written into the package";
    // The next round writes the package anew and starts from the same contents.
    fs::remove_all(package);
  }
}

}  // namespace
