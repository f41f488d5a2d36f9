#include "project/ProjectPackage.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/base/FileOps.h"
#include "project/GenerationLogFile.h"
#include "utilities/Log.h"

namespace tremvalo::package {
namespace {

namespace fs = std::filesystem;

// Names of staged parts inside the package; the next save removes any an
// interrupted save left behind.
constexpr std::string_view kStagingPrefix = ".tremvalo-save-";

using Result = Expected<void, DocumentError>;

DocumentError systemError(int err, const std::string& what, const fs::path& path) {
  return DocumentError::fileSystem(err, what + " " + path.string() + ": " + std::strerror(err));
}

DocumentError fromFileError(const files::FileError& e) { return DocumentError::fileSystem(e.code, e.message); }

DocumentError fromErrorCode(const std::error_code& ec, const std::string& what, const fs::path& path) {
  return DocumentError::fileSystem(ec.value(), what + " " + path.string() + ": " + ec.message());
}

// A file or folder is at the path (following links). A path that cannot
// be examined counts as present, so that reading it reports why.
bool entryExists(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool isFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result syncFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(systemError(errno, "cannot open", path));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return unexpected(systemError(err, "cannot flush", path));
  return Ok{};
}

Result copyFileDurably(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return unexpected(fromErrorCode(ec, "cannot copy to", to));
  return syncFile(to);
}

// Folders, regular files and symbolic links (as links, never followed, so
// nothing from outside the folder is read); other kinds are left out.
Result copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / it->path().filename();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(st)) {
      fs::copy_symlink(it->path(), target, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directory(target, ec);
      if (!ec)
        if (auto copied = copyTree(it->path(), target); !copied) return copied;
    } else if (fs::is_regular_file(st)) {
      if (auto copied = copyFileDurably(it->path(), target); !copied) return copied;
    }
    if (ec) break;
  }
  if (ec) return unexpected(fromErrorCode(ec, "cannot copy folder", from));
  syncFolder(to);
  return Ok{};
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void removeLeftoverStaging(const fs::path& package) {
  std::error_code ec;
  for (fs::directory_iterator it(package, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(kStagingPrefix, 0) == 0) removeQuietly(it->path());
}

// The parts of one save, staged beside the package's entries and renamed
// over them only when every part is ready. Whatever is not committed is
// removed when the transaction ends.
class PackageTransaction {
 public:
  explicit PackageTransaction(fs::path package) : package_(std::move(package)) {}
  ~PackageTransaction() {
    for (const Part& p : parts_)
      if (!p.staged.empty()) removeQuietly(p.staged);
  }
  PackageTransaction(const PackageTransaction&) = delete;
  PackageTransaction& operator=(const PackageTransaction&) = delete;

  Result stageBytes(const std::string& name, std::string_view bytes) {
    auto staged = makeStagedFile(name);
    if (!staged) return unexpected(std::move(staged).error());
    const fs::path path = *staged;
    parts_.push_back({name, path, false});
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return unexpected(systemError(errno, "cannot open", path));
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return unexpected(systemError(err, "cannot write", package_ / name));
      }
      off += static_cast<size_t>(n);
    }
    const int synced = ::fsync(fd);
    const int syncError = errno;
    const int closed = ::close(fd);
    if (synced != 0 || closed != 0)
      return unexpected(systemError(synced != 0 ? syncError : errno, "cannot flush", package_ / name));
    return Ok{};
  }

  Result stageCopy(const std::string& name, const fs::path& from) {
    auto staged = makeStagedFile(name);
    if (!staged) return unexpected(std::move(staged).error());
    parts_.push_back({name, *staged, false});
    return copyFileDurably(from, *staged);
  }

  // A new folder to be filled by `fill` before it replaces `name`.
  template <class Fill>
  Result stageFolder(const std::string& name, Fill&& fill) {
    std::string pattern = (package_ / (std::string(kStagingPrefix) + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return unexpected(systemError(errno, "cannot create folder in", package_));
    parts_.push_back({name, fs::path(pattern), true});
    if (auto filled = fill(fs::path(pattern)); !filled) return filled;
    syncFolder(pattern);
    return Ok{};
  }

  // `name` goes away at commit (when it is there).
  void stageRemoval(const std::string& name) { parts_.push_back({name, {}, true}); }

  // Renames every part into place, project.json last.
  Result commit() {
    for (Part& p : parts_)
      if (p.name != kProjectFileName)
        if (auto done = commitPart(p); !done) return done;
    for (Part& p : parts_)
      if (p.name == kProjectFileName)
        if (auto done = commitPart(p); !done) return done;
    syncFolder(package_);
    return Ok{};
  }

 private:
  struct Part {
    std::string name;
    fs::path staged;  // empty for a removal, and once committed
    bool folder = false;
  };

  Expected<fs::path, DocumentError> makeStagedFile(const std::string& name) {
    std::string pattern = (package_ / (std::string(kStagingPrefix) + name + "-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return unexpected(systemError(errno, "cannot create temporary file in", package_));
    struct stat st {};
    const fs::path target = package_ / name;
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode());
    ::close(fd);
    return fs::path(pattern);
  }

  Result commitPart(Part& p) {
    const fs::path target = package_ / p.name;
    if (p.staged.empty()) return removeEntry(target);
    if (!p.folder || !entryExists(target)) {
      if (::rename(p.staged.c_str(), target.c_str()) != 0)
        return unexpected(systemError(errno, "cannot replace", target));
      p.staged.clear();
      return Ok{};
    }
    // One atomic swap where the file system has it; the old folder then
    // sits at the staged name and goes with the transaction.
    if (::renameat2(AT_FDCWD, p.staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Ok{};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      return unexpected(systemError(errno, "cannot replace", target));
    const fs::path aside = p.staged.string() + "-old";
    if (::rename(target.c_str(), aside.c_str()) != 0) return unexpected(systemError(errno, "cannot move", target));
    if (::rename(p.staged.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::rename(aside.c_str(), target.c_str());
      return unexpected(systemError(err, "cannot replace", target));
    }
    p.staged = aside;
    return Ok{};
  }

  // Moved aside first, so an interrupted removal never leaves half a
  // folder under the entry's own name.
  Result removeEntry(const fs::path& target) {
    if (!entryExists(target)) return Ok{};
    const fs::path aside = package_ / (std::string(kStagingPrefix) + "removed-" + target.filename().string());
    removeQuietly(aside);
    if (::rename(target.c_str(), aside.c_str()) != 0)
      return unexpected(systemError(errno, "cannot remove", target));
    removeQuietly(aside);
    return Ok{};
  }

  fs::path package_;
  std::vector<Part> parts_;
};

Result createPackageDirectory(const fs::path& package) {
  if (isFolder(package)) return Ok{};
  std::error_code ec;
  if (fs::symlink_status(package, ec).type() != fs::file_type::not_found) {
    fs::remove(package, ec);
    if (ec) return unexpected(fromErrorCode(ec, "cannot remove", package));
  }
  fs::create_directories(package, ec);
  if (ec) return unexpected(fromErrorCode(ec, "cannot create folder", package));
  return Ok{};
}

bool movesPackage(const std::optional<std::string>& source, const fs::path& target) {
  return source && !isSamePackage(*source, target.string());
}

Result copyPreservedFile(const std::string& name, const std::optional<std::string>& source, const fs::path& target,
                         PackageTransaction& t) {
  if (!movesPackage(source, target)) return Ok{};
  const fs::path from = fs::path(*source) / name;
  if (!entryExists(from)) return Ok{};
  return t.stageCopy(name, from);
}

Result writeChatDirectory(const std::vector<ChatSessionFile>& files, PackageTransaction& t) {
  return t.stageFolder(kChatFolderName, [&files](const fs::path& folder) -> Result {
    for (const ChatSessionFile& f : files) {
      // A name is one plain component: nothing lands outside the folder.
      if (!files::isSafeFileName(f.name))
        return unexpected(DocumentError::fileSystem(EINVAL, "invalid chat file name: " + f.name));
      auto written = files::writeAtomically((folder / f.name).string(), f.data);
      if (!written) return unexpected(fromFileError(written.error()));
    }
    return Ok{};
  });
}

Result copyMediaDirectoryIfNeeded(const std::optional<std::string>& source, const fs::path& target,
                                  PackageTransaction& t) {
  if (!movesPackage(source, target)) return Ok{};
  const fs::path from = fs::path(*source) / kMediaFolderName;
  if (!isFolder(from)) {
    t.stageRemoval(kMediaFolderName);
    return Ok{};
  }
  return t.stageFolder(kMediaFolderName, [&from](const fs::path& folder) { return copyTree(from, folder); });
}

}  // namespace

std::string standardizedPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::path(path);
  if (p.is_relative()) p = fs::absolute(p, ec);
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool isSamePackage(const std::string& a, const std::string& b) {
  return standardizedPath(a) == standardizedPath(b);
}

Expected<ProjectPackageContents, DocumentError> read(const std::string& packagePath) {
  const fs::path package(packagePath);
  auto bytes = files::readAll((package / kProjectFileName).string());
  if (!bytes) {
    Log::project().error("read: missing project.json in package");
    return unexpected(DocumentError::fileReadCorruptFile());
  }
  auto projectFile = decodeProjectFile(*bytes);
  if (!projectFile) {
    const std::string description = projectFile.error().description();
    Log::project().error("read: timeline decode failed: " + description);
    return unexpected(DocumentError::decoding(description));
  }

  ProjectPackageContents contents;
  contents.projectFile = std::move(*projectFile);

  const fs::path manifestPath = package / kManifestFileName;
  if (entryExists(manifestPath)) {
    auto manifestBytes = files::readAll(manifestPath.string());
    if (!manifestBytes) return unexpected(fromFileError(manifestBytes.error()));
    if (auto manifest = decodeMediaManifest(*manifestBytes)) {
      contents.manifest = std::move(*manifest);
    } else {
      Log::project().error("read manifest decode failed bytes=" + std::to_string(manifestBytes->size()) +
                           "; opening with empty manifest");
      contents.manifestUnreadable = true;
    }
  }

  const fs::path logPath = package / kGenerationLogFileName;
  if (entryExists(logPath)) {
    auto logBytes = files::readAll(logPath.string());
    if (!logBytes) return unexpected(fromFileError(logBytes.error()));
    if (auto log = decodeGenerationLog(*logBytes)) contents.generationLog = std::move(*log);
  }
  return contents;
}

Expected<void, DocumentError> write(const ProjectPackageSnapshot& snapshot, const std::string& packagePath,
                                    const std::optional<std::string>& sourcePackagePath) {
  const fs::path target(packagePath);
  if (auto created = createPackageDirectory(target); !created) return created;
  removeLeftoverStaging(target);

  PackageTransaction t(target);
  if (auto r = t.stageBytes(kProjectFileName, snapshot.timeline); !r) return r;
  if (auto r = snapshot.manifest ? t.stageBytes(kManifestFileName, *snapshot.manifest)
                                 : copyPreservedFile(kManifestFileName, sourcePackagePath, target, t);
      !r)
    return r;
  if (snapshot.generationLog)
    if (auto r = t.stageBytes(kGenerationLogFileName, *snapshot.generationLog); !r) return r;
  if (auto r = snapshot.thumbnail ? t.stageBytes(kThumbnailFileName, *snapshot.thumbnail)
                                  : copyPreservedFile(kThumbnailFileName, sourcePackagePath, target, t);
      !r)
    return r;
  if (auto r = writeChatDirectory(snapshot.chatSessionFiles, t); !r) return r;
  if (auto r = copyPreservedFile(kBatchFileName, sourcePackagePath, target, t); !r) return r;
  if (auto r = copyMediaDirectoryIfNeeded(sourcePackagePath, target, t); !r) return r;
  return t.commit();
}

}  // namespace tremvalo::package
