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

