#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/project/ProjectStorage.h"

using namespace tremvalo;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  explicit TempDir(const fs::path& under = fs::temp_directory_path()) {
    std::string tmpl = (under / "tremvalo-storage-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::optional<std::string> readFile(const fs::path& p) {
  if (!fs::is_regular_file(p)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in the folder, so that a leftover temporary file shows.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Op { move, copy };
enum class Outcome { ok, tooLarge, systemError };

struct Row {
  const char* name;
  Op op;
  std::optional<size_t> sourceBytes;   // none: no source file
  const char* destination;             // relative to the case folder
  std::optional<std::string> existing; // what is at the destination before
  std::optional<int64_t> maxBytes;
  Outcome outcome;
};

}  // namespace

TEST(FileIO, MovesAndCopies) {
  const Row rows[] = {
      {"move at the limit", Op::move, 2048, "out/file.bin", std::nullopt, 2048, Outcome::ok},
      {"move one over the limit", Op::move, 2048, "out/file.bin", "old", 2047, Outcome::tooLarge},
      {"move into a missing folder", Op::move, 10, "out/a/b/file.bin", std::nullopt, std::nullopt, Outcome::ok},
      {"move onto a file", Op::move, 5, "out/file.bin", "old contents", std::nullopt, Outcome::ok},
      {"move an empty file, limit 0", Op::move, 0, "out/file.bin", std::nullopt, 0, Outcome::ok},
      {"move with a negative limit", Op::move, 0, "out/file.bin", std::nullopt, -1, Outcome::tooLarge},
      // The old destination survives a move that cannot happen.
      {"move a missing source", Op::move, std::nullopt, "out/file.bin", "old", std::nullopt,
       Outcome::systemError},
      {"move below a file", Op::move, 5, "out/blocker/file.bin", std::nullopt, std::nullopt,
       Outcome::systemError},
      {"copy at the limit", Op::copy, 2048, "out/file.bin", "old", 2048, Outcome::ok},
      {"copy one over the limit", Op::copy, 2048, "out/file.bin", "old", 2047, Outcome::tooLarge},
      {"copy into a missing folder", Op::copy, 10, "out/a/b/file.bin", std::nullopt, std::nullopt, Outcome::ok},
      {"copy onto a file", Op::copy, 5, "out/file.bin", "old contents", std::nullopt, Outcome::ok},
      {"copy a missing source", Op::copy, std::nullopt, "out/file.bin", "old", std::nullopt,
       Outcome::systemError},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir tmp;
    const fs::path source = tmp.path / "in" / "download.bin";
    const fs::path destination = tmp.path / r.destination;
    const std::string bytes(r.sourceBytes.value_or(0), 'x');
    if (r.sourceBytes) writeFile(source, bytes);
    if (r.existing) writeFile(destination, *r.existing);
    writeFile(tmp.path / "out" / "blocker", "a file where a folder would go");

    const auto result = r.op == Op::move
                            ? FileIO::moveReplacingDestination(source, destination, r.maxBytes)
                            : FileIO::copyReplacingDestination(source, destination, r.maxBytes);

    ASSERT_EQ(result.hasValue(), r.outcome == Outcome::ok);
    if (r.outcome == Outcome::tooLarge) {
      EXPECT_EQ(result.error(), FileIOError::fileTooLarge(static_cast<int64_t>(bytes.size()), *r.maxBytes));
      EXPECT_EQ(result.error().description(),
                "file exceeds max size (" + std::to_string(bytes.size()) + " > " + std::to_string(*r.maxBytes) +
                    " bytes)");
    }
    if (r.outcome == Outcome::systemError) {
      EXPECT_EQ(result.error().kind, FileIOError::Kind::fileSystem);
      EXPECT_NE(result.error().code, 0);
      EXPECT_FALSE(result.error().description().empty());
    }
    const bool sourceKept = r.op == Op::copy && r.sourceBytes;
    EXPECT_EQ(readFile(source), sourceKept ? std::optional(bytes) : std::nullopt);
    EXPECT_EQ(readFile(destination), r.outcome == Outcome::ok ? std::optional(bytes) : r.existing);
    if (fs::is_directory(destination.parent_path())) {
      std::vector<std::string> expected;
      if (fs::exists(destination)) expected.push_back(destination.filename().string());
      if (destination.parent_path() == tmp.path / "out") expected.push_back("blocker");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(entries(destination.parent_path()), expected);
    }
  }
}

TEST(FileIO, TooLargeText) {
  EXPECT_EQ(FileIOError::fileTooLarge(12, 10).description(), "file exceeds max size (12 > 10 bytes)");
}

// A folder at the destination is the user's, whatever it holds.
TEST(FileIO, LeavesAFolderAtTheDestination) {
  TempDir tmp;
  writeFile(tmp.path / "a.bin", "new");
  writeFile(tmp.path / "dest" / "inside.txt", "old");
  writeFile(tmp.path / "b.bin", "new");
  const auto moved = FileIO::moveReplacingDestination(tmp.path / "a.bin", tmp.path / "dest");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, EISDIR);
  EXPECT_FALSE(FileIO::copyReplacingDestination(tmp.path / "b.bin", tmp.path / "dest"));
  EXPECT_EQ(readFile(tmp.path / "dest" / "inside.txt"), "old");
  EXPECT_EQ(entries(tmp.path), (std::vector<std::string>{"b.bin", "dest"}));
  EXPECT_EQ(entries(tmp.path / "dest"), std::vector<std::string>{"inside.txt"});
}

TEST(FileIO, MovingAFileOntoItselfKeepsIt) {
  TempDir tmp;
  writeFile(tmp.path / "a.bin", "data");
  ASSERT_TRUE(FileIO::moveReplacingDestination(tmp.path / "a.bin", tmp.path / "a.bin"));
  EXPECT_EQ(readFile(tmp.path / "a.bin"), "data");
}

TEST(FileIO, CopyRefusesAFolderSource) {
  TempDir tmp;
  fs::create_directories(tmp.path / "folder");
  const auto result = FileIO::copyReplacingDestination(tmp.path / "folder", tmp.path / "out" / "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EISDIR);
  EXPECT_TRUE(entries(tmp.path / "out").empty());
}

// A move across file systems cannot rename; it copies beside the
// destination and renames that over it.
TEST(FileIO, MovesAcrossFileSystems) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempDir other("/dev/shm");
  TempDir here;
  struct stat a{}, b{};
  ::stat(other.path.c_str(), &a);
  ::stat(here.path.c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";

  const fs::path source = other.path / "download.bin";
  const fs::path destination = here.path / "media" / "clip.bin";
  writeFile(source, std::string(300'000, 'y'));
  ::chmod(source.c_str(), 0640);
  writeFile(destination, "old");

  ASSERT_TRUE(FileIO::moveReplacingDestination(source, destination, 300'000));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(readFile(destination), std::string(300'000, 'y'));
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(destination.parent_path()), std::vector<std::string>{"clip.bin"});

  writeFile(source, std::string(10, 'z'));
  const auto refused = FileIO::moveReplacingDestination(source, destination, 9);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FileIOError::fileTooLarge(10, 9));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(readFile(destination), std::string(300'000, 'y'));
}

// What copies cut short leave in a package's media folder, beside what
// only looks like it: a leftover goes; a name of another shape, a link, a
// folder and a temporary a copy still holds stay, as does the link's
// target.
TEST(FileIO, TheTemporariesOfCopiesCutShortAreSweptAndNothingElse) {
  TempDir tmp;
  const fs::path package = tmp.path / "Cut.tremvalo", media = package / "media";
  const fs::path outside = tmp.path / "outside.mp4";
  writeFile(outside, "the user's own");
  writeFile(media / "walk.mp4", "media");
  const std::vector<std::string> swept = {".walk.mp4.tmp-Ab3dE9", ".clip 1.m4a.tmp-000000"};
  for (const std::string& name : swept) writeFile(media / name, "half a copy");
  const std::vector<std::string> kept = {
      ".walk.mp4.tmp-Ab3dE",    // five characters, not mkostemp's six
      ".walk.mp4.tmp-Ab3dE9x",  // seven
      "walk.mp4.tmp-Ab3dE9",    // not hidden
      ".walk.mp4.tmp-Ab_dE9",   // not a letter or digit
      ".tmp-Ab3dE9",            // no name before the mark
      ".walk.mp4.partial",      // another writer's naming
  };
  for (const std::string& name : kept) writeFile(media / name, "not ours");
  fs::create_symlink(outside, media / ".link.mp4.tmp-Zz9Yy8");
  fs::create_directory(media / ".folder.mp4.tmp-QwErTy");
  // A copy still writing holds its temporary locked, as the copy does.
  writeFile(media / ".busy.mp4.tmp-HeLd01", "being written");
  const int busy = ::open((media / ".busy.mp4.tmp-HeLd01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(busy, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(FileIO::sweepCopyTemporaries(package.string(), "media"), swept.size());
  std::vector<std::string> left = kept;
  left.insert(left.end(), {"walk.mp4", ".link.mp4.tmp-Zz9Yy8", ".folder.mp4.tmp-QwErTy", ".busy.mp4.tmp-HeLd01"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(entries(media), left);
  EXPECT_EQ(readFile(outside), "the user's own");

  ::close(busy);
  EXPECT_EQ(FileIO::sweepCopyTemporaries(package.string(), "media"), 1u) << "once its copy let it go";
  EXPECT_FALSE(fs::exists(media / ".busy.mp4.tmp-HeLd01"));
}

// A media folder that is a link out of the package is not swept through.
TEST(FileIO, NoSweepThroughALinkedMediaFolder) {
  TempDir tmp;
  const fs::path package = tmp.path / "Linked.tremvalo", elsewhere = tmp.path / "elsewhere";
  writeFile(elsewhere / ".notes.txt.tmp-Ab3dE9", "someone else's");
  fs::create_directories(package);
  fs::create_directory_symlink(elsewhere, package / "media");
  EXPECT_EQ(FileIO::sweepCopyTemporaries(package.string(), "media"), 0u);
  EXPECT_EQ(readFile(elsewhere / ".notes.txt.tmp-Ab3dE9"), "someone else's");
  EXPECT_EQ(FileIO::sweepCopyTemporaries((tmp.path / "Missing.tremvalo").string(), "media"), 0u);
}

TEST(LayoutPreset, StoredTexts) {
  EXPECT_EQ(kAllLayoutPresets,
            (std::array{LayoutPreset::default_, LayoutPreset::media, LayoutPreset::vertical}));
  struct Row { const char* text; std::optional<LayoutPreset> preset; };
  const Row rows[] = {
      {"default", LayoutPreset::default_}, {"media", LayoutPreset::media},
      {"vertical", LayoutPreset::vertical}, {"Media", std::nullopt},
      {"DEFAULT", std::nullopt}, {"vertical ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(layoutPresetFromString(r.text), r.preset) << r.text;
    if (r.preset) {
      EXPECT_EQ(toString(*r.preset), r.text);
    }
  }
}

TEST(Gcd, Euclid) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Row { int64_t a, b, gcd; };
  const Row rows[] = {
      {1920, 1080, 120}, {1080, 1920, 120}, {3840, 2160, 240}, {7, 0, 7}, {0, 7, 7},
      {0, 0, 0}, {17, 5, 1}, {1, 1, 1}, {-4, 6, 2}, {4, -6, -2},  // the sign follows the dividends
      {kMin, -1, -1}, {kMin, 0, kMin},
  };
  for (const auto& r : rows) EXPECT_EQ(gcd(r.a, r.b), r.gcd) << r.a << ", " << r.b;
}

// QStandardPaths reads HOME and XDG_CONFIG_HOME on each call, so the
// tests point them at a temporary folder.
class StorageDirectory : public ::testing::Test {
 protected:
  TempDir home;
  std::optional<std::string> savedHome, savedConfig;

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) savedHome = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) savedConfig = c;
    ::setenv("HOME", home.path.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    restore("HOME", savedHome);
    restore("XDG_CONFIG_HOME", savedConfig);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
};

TEST_F(StorageDirectory, DocumentsFolderByDefault) {
  const fs::path expected = home.path / "Documents" / "Tremvalo Studio";
  EXPECT_EQ(Project::storageDirectory(), expected.string());
  Project::ensureStorageDirectory();
  EXPECT_TRUE(fs::is_directory(expected));
  writeFile(expected / "project-registry.json", "[]");
  Project::ensureStorageDirectory();  // an existing folder is fine and kept
  EXPECT_EQ(readFile(expected / "project-registry.json"), "[]");
}

TEST_F(StorageDirectory, FollowsTheXdgDocumentsFolder) {
  writeFile(home.path / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n");
  Project::ensureStorageDirectory();
  EXPECT_TRUE(fs::is_directory(home.path / "Dokumenty" / "Tremvalo Studio"));
  EXPECT_FALSE(fs::exists(home.path / "Documents"));
}

TEST_F(StorageDirectory, FailureIsIgnored) {
  writeFile(home.path / "Documents", "a file, not a folder");
  Project::ensureStorageDirectory();
  EXPECT_TRUE(fs::is_regular_file(home.path / "Documents"));
}
