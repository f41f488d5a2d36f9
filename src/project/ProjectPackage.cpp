#include "project/ProjectPackage.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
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

// The permission bits of the folder at the path; none when there is no
// folder there (links are not followed).
std::optional<mode_t> folderMode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_mode & 07777;
}

// A new, empty entry "<prefix><name>-<random>" in the folder. The kernel
// gives it the process's default mode (0644 for a file, 0777 for a
// folder, less the umask); mkstemp's and mkdtemp's private modes would
// otherwise stick to whatever the entry replaces.
Expected<fs::path, DocumentError> createUniqueEntry(const fs::path& folder, const std::string& name, bool isFolder) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(8, 'x');
    for (char& c : suffix) c = kLetters[pick(random)];
    const fs::path path = folder / (std::string(kStagingPrefix) + name + "-" + suffix);
    if (isFolder) {
      if (::mkdir(path.c_str(), 0777) == 0) return path;
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
        return path;
      }
    }
    if (errno != EEXIST) return unexpected(systemError(errno, "cannot create temporary entry in", folder));
  }
  return unexpected(systemError(EEXIST, "cannot create temporary entry in", folder));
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
      if (::mkdir(target.c_str(), 0777) != 0) return unexpected(systemError(errno, "cannot create folder", target));
      if (auto copied = copyTree(it->path(), target); !copied) return copied;
      // After the copy, so that a read-only source folder can be filled.
      if (const auto mode = folderMode(it->path())) ::chmod(target.c_str(), *mode);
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
    // A replaced file keeps its permissions (set last, so that a read-only
    // one can still be written); a new one has the default.
    struct stat st {};
    const fs::path target = package_ / name;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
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

  // A new folder to be filled by `fill` before it replaces `name`; it
  // takes `mode` when given, else the process's default mode.
  template <class Fill>
  Result stageFolder(const std::string& name, std::optional<mode_t> mode, Fill&& fill) {
    auto staged = createUniqueEntry(package_, name, true);
    if (!staged) return unexpected(std::move(staged).error());
    const fs::path folder = *staged;
    parts_.push_back({name, folder, true});
    if (auto filled = fill(folder); !filled) return filled;
    if (mode && ::chmod(folder.c_str(), *mode) != 0)
      return unexpected(systemError(errno, "cannot set the permissions of", package_ / name));
    syncFolder(folder);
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
    return createUniqueEntry(package_, name, false);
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

// The rebuilt folder keeps the permissions of the one it replaces, or of
// the source package's when it is new here.
Result writeChatDirectory(const std::vector<ChatSessionFile>& files, const std::optional<std::string>& source,
                          const fs::path& target, PackageTransaction& t) {
  std::optional<mode_t> mode = folderMode(target / kChatFolderName);
  if (!mode && movesPackage(source, target)) mode = folderMode(fs::path(*source) / kChatFolderName);
  return t.stageFolder(kChatFolderName, mode, [&files](const fs::path& folder) -> Result {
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

// A save to another package takes the source's folder whole, with its
// permissions, or none when the source has none; a save in place leaves
// it alone.
Result copyFolderIfNeeded(const std::string& name, const std::optional<std::string>& source, const fs::path& target,
                          PackageTransaction& t) {
  if (!movesPackage(source, target)) return Ok{};
  const fs::path from = fs::path(*source) / name;
  if (!isFolder(from)) {
    t.stageRemoval(name);
    return Ok{};
  }
  return t.stageFolder(name, folderMode(from), [&from](const fs::path& folder) { return copyTree(from, folder); });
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
  if (auto r = snapshot.chatSessionFiles
                   ? writeChatDirectory(*snapshot.chatSessionFiles, sourcePackagePath, target, t)
                   : copyFolderIfNeeded(kChatFolderName, sourcePackagePath, target, t);
      !r)
    return r;
  if (auto r = copyPreservedFile(kBatchFileName, sourcePackagePath, target, t); !r) return r;
  if (auto r = copyFolderIfNeeded(kMediaFolderName, sourcePackagePath, target, t); !r) return r;
  return t.commit();
}

}  // namespace tremvalo::package
