#include "engine/project/ProjectStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/platform/base/FileCopy.h"
#include "core/platform/base/OpenBeneath.h"

namespace fs = std::filesystem;

namespace tremvalo {

namespace Project {

std::string storageDirectory() {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty())
    documents = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/Documents";
  return QFile::encodeName(documents + QStringLiteral("/Tremvalo Studio")).toStdString();
}

void ensureStorageDirectory() {
  std::error_code ignored;
  fs::create_directories(storageDirectory(), ignored);
}

}  // namespace Project

FileIOError FileIOError::fileTooLarge(int64_t size, int64_t maxBytes) {
  FileIOError e;
  e.kind = Kind::fileTooLarge;
  e.size = size;
  e.maxBytes = maxBytes;
  return e;
}

std::string FileIOError::description() const {
  if (kind == Kind::fileTooLarge)
    return "file exceeds max size (" + std::to_string(size) + " > " + std::to_string(maxBytes) + " bytes)";
  return message;
}

namespace {

FileIOError systemError(int err, const std::string& what) {
  FileIOError e;
  e.code = err;
  e.message = what + ": " + files::describeError(err);
  return e;
}

std::string parentFolder(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the error a deferred write may surface here.
  int close() {
    const int result = ::close(fd);
    fd = -1;
    return result == 0 ? 0 : errno;
  }
};

// The steps both operations begin with: the destination's folder, then the
// size limit on the source.
Expected<void, FileIOError> prepare(const std::string& from, const std::string& to,
                                    std::optional<int64_t> maxBytes) {
  const std::string folder = parentFolder(to);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(systemError(ec.value(), "cannot create folder " + folder));
  // Unreadable attributes count as 0 bytes; the move or copy then reports
  // the real problem.
  struct stat st{};
  const int64_t size = ::stat(from.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (maxBytes && size > *maxBytes) return unexpected(FileIOError::fileTooLarge(size, *maxBytes));
  return Ok{};
}

// Renames `from` over `to`: 0 or an errno. A file in the way is replaced
// by the rename itself; a folder in the way is left where it is (EISDIR):
// it is not ours to remove.
int renameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Copies `from` into a temporary file beside `to` and renames it over
// `to`, so that `to` is either untouched or the complete copy.
Expected<void, FileIOError> copyIntoPlace(const std::string& from, const std::string& to) {
  // O_NONBLOCK so that a FIFO cannot block the open; it is refused below.
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return unexpected(systemError(errno, "cannot open " + from));
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return unexpected(systemError(errno, "cannot read attributes of " + from));
  if (!S_ISREG(st.st_mode))
    return unexpected(systemError(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "cannot copy " + from));
  ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);

  const std::string folder = parentFolder(to);
  // Only what the file holds is written (a sparse file keeps its holes),
  // and only where the disk has room for it.
  if (auto room = files::ensureFreeSpace(folder, files::bytesHeld(in.fd)); !room) {
    FileIOError e;
    e.code = room.error().code;
    e.message = room.error().message;
    return unexpected(e);
  }
  std::string temporary = folder + "/." + fs::path(to).filename().string() + ".tmp-XXXXXX";
  Fd out{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (out.fd < 0) return unexpected(systemError(errno, "cannot create a temporary file in " + folder));
  // Locked until it is in place, past the close below (the lock belongs to
  // this second descriptor's open file too): a sweep at a project's open,
  // in this process or another, leaves a held temporary alone.
  Fd held{::dup(out.fd)};
  if (held.fd >= 0) ::flock(held.fd, LOCK_EX | LOCK_NB);
  auto fail = [&](int err, const std::string& what) -> Expected<void, FileIOError> {
    ::unlink(temporary.c_str());
    return unexpected(systemError(err, what));
  };
  // mkostemp makes the file 0600; the copy keeps the source's mode.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(errno, "cannot set the mode of " + temporary);
  if (int err = files::copyHeldBytes(in.fd, out.fd)) return fail(err, "cannot copy " + from + " to " + temporary);
  if (::fsync(out.fd) != 0) return fail(errno, "cannot flush " + temporary);
  if (int err = out.close()) return fail(err, "cannot close " + temporary);
  if (int err = renameOver(temporary, to)) return fail(err, "cannot replace " + to);
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return Ok{};
}

}  // namespace

namespace FileIO {

Expected<void, FileIOError> moveReplacingDestination(const std::string& from, const std::string& to,
                                                     std::optional<int64_t> maxBytes) {
  bool renamed = false;
  auto result = [&]() -> Expected<void, FileIOError> {
    if (auto ready = prepare(from, to, maxBytes); !ready) return ready;
    const int err = renameOver(from, to);
    if (err == 0) {
      renamed = true;
      return Ok{};
    }
    if (err != EXDEV) return unexpected(systemError(err, "cannot move " + from + " to " + to));
    return copyIntoPlace(from, to);  // another file system
  }();
  // The caller has handed the file over and never finds it at `from`
  // again. Only a renamed source is left alone: `from` may name the
  // destination itself.
  if (!renamed) {
    std::error_code ignored;
    fs::remove(from, ignored);
  }
  return result;
}

Expected<void, FileIOError> copyReplacingDestination(const std::string& from, const std::string& to,
                                                     std::optional<int64_t> maxBytes) {
  if (auto ready = prepare(from, to, maxBytes); !ready) return ready;
  return copyIntoPlace(from, to);
}

bool isCopyTemporaryName(std::string_view name) {
  // mkostemp's six characters come from letters and digits only.
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kRandom = 6;
  if (name.size() < 1 + 1 + kMark.size() + kRandom || name.front() != '.') return false;
  const size_t mark = name.size() - kRandom - kMark.size();
  if (name.substr(mark, kMark.size()) != kMark) return false;
  for (char c : name.substr(mark + kMark.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

size_t sweepCopyTemporaries(const std::string& package, std::string_view relative) {
  auto folder = files::openFolderBeneath(package, relative);
  if (!folder) return 0;
  const int listed = ::dup(folder->fd());
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  // Names first: unlinking while the listing runs may skip entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (isCopyTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  size_t removed = 0;
  for (const std::string& name : names) {
    // O_NOFOLLOW: a link of that name is neither followed nor removed.
    Fd file{::openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;  // a copy still writes it
    // Only the file judged, not another put under its name meanwhile.
    struct stat named {};
    if (::fstatat(folder->fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino)
      continue;
    if (::unlinkat(folder->fd(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace FileIO

std::string_view toString(LayoutPreset preset) {
  switch (preset) {
    case LayoutPreset::default_: return "default";
    case LayoutPreset::media: return "media";
    case LayoutPreset::vertical: return "vertical";
  }
  return "default";
}

std::optional<LayoutPreset> layoutPresetFromString(std::string_view text) {
  for (LayoutPreset preset : kAllLayoutPresets)
    if (toString(preset) == text) return preset;
  return std::nullopt;
}

int64_t gcd(int64_t a, int64_t b) {
  while (b != 0) {
    // INT64_MIN % -1 overflows; its remainder is 0.
    const int64_t remainder = b == -1 ? 0 : a % b;
    a = b;
    b = remainder;
  }
  return a;
}

}  // namespace tremvalo
