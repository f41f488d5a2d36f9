#include "session/document/ProjectPackage.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/models/FileCoding.h"
#include "core/models/MediaManifest.h"
#include "core/models/ProjectFileStream.h"
#include "core/platform/base/FileNameText.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/Log.h"
#include "engine/generation/GenerationLogFile.h"
#include "engine/project/ExternalMediaRecord.h"
#include "session/document/PackageLock.h"
#include "session/document/PackageTransaction.h"

namespace tremvalo::package {
namespace {

namespace fs = std::filesystem;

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

// Something is at the path itself, a link included. A path that cannot be
// examined counts as present, so that reading it reports why.
bool entryPresent(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

// Caps far above any real project; a larger part is refused before it is
// read and left as it is. A project file read clip by clip costs about its
// size to open (a million clips take some 600 MB); one read whole costs
// several times its size, and is held to less.
constexpr int64_t kMaxStreamedProjectFileBytes = 2048LL << 20;
constexpr int64_t kMaxProjectFileBytes = 512LL << 20;
constexpr int64_t kMaxManifestBytes = 512LL << 20;
constexpr int64_t kMaxGenerationLogBytes = 64LL << 20;

std::string megabytes(int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// One of the package's own files, opened: a regular file right inside the
// package (never through a link, a device or a FIFO) of at most `limit`
// bytes; its size in *size.
Expected<int, DocumentError> openPart(const fs::path& path, int64_t limit, int64_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return unexpected(systemError(errno, "cannot open", path));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(DocumentError::fileSystem(EINVAL, path.filename().string() + " is not a regular file"));
  }
  if (st.st_size > limit) {
    ::close(fd);
    return unexpected(DocumentError::fileSystem(
        EFBIG, path.filename().string() + " is too large to open (" + std::to_string(st.st_size) +
                   " bytes; at most " + megabytes(limit) + ")."));
  }
  *size = st.st_size;
  return fd;
}

// One of the package's own files (see openPart), read whole.
Expected<std::string, DocumentError> readPart(const fs::path& path, int64_t limit) {
  int64_t size = 0;
  auto opened = openPart(path, limit, &size);
  if (!opened) return unexpected(std::move(opened).error());
  const int fd = *opened;
  // Room past the end for the JSON parser's read-ahead, so it needs no
  // padded copy of a large file.
  constexpr size_t kParserPadding = 64;
  std::string out;
  out.reserve(static_cast<size_t>(size) + kParserPadding);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return unexpected(systemError(err, "cannot read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(out.size()) > limit) {  // it grew meanwhile
      ::close(fd);
      return unexpected(DocumentError::fileSystem(EFBIG, path.filename().string() + " is too large to open."));
    }
  }
  ::close(fd);
  return out;
}

// A part whose shape is beyond what opening may cost, refused.
DocumentError tooComplex(const fs::path& path, const std::string& why) {
  Log::project().error("read: " + path.filename().string() + " beyond the read limits: " + why);
  return DocumentError::fileSystem(E2BIG, path.filename().string() + " is too complex to open (" + why + ").");
}

// The project file read clip by clip (see streamProjectFile), so that a
// large project is never held whole beside its records. None where it does
// not read that way; reading it whole then tells why. A file beyond the
// read limits is refused, *refused set, and never read whole.
std::optional<ProjectFile> streamProjectPart(const fs::path& path, int64_t limit, std::optional<DocumentError>* refused) {
  int64_t size = 0;
  auto opened = openPart(path, limit, &size);
  if (!opened) {
    if (opened.error().code == EFBIG) {
      Log::project().error("read: project.json too large; limit bytes=" + std::to_string(limit));
      *refused = std::move(opened).error();
    }
    return std::nullopt;
  }
  const int fd = *opened;
  int64_t total = 0;
  auto read = [fd, limit, &total](char* buffer, size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, capacity);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && (total += n) > limit) return -1;  // it grew meanwhile
      return n < 0 ? -1 : n;
    }
  };
  std::string refusal;
  auto project = decoding::streamProjectFile(read, &refusal);
  ::close(fd);
  if (!refusal.empty()) *refused = tooComplex(path, refusal);
  return project;
}

// JSON bytes parsed where they are (no padded copy; the bytes go once
// parsed), after a scan that refuses shapes beyond the read limits. Bytes
// that are not UTF-8 (raw file names, as earlier versions wrote them) are
// read in the names' text form, which keeps them.
Expected<json::Document, DocumentError> parsePart(const fs::path& path, std::string&& bytes,
                                                 const decoding::ReadLimits& limits) {
  if (auto why = decoding::exceededLimits(bytes, limits)) return unexpected(tooComplex(path, *why));
  if (!filename::isUtf8(bytes)) {
    Log::project().warning("read: " + path.filename().string() +
                           " holds bytes that are not UTF-8; reading them as file-name bytes");
    bytes = filename::repairedText(bytes);
  }
  auto parsed = json::Document::parseOwned(std::move(bytes));
  if (!parsed) return unexpected(DocumentError::decoding(parsed.error().description()));
  return std::move(*parsed);
}

// The permission bits of the folder at the path; none when there is no
// folder there (links are not followed).
std::optional<mode_t> folderMode(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_mode & 07777;
}

Result copyTree(const fs::path& from, const fs::path& to);

// One entry of a folder copied: a folder with its contents and then its
// permissions (so that a read-only source folder can be filled), a regular
// file, a symbolic link as a link (never followed, so nothing from outside
// the folder is read); other kinds are left out.
Result copyEntry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(from, ec);
  if (ec) return unexpected(fromErrorCode(ec, "cannot copy", from));
  if (fs::is_symlink(st)) {
    fs::copy_symlink(from, to, ec);
    if (ec) return unexpected(fromErrorCode(ec, "cannot copy", from));
  } else if (fs::is_directory(st)) {
    if (::mkdir(to.c_str(), 0777) != 0) return unexpected(systemError(errno, "cannot create folder", to));
    if (auto copied = copyTree(from, to); !copied) return copied;
    if (const auto mode = folderMode(from)) ::chmod(to.c_str(), *mode);
  } else if (fs::is_regular_file(st)) {
    return copyFileDurably(from, to);
  }
  return Ok{};
}

Result copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    if (auto copied = copyEntry(it->path(), to / it->path().filename()); !copied) return copied;
  if (ec) return unexpected(fromErrorCode(ec, "cannot copy folder", from));
  syncFolder(to);
  return Ok{};
}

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

// The entry at `from` again at `to` inside the same package: a second
// link to a file of any kind (a copy of a regular file when the file
// system refuses links), folders and symbolic links copied.
Result keepEntry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return unexpected(systemError(errno, "cannot read attributes of", from));
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return copyEntry(from, to);
  if (::link(from.c_str(), to.c_str()) == 0) return Ok{};
  const int err = errno;
  if (S_ISREG(st.st_mode) && (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == EMLINK))
    return copyFileDurably(from, to);
  return unexpected(systemError(err, "cannot keep", from));
}

// The file at the path holds exactly these bytes.
bool holdsBytes(const fs::path& path, const std::string& bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(bytes.size()))
    return false;
  auto read = files::readAll(path.string(), static_cast<int64_t>(bytes.size()));
  return read && *read == bytes;
}

// The chat folder again, from the one this save replaces (or the source
// package's, copied, when the package moves): its entries are kept, except
// the removed ones and those the snapshot writes anew; a chat whose bytes
// did not change keeps its file as it is. The folder keeps the permissions
// of the one it replaces, or of the source package's when it is new here.
Result writeChatDirectory(const ProjectPackageSnapshot& snapshot, const std::optional<std::string>& source,
                          const fs::path& target, PackageTransaction& t) {
  const std::vector<ChatSessionFile>& chats = *snapshot.chatSessionFiles;
  const bool moving = movesPackage(source, target);
  const fs::path base = moving ? fs::path(*source) / kChatFolderName : target / kChatFolderName;
  std::optional<mode_t> mode = folderMode(target / kChatFolderName);
  if (!mode && moving) mode = folderMode(base);
  return t.stageFolder(kChatFolderName, mode, [&](const fs::path& folder) -> Result {
    std::map<std::string, const ChatSessionFile*> written;
    for (const ChatSessionFile& f : chats) {
      // A name is one plain component: nothing lands outside the folder.
      if (!files::isSafeFileName(f.name))
        return unexpected(DocumentError::fileSystem(EINVAL, "invalid chat file name: " + f.name));
      written[f.name] = &f;
    }
    const std::set<std::string> removed(snapshot.removedChatFiles.begin(), snapshot.removedChatFiles.end());
    std::set<std::string> unchanged;
    if (folderMode(base)) {
      std::error_code ec;
      for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto rewritten = written.find(name);
        if (rewritten != written.end()) {
          if (!holdsBytes(it->path(), rewritten->second->data.str())) continue;
          unchanged.insert(name);
        } else if (removed.count(name)) {
          continue;
        }
        if (auto kept = moving ? copyEntry(it->path(), folder / name) : keepEntry(it->path(), folder / name); !kept)
          return kept;
      }
      if (ec) return unexpected(fromErrorCode(ec, "cannot list", base));
    }
    for (const ChatSessionFile& f : chats) {
      if (unchanged.count(f.name)) continue;
      auto done = files::writeAtomically((folder / f.name).string(), f.data.str());
      if (!done) return unexpected(fromFileError(done.error()));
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

Expected<PackageLock, DocumentError> lockPackageFolder(const std::string& packagePath) {
  const fs::path package(packagePath);
  if (isFolder(package)) return PackageLock::acquire(packagePath);
  std::error_code ec;
  if (fs::symlink_status(package, ec).type() != fs::file_type::not_found) {
    fs::remove(package, ec);
    if (ec) return unexpected(fromErrorCode(ec, "cannot remove", package));
  }
  fs::create_directories(package.parent_path(), ec);
  if (ec) return unexpected(fromErrorCode(ec, "cannot create folder", package.parent_path()));
  return PackageLock::acquireNew(packagePath);
}

bool removeUnfinishedPackage(const std::string& packagePath) {
  const fs::path folder(standardizedPath(packagePath));
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The lock file is there from the moment this program's package is
  // (PackageLock::acquireNew); a folder without one is the user's.
  if (::lstat((folder / kLockFileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const char* committed : {kProjectFileName, kJournalFileName})
    if (::lstat((folder / committed).c_str(), &st) == 0 || errno != ENOENT) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name != kLockFileName && !name.starts_with(kStagingPrefix)) return false;
  }
  if (ec || PackageLock::isHeld(folder.string())) return false;
  fs::remove_all(folder, ec);
  if (ec) return false;
  Log::project().notice("removed " + folder.filename().string() + ": its first save was cut off before it held a project");
  return true;
}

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

std::optional<std::string> packageForSelection(const std::string& path) {
  const auto isPackage = [](const fs::path& p) {
    std::error_code ec;
    return p.extension() == std::string(".") + kExtension && fs::is_directory(p, ec);
  };
  const fs::path chosen(standardizedPath(path));
  if (isPackage(chosen)) return chosen.string();
  std::error_code ec;
  if (chosen.filename() == kProjectFileName && fs::is_regular_file(chosen, ec) && isPackage(chosen.parent_path()))
    return chosen.parent_path().string();
  return std::nullopt;
}

Expected<ProjectPackageContents, DocumentError> read(const std::string& packagePath) {
  const fs::path package(packagePath);
  ProjectPackageContents contents;
  std::optional<DocumentError> refused;
  if (auto streamed = streamProjectPart(package / kProjectFileName, kMaxStreamedProjectFileBytes, &refused)) {
    contents.projectFile = std::move(*streamed);
  } else if (refused) {
    return unexpected(std::move(*refused));
  } else {
    auto bytes = readPart(package / kProjectFileName, kMaxProjectFileBytes);
    if (!bytes) {
      if (bytes.error().code == EFBIG) {
        Log::project().error("read: project.json too large; limit bytes=" + std::to_string(kMaxProjectFileBytes));
        return unexpected(bytes.error());
      }
      Log::project().error("read: missing project.json in package");
      return unexpected(DocumentError::fileReadCorruptFile());
    }
    decoding::ReadLimits whole;
    whole.maxValues = decoding::kMaxValuesReadWhole;
    const size_t size = bytes->size();
    auto parsed = parsePart(package / kProjectFileName, std::move(*bytes), whole);
    if (!parsed) {
      if (parsed.error().code != E2BIG) Log::project().error("read: timeline decode failed: " + parsed.error().description);
      return unexpected(std::move(parsed).error());
    }
    if (auto why = decoding::exceededClipLimit(parsed->root(), size))
      return unexpected(tooComplex(package / kProjectFileName, *why));
    auto projectFile = decoding::decodeProjectFileAt(parsed->root(), nullptr);
    if (!projectFile) {
      const std::string description = projectFile.error().description();
      Log::project().error("read: timeline decode failed: " + description);
      return unexpected(DocumentError::decoding(description));
    }
    contents.projectFile = std::move(*projectFile);
  }

  const fs::path manifestPath = package / kManifestFileName;
  if (entryPresent(manifestPath)) {
    auto manifestBytes = readPart(manifestPath, kMaxManifestBytes);
    if (!manifestBytes) return unexpected(std::move(manifestBytes).error());
    const size_t manifestSize = manifestBytes->size();
    contents.manifestDigest = ExternalMediaRecord::listDigest(*manifestBytes);
    auto parsed = parsePart(manifestPath, std::move(*manifestBytes), {});
    if (!parsed && parsed.error().code == E2BIG) return unexpected(std::move(parsed).error());
    std::vector<std::string> skipped;
    auto manifest = parsed ? decoding::decodeMediaManifestKeepingReadable(parsed->root(), &skipped)
                           : json::Decoded<MediaManifest>(unexpected(json::DecodeError{}));
    if (manifest) {
      for (const std::string& which : skipped)
        Log::project().error("read manifest: set aside unreadable " + which + " (kept as stored)");
      if (!skipped.empty())
        Log::project().error("read manifest: kept entries=" + std::to_string(manifest->entries.size()) +
                             " folders=" + std::to_string(manifest->folders.size()) +
                             " skipped=" + std::to_string(skipped.size()));
      contents.manifest = std::move(*manifest);
      contents.skippedManifestRecords = std::move(skipped);
    } else {
      Log::project().error("read manifest decode failed bytes=" + std::to_string(manifestSize) +
                           "; opening with empty manifest");
      contents.manifestUnreadable = true;
    }
  }

  const fs::path logPath = package / kGenerationLogFileName;
  if (entryPresent(logPath)) {
    auto logBytes = readPart(logPath, kMaxGenerationLogBytes);
    if (!logBytes) return unexpected(std::move(logBytes).error());
    if (auto why = decoding::exceededLimits(*logBytes)) return unexpected(tooComplex(logPath, *why));
    if (auto log = decodeGenerationLog(*logBytes)) contents.generationLog = std::move(*log);
  }
  return contents;
}

Expected<void, DocumentError> write(const ProjectPackageSnapshot& snapshot, const std::string& packagePath,
                                    const std::optional<std::string>& sourcePackagePath) {
  const fs::path target(packagePath);
  if (auto created = createPackageDirectory(target); !created) return created;
  if (auto recovered = recover(target); !recovered) return recovered;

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
                   ? writeChatDirectory(snapshot, sourcePackagePath, target, t)
                   : copyFolderIfNeeded(kChatFolderName, sourcePackagePath, target, t);
      !r)
    return r;
  if (auto r = copyPreservedFile(kBatchFileName, sourcePackagePath, target, t); !r) return r;
  if (auto r = copyFolderIfNeeded(kMediaFolderName, sourcePackagePath, target, t); !r) return r;
  return t.commit();
}

}  // namespace tremvalo::package
