#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/PartialFiles.h"

using namespace tremvalo;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tremvalo-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(FileOps, AtomicWriteReplacesAndLeavesNoTemporaries) {
  TempDir d;
  std::string p = (d.path / "project.json").string();
  ASSERT_TRUE(files::writeAtomically(p, "first"));
  ASSERT_TRUE(files::writeAtomically(p, "second"));
  auto back = files::readAll(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator{}), 1);
  auto missingDir = files::writeAtomically((d.path / "nope" / "x.json").string(), "x");
  EXPECT_FALSE(missingDir);
}

TEST(FileOps, ReadAllRefusesNonRegularAndOversizedFiles) {
  TempDir d;
  std::string fifo = (d.path / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = files::readAll(fifo);  // must not block
  EXPECT_FALSE(r);
  EXPECT_FALSE(files::readAll(d.path.string()));
  std::string big = (d.path / "big").string();
  std::ofstream(big) << std::string(100, 'x');
  EXPECT_FALSE(files::readAll(big, 99));
  EXPECT_TRUE(files::readAll(big, 100));
  EXPECT_FALSE(files::isRegularFile(fifo));
  EXPECT_TRUE(files::isRegularFile(big));
}

TEST(FileOps, RelativePathsStayInside) {
  struct Row { const char* rel; std::optional<std::string> out; };
  const Row rows[] = {
      {"media/a.mov", "/pkg/media/a.mov"},
      {"./media//a.mov", "/pkg/media/a.mov"},
      {"a.mov", "/pkg/a.mov"},
      {"../a.mov", std::nullopt},
      {"media/../../a.mov", std::nullopt},
      {"media/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..a.mov", "/pkg/..a.mov"},
  };
  for (const auto& r : rows) EXPECT_EQ(files::resolveInside("/pkg", r.rel), r.out) << r.rel;
  EXPECT_TRUE(files::isSafeFileName("ABC.png"));
  EXPECT_FALSE(files::isSafeFileName("../x"));
  EXPECT_FALSE(files::isSafeFileName(".."));
  EXPECT_FALSE(files::isSafeFileName(""));
}

// A shared package links its media to the user's key: every spelling of
// the package that reaches the link is caught, and nothing else is.
TEST(FileOps, ALinkOutOfThePackageIsCaughtUnderEverySpelling) {
  TempDir d;
  const fs::path pkg = d.path / "Shared.tremvalo", user = d.path / "user";
  fs::create_directories(pkg / "media");
  fs::create_directories(user / ".ssh");
  fs::create_directories(user / "Videos");
  std::ofstream(user / ".ssh" / "id_rsa") << "-----BEGIN OPENSSH PRIVATE KEY-----";
  std::ofstream(user / "Videos" / "home.wav") << "mine";
  std::ofstream(pkg / "media" / "own.wav") << "the package's";
  fs::create_symlink(user / ".ssh" / "id_rsa", pkg / "media" / "key.flac");
  fs::create_symlink("../../user/.ssh/id_rsa", pkg / "media" / "relative.flac");
  fs::create_symlink("own.wav", pkg / "media" / "alias.wav");
  fs::create_symlink("loop.wav", pkg / "media" / "loop.wav");
  fs::create_directory_symlink(pkg, user / "Linked.tremvalo");
  fs::create_directory_symlink(user / ".ssh", pkg / "keys");
  // A link of the user's that leads into the package and on to the key.
  fs::create_symlink("/proc/self/root" + (pkg / "media" / "key.flac").string(), user / "Videos" / "shortcut.flac");
  const std::string self = "/proc/self/root", byPid = "/proc/" + std::to_string(::getpid()) + "/root";
  const struct {
    fs::path path;
    bool leaves;
  } rows[] = {
      {pkg / "media" / "key.flac", true},
      {pkg / "media" / "relative.flac", true},
      {self + (pkg / "media" / "key.flac").string(), true},
      {byPid + (pkg / "media" / "key.flac").string(), true},
      {self + self + (pkg / "media" / "key.flac").string(), true},
      {user / "Linked.tremvalo" / "media" / "key.flac", true},
      {self + (user / "Linked.tremvalo" / "media" / "key.flac").string(), true},
      {pkg / "keys" / "id_rsa", true},
      {byPid + (pkg / "keys").string(), true},
      {user / "Videos" / "shortcut.flac", true},
      {pkg / "media" / "loop.wav", true},
      {pkg / "media" / "own.wav", false},
      {pkg / "media" / "alias.wav", false},
      {self + (pkg / "media" / "alias.wav").string(), false},
      {user / "Linked.tremvalo" / "media" / "own.wav", false},
      {user / "Videos" / "home.wav", false},
      {pkg / ".." / "user" / "Videos" / "home.wav", false},
      {user / ".ssh" / "id_rsa", false},  // named by the user, not through the package
      {pkg / "media" / "not-there.wav", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(files::leavesThroughLink(pkg.string(), r.path.string()), r.leaves) << r.path;
    // The package itself named by another spelling changes nothing.
    EXPECT_EQ(files::leavesThroughLink((user / "Linked.tremvalo").string(), r.path.string()), r.leaves) << r.path;
  }
}

// The two namings of unfinished exports, and names that only look alike.
TEST(PartialFiles, KnowsItsOwnNamesOnly) {
  const std::string id = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
  struct Row {
    std::string name;
    bool ours;
  };
  const Row rows[] = {
      {partial_files::beside("/x/Урок 1.mp4").filename().string(), true},
      {".Урок 1.mp4." + id + ".partial", true},
      {".mix.partial-" + id + ".wav", true},
      {".mix.partial-" + id, true},
      {"Урок 1.mp4." + id + ".partial", false},  // not hidden
      {".notes.txt.partial", false},
      {".mix.partial-" + id.substr(1) + ".wav", false},
      {".Урок 1.mp4." + id + ".partial.bak", false},
  };
  for (const Row& r : rows) EXPECT_EQ(partial_files::isPartialName(r.name), r.ours) << r.name;
}

