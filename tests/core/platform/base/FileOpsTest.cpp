#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/PartialFiles.h"
#include "TempDir.h"

using namespace tremvalo;
namespace fs = std::filesystem;

namespace {
using testsupport::TempDir;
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

// A chain of links longer than PATH_MAX from the package to the user's
// memo: 20 folders of 99 characters behind one link, 21 more behind the
// next. A walk by names cannot tell where it ends and counts it as
// leaving; opening it beneath the package is refused by the kernel.
TEST(FileOps, AChainOfLinksLongerThanPathMaxLeadsNowhere) {
  TempDir d;
  const fs::path pkg = d.path / "Shared.tremvalo", user = d.path / "user";
  fs::create_directories(pkg / "media");
  fs::create_directories(user);
  std::ofstream(user / "memo.wav") << "my voice";
  // Deeper than a path can name: made folder by folder from descriptors.
  fs::create_directories(pkg / "deep");
  int at = ::open((pkg / "deep").c_str(), O_PATH | O_DIRECTORY);
  fs::path first, second;
  for (int i = 0; i < 41; ++i) (i < 20 ? first : second) /= std::string(99, char(i < 20 ? 'a' + i : 'A' + i - 20));
  for (int i = 0; i < 41; ++i) {
    const std::string name(99, char(i < 20 ? 'a' + i : 'A' + i - 20));
    if (i == 20) ASSERT_EQ(::symlinkat(second.c_str(), at, "e"), 0);
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0) << i;
    const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  // From the end of the chain, back up and out to the user's memo.
  std::string up;
  for (int i = 0; i < 43; ++i) up += "../";
  ASSERT_EQ(::symlinkat((up + "user/memo.wav").c_str(), at, "memo.wav"), 0);
  ::close(at);
  fs::create_directory_symlink(fs::path("..") / "deep" / first, pkg / "media" / "d");
  const std::string named = (pkg / "media" / "d" / "e" / "memo.wav").string();
  EXPECT_TRUE(files::leavesThroughLink(pkg.string(), named));
  for (const bool withoutOpenat2 : {false, true}) {
    files::testing::setWithoutOpenat2(withoutOpenat2);
    EXPECT_FALSE(files::openBeneath(pkg.string(), "media/d/e/memo.wav")) << "the memo was reached";
  }
  files::testing::setWithoutOpenat2(false);
  // The tree is deeper than a path names: removed as rm removes it.
  EXPECT_EQ(std::system(("rm -rf '" + d.path.string() + "'").c_str()), 0);
}

// Opening by descriptor beneath a folder: inside files and links that
// stay inside open; every way out is refused, whichever road (openat2 or
// the component walk, which refuses every link) the kernel offers. A link
// swapped in between a check and the open makes no difference: there is
// no check apart from the open.
TEST(FileOps, OpenBeneathReachesOnlyThePackagesOwnFiles) {
  TempDir d;
  const fs::path pkg = d.path / "Shared.tremvalo", user = d.path / "user";
  fs::create_directories(pkg / "media");
  fs::create_directories(user / ".ssh");
  std::ofstream(user / ".ssh" / "id_rsa") << "KEY";
  std::ofstream(pkg / "media" / "own.wav") << "OWN";
  fs::create_symlink(user / ".ssh" / "id_rsa", pkg / "media" / "key.flac");
  fs::create_symlink("../../user/.ssh/id_rsa", pkg / "media" / "relative.flac");
  fs::create_symlink("/proc/self/root" + (user / ".ssh" / "id_rsa").string(), pkg / "media" / "root.flac");
  fs::create_symlink("/proc/self/cwd/x", pkg / "media" / "cwd.flac");
  fs::create_symlink("own.wav", pkg / "media" / "alias.wav");
  fs::create_directory_symlink(user / ".ssh", pkg / "keys");
  ::mkfifo((pkg / "media" / "pipe.wav").c_str(), 0600);
  const auto read = [&](const std::string& relative) -> std::optional<std::string> {
    auto opened = files::openBeneath(pkg.string(), relative);
    if (!opened) return std::nullopt;
    char buffer[16] = {};
    const ssize_t n = ::read(opened->fd(), buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
  };
  for (const bool withoutOpenat2 : {false, true}) {
    SCOPED_TRACE(withoutOpenat2 ? "component walk" : "openat2");
    files::testing::setWithoutOpenat2(withoutOpenat2);
    EXPECT_EQ(read("media/own.wav"), "OWN");
    // A link that stays inside: followed by openat2, refused by the walk.
    EXPECT_EQ(read("media/alias.wav"), files::hasOpenat2() ? std::optional<std::string>("OWN") : std::nullopt);
    EXPECT_FALSE(files::openOutside("/proc/self/root" + (user / ".ssh" / "id_rsa").string()));
    EXPECT_TRUE(files::openOutside((user / ".ssh" / "id_rsa").string()));
    for (const char* out : {"media/key.flac", "media/relative.flac", "media/root.flac", "media/cwd.flac",
                            "keys/id_rsa", "../user/.ssh/id_rsa", "media/../../user/.ssh/id_rsa", "media/pipe.wav",
                            "media", "", "/etc/passwd", "media/not-there.wav"})
      EXPECT_EQ(read(out), std::nullopt) << out;
  }
  files::testing::setWithoutOpenat2(false);

  // A link exchanged with the real file just before the open: what opens
  // is the file, or nothing; never the key.
  static fs::path swapped, genuine;
  swapped = pkg / "media" / "swap.wav";
  genuine = pkg / "media" / "real.wav";
  std::ofstream(genuine) << "WAV";
  fs::create_symlink(user / ".ssh" / "id_rsa", swapped);
  files::testing::setBeforeOpenHook([](const std::string&, std::string_view) {
    fs::path t = swapped;
    t += ".t";
    fs::rename(swapped, t);
    fs::rename(genuine, swapped);
    fs::rename(t, genuine);
  });
  for (int i = 0; i < 4; ++i) {
    const auto got = read("media/swap.wav");
    EXPECT_NE(got, "KEY");
    EXPECT_EQ(got, i % 2 == 0 ? std::optional<std::string>("WAV") : std::nullopt) << i;
  }
  files::testing::setBeforeOpenHook(nullptr);
}

// A path inside a confined folder is opened beneath it, whoever names it;
// one outside is opened as the user gave it, or, named by a file, never as
// a link nor through /proc. Folders open beneath a folder the same way.
TEST(FileOps, OpenNamedConfinesWhatLiesInAPackage) {
  TempDir d;
  const fs::path pkg = d.path / "Shared.tremvalo", user = d.path / "user";
  fs::create_directories(pkg / "media" / "sub");
  fs::create_directories(user);
  std::ofstream(user / "memo.wav") << "MEMO";
  std::ofstream(pkg / "media" / "own.wav") << "OWN";
  fs::create_symlink(user / "memo.wav", pkg / "media" / "memo.wav");
  fs::create_symlink(user / "memo.wav", d.path / "alias.wav");
  fs::create_directory_symlink(user, pkg / "media" / "linked");
  files::confineToFolder(pkg.string() + "/");
  const auto read = [](const Expected<files::OpenedFile, files::FileError>& opened) -> std::string {
    if (!opened) return "refused";
    char buffer[16] = {};
    const ssize_t n = ::pread(opened->fd(), buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? size_t(n) : 0);
  };
  struct Row {
    fs::path path;
    files::NamedBy by;
    std::string expected;
  };
  const Row rows[] = {
      {pkg / "media" / "own.wav", files::NamedBy::user, "OWN"},
      {pkg / "media" / "sub" / ".." / "own.wav", files::NamedBy::user, "OWN"},
      {pkg / "media" / "memo.wav", files::NamedBy::user, "refused"},
      {pkg / "media" / "linked" / "memo.wav", files::NamedBy::user, "refused"},
      {pkg / "media" / "memo.wav", files::NamedBy::file, "refused"},
      {d.path / "alias.wav", files::NamedBy::user, "MEMO"},
      {d.path / "alias.wav", files::NamedBy::file, "refused"},
      {"/proc/self/root" + (user / "memo.wav").string(), files::NamedBy::file, "refused"},
      {user / "memo.wav", files::NamedBy::file, "MEMO"},
  };
  for (const Row& r : rows) EXPECT_EQ(read(files::openNamed(r.path.string(), r.by)), r.expected) << r.path;
  EXPECT_EQ(*files::readNamed((pkg / "media" / "own.wav").string(), 16), "OWN");
  EXPECT_FALSE(files::readNamed((pkg / "media" / "own.wav").string(), 2)) << "past the bound";

  for (const bool withoutOpenat2 : {false, true}) {
    files::testing::setWithoutOpenat2(withoutOpenat2);
    auto media = files::openFolderBeneath(pkg.string(), "media");
    ASSERT_TRUE(media) << withoutOpenat2;
    EXPECT_TRUE(files::openFolderBeneath(pkg.string(), "."));
    EXPECT_EQ(read(files::openBeneath(*media, "media", "own.wav")), "OWN");
    EXPECT_FALSE(files::openFolderBeneath(*media, "media", "linked"));
    EXPECT_FALSE(files::openFolderBeneath(*media, "media", "own.wav"));
    EXPECT_FALSE(files::openFolderBeneath(*media, "media", ".."));
  }
  files::testing::setWithoutOpenat2(false);
}

// The two namings of unfinished exports, and names that only look alike.
// An external path a package names that the user has not vouched for is
// withheld from every reader, under any lexical spelling and whoever names
// it, until it is admitted (the user's own project uses it, or the user
// chose it); a path inside a package is withheld the same way.
TEST(FileOps, AWithheldOutsidePathReachesNoReaderUntilAdmitted) {
  TempDir d;
  fs::create_directories(d.path / "home" / "u");
  fs::create_directories(d.path / "Other.tremvalo" / "media");
  std::ofstream(d.path / "home" / "u" / ".face") << "FACE";
  std::ofstream(d.path / "Other.tremvalo" / "media" / "clip.mp4") << "CLIP";
  const std::string face = (d.path / "home" / "u" / ".face").string();
  const std::string inPackage = (d.path / "Other.tremvalo" / "media" / "clip.mp4").string();
  files::confineToFolder((d.path / "Other.tremvalo").string());
  const int package = 0;
  files::withholdOutside(&package, face);
  files::withholdOutside(&package, inPackage);
  const std::string faceSpelled = (d.path / "home" / "." / "u" / "x" / ".." / ".face").string();
  for (const std::string& path : {face, faceSpelled, inPackage}) {
    for (const files::NamedBy by : {files::NamedBy::user, files::NamedBy::file}) {
      auto opened = files::openNamed(path, by);
      ASSERT_FALSE(opened) << path;
      EXPECT_EQ(opened.error().code, EACCES) << path;
    }
    EXPECT_FALSE(files::readNamed(path, 16)) << path;
  }
  EXPECT_FALSE(files::openOutside(face));
  // Admitted under any lexical spelling, it opens again; the other stays.
  files::admitOutside(faceSpelled);
  EXPECT_FALSE(files::isWithheldOutside(face));
  EXPECT_EQ(*files::readNamed(face, 16), "FACE");
  EXPECT_TRUE(files::openOutside(face));
  EXPECT_TRUE(files::isWithheldOutside(inPackage));
  files::releaseWithheld(&package);
}

// What a package withholds is its own: the program's own descriptors,
// reopened as /proc/self/fd/N, are never refused whatever a package names,
// and once the package is closed its paths open again for everyone.
TEST(FileOps, WithheldPathsBelongToThePackageThatWithholdsThem) {
  TempDir d;
  std::ofstream(d.path / "take.wav") << "RIFF";
  std::ofstream(d.path / "face.png") << "FACE";
  const std::string take = (d.path / "take.wav").string(), face = (d.path / "face.png").string();
  const int hostile = 0;
  auto opened = files::openRegularFile(take);
  ASSERT_TRUE(opened);
  for (const std::string& named :
       {std::string("/proc/self/fd/") + std::to_string(opened->fd()), std::string("/dev/fd/") + std::to_string(opened->fd()),
        std::string("//proc/self/fd/") + std::to_string(opened->fd()), std::string("/sys/../proc/self/fd/") +
        std::to_string(opened->fd())})
    files::withholdOutside(&hostile, named);
  files::withholdOutside(&hostile, face);
  EXPECT_EQ(*files::readNamed(opened->path(), 16), "RIFF");
  EXPECT_FALSE(files::readNamed(face, 16));
  files::releaseWithheld(&hostile);
  EXPECT_EQ(*files::readNamed(face, 16), "FACE");
}

// A withheld file is told by what it is, not how it is spelled: through a
// link, a hard link or another spelling of its folder it is the same file;
// an admitted path and other files are not withheld.
TEST(FileOps, AWithheldFileIsKnownUnderEverySpelling) {
  TempDir d;
  fs::create_directories(d.path / "home");
  std::ofstream(d.path / "home" / "memo.wav") << "MEMO";
  std::ofstream(d.path / "home" / "other.wav") << "OTHER";
  fs::create_symlink(d.path / "home" / "memo.wav", d.path / "link.wav");
  fs::create_hard_link(d.path / "home" / "memo.wav", d.path / "hard.wav");
  fs::create_directory_symlink(d.path / "home", d.path / "alias");
  const int hostile = 0;
  files::withholdOutside(&hostile, (d.path / "home" / "memo.wav").string());
  for (const fs::path& spelled : {d.path / "home" / "memo.wav", d.path / "link.wav", d.path / "hard.wav",
                                  d.path / "alias" / "memo.wav", d.path / "alias" / ".." / "home" / "memo.wav"}) {
    auto file = files::openRegularFile(spelled.string());
    ASSERT_TRUE(file) << spelled;
    EXPECT_TRUE(files::isWithheldFile(*file)) << spelled;
  }
  EXPECT_FALSE(files::isWithheldFile(*files::openRegularFile((d.path / "home" / "other.wav").string())));
  files::admitOutside((d.path / "link.wav").string());
  EXPECT_FALSE(files::isWithheldFile(*files::openRegularFile((d.path / "hard.wav").string())));
  files::releaseWithheld(&hostile);
}

// A path an agent gives is opened with ordinary links followed and no
// road through /proc: every spelling of the working folder, the root, a
// descriptor or a file of /proc itself is refused, naming why.
TEST(FileOps, OpeningAvoidingProcRefusesEveryProcSpelling) {
  TempDir d;
  std::ofstream(d.path / "memo.wav") << "MEMO";
  fs::create_symlink(d.path / "memo.wav", d.path / "link.wav");
  fs::create_directory_symlink("/proc/self", d.path / "self");
  const fs::path cwd = fs::current_path();
  fs::current_path(d.path);
  auto held = files::openRegularFile((d.path / "memo.wav").string());
  ASSERT_TRUE(held);
  const std::string fd = std::to_string(held->fd()), pid = std::to_string(::getpid());
  for (const bool without : {false, true}) {
    files::testing::setWithoutOpenat2(without);
    for (const std::string& refused : std::vector<std::string>{
             "/proc/self/cwd/memo.wav", "/proc/thread-self/cwd/memo.wav", "/proc/" + pid + "/cwd/memo.wav",
          "/proc/self/root" + (d.path / "memo.wav").string(), "/proc/self/fd/" + fd, "/dev/fd/" + fd,
          "/dev/fd/../cwd/memo.wav", "//proc/self/cwd/memo.wav", (d.path / "self" / "cwd" / "memo.wav").string(),
          "/proc/self/status"}) {
      auto opened = files::openAvoidingProc(refused);
      ASSERT_FALSE(opened) << refused << " without openat2: " << without;
      EXPECT_NE(opened.error().message.find("reached through /proc"), std::string::npos)
          << refused << ": " << opened.error().message;
    }
    EXPECT_TRUE(files::openAvoidingProc((d.path / "link.wav").string())) << without;
    EXPECT_TRUE(files::openAvoidingProc("memo.wav")) << without;
  }
  files::testing::setWithoutOpenat2(false);
  fs::current_path(cwd);
}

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

