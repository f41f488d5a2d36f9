/*
 * Copies sparse files by walking their data extents and leaving the gaps unwritten, and checks
 * free space beforehand. copyHeldBytes finds each extent and hands it to copySpan, which lets the
 * kernel copy it or falls back to a buffer. Results are plain errno values, which describeError
 * turns into text.
 */
#include "core/platform/base/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tremvalo::files {
namespace {

// Writes [at, end) of `in` at the same offsets of `out`.
int copySpan(int in, int out, off_t at, off_t end) {
  bool kernelCopies = true;
  std::vector<char> buffer;
  while (at < end) {
    const size_t want = static_cast<size_t>(std::min<off_t>(end - at, off_t(1) << 30));
    if (kernelCopies) {
      // The call advances the offsets it is given, so it gets copies; passing offsets also leaves
      // both descriptors' positions alone.
      off_t from = at, to = at;
      const ssize_t n = ::copy_file_range(in, &from, out, &to, want, 0);
      if (n > 0) {
        at += n;
        continue;
      }
      if (n == 0) return EIO;  // shorter than it said: changed meanwhile
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      // The fallback resumes at the current offset, keeping what the kernel already copied, and
      // lasts for the rest of this span.
      kernelCopies = false;  // file systems that cannot: by hand
    }
    if (buffer.empty()) buffer.resize(1 << 20);
    const ssize_t n = ::pread(in, buffer.data(), std::min(want, buffer.size()), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, buffer.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
    at += n;
  }
  return 0;
}

// In megabytes, in the digits of every locale.
std::string megabytes(int64_t bytes, bool up) {
  return std::to_string((bytes + (up ? 999'999 : 0)) / 1'000'000) + " MB";
}

}  // namespace

int64_t bytesHeld(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  // st_blocks counts 512-byte units whatever the file system's block size. A 10-byte file in one
  // 4096-byte block gives min(10, 8 * 512) = 10.
  return std::min<int64_t>(st.st_size, int64_t(st.st_blocks) * 512);
}

int copyHeldBytes(int in, int out) {
  struct stat st{};
  if (::fstat(in, &st) != 0) return errno;
  const off_t size = st.st_size;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL) return errno;
      data = at;  // no hole-finding here: all of it is data
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    // The size was taken at the start, so data appended since then is cut off here.
    if (int err = copySpan(in, out, data, std::min(hole, size))) return err;
    at = hole;
  }
  // Sets the full length, which a trailing hole would otherwise leave short.
  return ::ftruncate(out, size) == 0 ? 0 : errno;
}

Expected<void, FileError> ensureFreeSpace(const std::string& folder, int64_t bytes) {
  struct statvfs vfs{};
  if (::statvfs(folder.c_str(), &vfs) != 0) return Ok{};  // the copy then says what is wrong
  // f_bavail leaves out blocks reserved for root, and f_frsize is the unit it is counted in.
  const int64_t free = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
  if (bytes + kFreeSpaceReserve <= free) return Ok{};
  return unexpected(FileError{ENOSPC, "not enough space on the disk: " + megabytes(bytes, true) + " to write, " +
                                          megabytes(free, false) + " free in " + folder + ", of which " +
                                          megabytes(kFreeSpaceReserve, false) + " stay free for other programs"});
}

std::string describeError(int err) {
  if (err == ENOSPC || err == EDQUOT) return "not enough space on the disk";
  return std::strerror(err);
}

}  // namespace tremvalo::files
