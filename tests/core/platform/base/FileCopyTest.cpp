// Copies keep a sparse file's holes, and a copy that would leave the disk
// without room is refused before anything is written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/platform/base/FileCopy.h"
#include "core/platform/base/OpenBeneath.h"
#include "TempDir.h"

using namespace tremvalo;
namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

int64_t allocated(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : -1;
}

void writeAt(int fd, off_t at, const std::string& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
}

std::string readAt(const fs::path& p, off_t at, size_t n) {
  files::OpenedFile f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out(n, '\0');
  out.resize(std::max<ssize_t>(0, ::pread(f.fd(), out.data(), n, at)));
  return out;
}

}  // namespace

// 100 GB long, a few kilobytes held: data at the start, in the middle
// after a hole and at the very end. The copy holds what the source holds,
// reads back the same at every place, and has the same length; the free
// space falls by no more than that.
TEST(FileCopy, ASparseFileIsCopiedWithItsHoles) {
  TempDir d;
  const fs::path from = d.path / "sparse.mp4", to = d.path / "copy.mp4";
  const off_t length = off_t(100) << 30, middle = off_t(37) << 30;
  {
    files::OpenedFile out(::open(from.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    writeAt(out.fd(), 0, std::string(40'000, 'a'));
    writeAt(out.fd(), middle, "middle");
    writeAt(out.fd(), length - 3, "end");
  }
  ASSERT_EQ(fs::file_size(from), uintmax_t(length));
  files::OpenedFile in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  const int64_t held = files::bytesHeld(in.fd());
  EXPECT_LT(held, 1 << 20);
  EXPECT_EQ(held, allocated(from));

  // What the folder takes of the disk, not the disk's free space, which
  // the tests running beside this one change too.
  const auto takenUnder = [](const fs::path& folder) {
    int64_t taken = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) taken += allocated(e.path());
    return taken;
  };
  const int64_t before = takenUnder(d.path);
  files::OpenedFile out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_EQ(files::copyHeldBytes(in.fd(), out.fd()), 0);
  ::fsync(out.fd());
  const int64_t after = takenUnder(d.path);

  EXPECT_EQ(fs::file_size(to), uintmax_t(length));
  EXPECT_LE(allocated(to), held + (1 << 20));
  EXPECT_LE(after - before, held + (8 << 20)) << "the folder took " << (after - before) << " bytes more";
  EXPECT_EQ(readAt(to, 0, 40'000), std::string(40'000, 'a'));
  EXPECT_EQ(readAt(to, middle - 2, 8), std::string(2, '\0') + "middle");
  EXPECT_EQ(readAt(to, length - 3, 3), "end");
  EXPECT_EQ(readAt(to, off_t(90) << 30, 4), std::string(4, '\0'));
}

// A dense file and an empty one copy byte for byte too.
TEST(FileCopy, PlainFilesCopyWhole) {
  TempDir d;
  for (const std::string& bytes : {std::string(), std::string(3'000'001, 'x')}) {
    const fs::path from = d.path / "in", to = d.path / "out";
    fs::remove(to);
    {
      files::OpenedFile out(::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!bytes.empty()) writeAt(out.fd(), 0, bytes);
    }
    files::OpenedFile in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    files::OpenedFile out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_EQ(files::copyHeldBytes(in.fd(), out.fd()), 0);
    EXPECT_EQ(readAt(to, 0, bytes.size() + 1), bytes);
  }
}

// More than the disk has free is refused with both figures; what fits
// with the reserve to spare passes.
TEST(FileCopy, FreeSpaceIsWeighedBeforeWriting) {
  TempDir d;
  struct statvfs vfs{};
  ASSERT_EQ(::statvfs(d.path.c_str(), &vfs), 0);
  const int64_t free = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
  EXPECT_TRUE(files::ensureFreeSpace(d.path.string(), 1000));
  const auto refused = files::ensureFreeSpace(d.path.string(), free);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ENOSPC);
  const std::string& said = refused.error().message;
  EXPECT_NE(said.find("not enough space on the disk: "), std::string::npos) << said;
  EXPECT_NE(said.find(" MB free in " + d.path.string()), std::string::npos) << said;
  EXPECT_EQ(files::describeError(ENOSPC), "not enough space on the disk");
}
