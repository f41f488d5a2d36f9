#include "session/document/PackageTransaction.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "core/platform/base/FileCopy.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/base/Log.h"
#include "session/document/ProjectPackage.h"

namespace tremvalo::package {
namespace {

namespace fs = std::filesystem;

// A journal is a handful of names; anything larger is not one of ours.
constexpr int64_t kMaxJournalBytes = 1 << 20;

std::atomic<StepHook> gStepHook{nullptr};

void step(const char* name) {
  if (StepHook hook = gStepHook.load()) hook(name);
}

DocumentError systemError(int err, const std::string& what, const fs::path& path) {
  return DocumentError::fileSystem(err, what + " " + path.string() + ": " + std::strerror(err));
}

struct EntryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const EntryId&) const = default;
};

// The entry at the path itself (links not followed); none when absent.
std::optional<EntryId> idOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return EntryId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool present(const fs::path& path) { return idOf(path).has_value(); }

// What an entry holds, as a copy of the package (cp -a, a backup, a sync
// folder) holds it too: a file's size and SHA-256; for a folder, the
// SHA-256 of its sorted listing (names, kinds, sizes, the contents of
// files up to kFolderDigestFileBytes, link targets) and the bytes of its
// files.
struct Content {
  int64_t size = -1;
  std::string sha256;  // hexadecimal
  bool operator==(const Content&) const = default;
};

constexpr int64_t kFolderDigestFileBytes = 4 << 20;

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

Content contentOfBytes(std::string_view bytes) {
  Digest d;
  d.add(bytes);
  return {static_cast<int64_t>(bytes.size()), d.hex()};
}

// A regular file's content, read without following a link.
std::optional<Content> contentOfFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Digest d;
  int64_t size = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    d.add({buffer.data(), static_cast<size_t>(n)});
    size += n;
  }
  ::close(fd);
  return Content{size, d.hex()};
}

void addListing(Digest& d, int64_t& total, const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string line = prefix + name + '\0';
    if (S_ISDIR(st.st_mode)) {
      d.add(line + "d\n");
      addListing(d, total, path, prefix + name + "/");
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code ignored;
      line += "l\0" + fs::read_symlink(path, ignored).string();
    } else if (S_ISREG(st.st_mode)) {
      line += "f\0" + std::to_string(st.st_size);
      total += st.st_size;
      if (st.st_size <= kFolderDigestFileBytes)
        if (const auto file = contentOfFile(path)) line += '\0' + file->sha256;
    } else {
      line += "o";
    }
    d.add(line + "\n");
  }
}

std::optional<Content> contentOf(const fs::path& path, bool folder) {
  if (!folder) return contentOfFile(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  Digest d;
  int64_t total = 0;
  addListing(d, total, path, "");
  return Content{total, d.hex()};
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

Result renameEntry(const fs::path& from, const fs::path& to) {
  step("rename");
  if (::rename(from.c_str(), to.c_str()) != 0) return unexpected(systemError(errno, "cannot move", from));
  return Ok{};
}

// Where renaming cannot refuse to replace (some network file systems),
// a name found free just before stands in. False with errno set.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  if (present(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A fresh name "<prefix><name>-<random>" in the folder, not yet taken.
std::string randomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix(8, 'x');
  for (char& c : suffix) c = kLetters[pick(random)];
  return suffix;
}

// A new, empty entry "<prefix><name>-<random>" in the folder. The kernel
// gives it the process's default mode (0644 for a file, 0777 for a
// folder, less the umask); mkstemp's and mkdtemp's private modes would
// otherwise stick to whatever the entry replaces.
Expected<fs::path, DocumentError> createUniqueEntry(const fs::path& folder, const std::string& name, bool isFolder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = folder / (std::string(kStagingPrefix) + name + "-" + randomSuffix());
    if (isFolder) {
      if (::mkdir(path.c_str(), 0777) == 0) return path;
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        ::close(fd);
        return path;
      }
    }
    if (errno != EEXIST) return unexpected(systemError(errno, "cannot create temporary entry in", folder));
  }
  return unexpected(systemError(EEXIST, "cannot create temporary entry in", folder));
}

Result writeAndSync(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode,
                    const fs::path& shownPath) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return unexpected(systemError(errno, "cannot open", path));
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return unexpected(systemError(err, "cannot write", shownPath));
    }
    off += static_cast<size_t>(n);
  }
  // Set last, so that a read-only file can still be written.
  if (mode) ::fchmod(fd, *mode);
  step("fsync");
  const int synced = ::fsync(fd);
  const int syncError = errno;
  const int closed = ::close(fd);
  if (synced != 0 || closed != 0)
    return unexpected(systemError(synced != 0 ? syncError : errno, "cannot flush", shownPath));
  return Ok{};
}

// One rename of a committed save, as the journal names it.
struct Step {
  std::string name;                // the package entry it replaces or removes
  std::string staged;              // the staged entry's name; empty for a removal
  std::string old;                 // where the replaced entry waits; empty when there was none to keep
  bool folder = false;
  Content content;                 // what the staged entry holds
  std::optional<EntryId> id;       // journals of earlier versions named the staged entry by its inode only
};

nlohmann::json toJson(const std::vector<Step>& steps) {
  nlohmann::json parts = nlohmann::json::array();
  for (const Step& s : steps)
    parts.push_back({{"name", s.name},
                     {"staged", s.staged},
                     {"old", s.old},
                     {"folder", s.folder},
                     {"size", s.content.size},
                     {"sha256", s.content.sha256}});
  return {{"version", 2}, {"steps", parts}};
}

// Names from a journal are single entries of the package, never paths.
bool plainName(const std::string& name) { return files::isSafeFileName(name); }

std::optional<std::vector<Step>> stepsFromJson(const std::string& bytes) {
  const nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  if (!j.is_object() || !j.contains("steps") || !j["steps"].is_array()) return std::nullopt;
  std::vector<Step> steps;
  for (const nlohmann::json& p : j["steps"]) {
    if (!p.is_object()) return std::nullopt;
    Step s;
    try {
      s.name = p.at("name").get<std::string>();
      s.staged = p.at("staged").get<std::string>();
      s.old = p.at("old").get<std::string>();
      s.folder = p.at("folder").get<bool>();
      if (p.contains("sha256")) {
        s.content = {p.at("size").get<int64_t>(), p.at("sha256").get<std::string>()};
      } else {
        s.id = EntryId{p.at("device").get<uint64_t>(), p.at("inode").get<uint64_t>()};
      }
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
    if (!plainName(s.name) || (!s.staged.empty() && !plainName(s.staged)) || (!s.old.empty() && !plainName(s.old)))
      return std::nullopt;
    steps.push_back(std::move(s));
  }
  return steps;
}

enum class StepState { done, pending, lost };

// The entry at the path is the staged part the step names.
bool holdsStaged(const fs::path& path, const Step& s) {
  if (s.id) return idOf(path) == s.id;
  return contentOf(path, s.folder) == s.content;
}

// By names first, which a copy keeps: a staged part still under its own
// name has not been renamed; one that is gone must be at its place.
StepState stateOf(const fs::path& package, const Step& s) {
  const fs::path target = package / s.name;
  if (s.staged.empty()) return present(target) ? StepState::pending : StepState::done;
  if (present(package / s.staged)) return holdsStaged(package / s.staged, s) ? StepState::pending : StepState::lost;
  return holdsStaged(target, s) ? StepState::done : StepState::lost;
}

// The step's rename; the staged part is still under its own name.
Result apply(const fs::path& package, const Step& s) {
  const fs::path target = package / s.name;
  if (s.staged.empty() || s.folder) {
    // A folder cannot replace another in one rename: the old one moves
    // aside first. A removal is only that.
    if (present(target))
      if (auto moved = renameEntry(target, package / s.old); !moved) return moved;
    if (s.staged.empty()) return Ok{};
  }
  return renameEntry(package / s.staged, target);
}

// Whether undo() can put back what a done step replaced: a replaced file
// waits under its "-old" name. (A folder's "-old" name is missing too when
// there was none before.)
bool undoable(const fs::path& package, const Step& s, StepState state) {
  if (state != StepState::done || s.staged.empty() || s.folder || s.old.empty()) return true;
  return present(package / s.old);
}

// Puts back what the step replaced or set aside.
void undo(const fs::path& package, const Step& s, StepState state) {
  const fs::path target = package / s.name;
  const fs::path old = s.old.empty() ? fs::path() : package / s.old;
  if (state == StepState::done && !s.staged.empty()) {
    if (!s.folder && !old.empty() && present(old)) {
      (void)renameEntry(old, target);  // one rename over the new file
      return;
    }
    (void)renameEntry(target, package / s.staged);
  }
  if (!old.empty() && !present(target) && present(old)) (void)renameEntry(old, target);
}

// Written in place: a journal cut short by a crash does not read, and one
// that does not read commits nothing (no rename starts before it is
// flushed). The folder is flushed once after it, which makes the staged
// parts' names and the journal's durable together.
Result writeJournal(const fs::path& package, const std::vector<Step>& steps) {
  const fs::path journal = package / kJournalFileName;
  ::unlink(journal.c_str());
  const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return unexpected(systemError(errno, "cannot create", journal));
  ::close(fd);
  if (auto written = writeAndSync(journal, toJson(steps).dump(), std::nullopt, journal); !written) {
    ::unlink(journal.c_str());
    return written;
  }
  syncFolder(package);
  return Ok{};
}

// Its removal need not be flushed: a journal that outlives its save names
// renames that are all done, and rolling it forward again changes nothing.
void removeJournal(const fs::path& package) {
  step("unlink");
  ::unlink((package / kJournalFileName).c_str());
}

void removeLeftovers(const fs::path& package) {
  std::error_code ec;
  for (fs::directory_iterator it(package, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(kStagingPrefix, 0) == 0) removeQuietly(it->path());
}

}  // namespace

void setStepHook(StepHook hook) { gStepHook = hook; }

Expected<fs::path, DocumentError> createStagingEntry(const fs::path& folder, const std::string& name, bool isFolder) {
  return createUniqueEntry(folder, name, isFolder);
}

Result renameIntoFreePlace(const fs::path& from, const fs::path& to) {
  step("rename");
  if (!renameNoReplace(from, to)) return unexpected(systemError(errno, "cannot move", from));
  return Ok{};
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  step("fsync");
  ::fsync(fd);
  ::close(fd);
}

Result syncFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return unexpected(systemError(errno, "cannot open", path));
  step("fsync");
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return unexpected(systemError(err, "cannot flush", path));
  return Ok{};
}

struct PackageTransaction::Part {
  std::string name;
  fs::path staged;  // empty for a removal
  bool folder = false;
  std::optional<Content> content;  // known without reading it back
};

PackageTransaction::PackageTransaction(fs::path package) : package_(std::move(package)) {}

PackageTransaction::~PackageTransaction() {
  // After a commit the staged names are gone or belong to the journal's
  // recovery; commit() clears the list.
  for (const Part& p : parts_)
    if (!p.staged.empty()) removeQuietly(p.staged);
}

Result PackageTransaction::stageBytes(const std::string& name, std::string_view bytes) {
  auto staged = createUniqueEntry(package_, name, false);
  if (!staged) return unexpected(std::move(staged).error());
  parts_.push_back({name, *staged, false, contentOfBytes(bytes)});
  // A replaced file keeps its permissions; a new one has the default.
  struct stat st {};
  std::optional<mode_t> mode;
  if (::stat((package_ / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  return writeAndSync(*staged, bytes, mode, package_ / name);
}

Result PackageTransaction::stageCopy(const std::string& name, const fs::path& from) {
  auto staged = createUniqueEntry(package_, name, false);
  if (!staged) return unexpected(std::move(staged).error());
  parts_.push_back({name, *staged, false, std::nullopt});
  return copyFileDurably(from, *staged);
}

Result PackageTransaction::stageFolder(const std::string& name, std::optional<mode_t> mode,
                                       const std::function<Result(const fs::path&)>& fill) {
  auto staged = createUniqueEntry(package_, name, true);
  if (!staged) return unexpected(std::move(staged).error());
  const fs::path folder = *staged;
  parts_.push_back({name, folder, true, std::nullopt});
  if (auto filled = fill(folder); !filled) return filled;
  if (mode && ::chmod(folder.c_str(), *mode) != 0)
    return unexpected(systemError(errno, "cannot set the permissions of", package_ / name));
  syncFolder(folder);
  return Ok{};
}

void PackageTransaction::stageRemoval(const std::string& name) { parts_.push_back({name, {}, true, std::nullopt}); }

Result PackageTransaction::commit() {
  // The project file last, so that a reader that ignores the journal at
  // least never sees a project file newer than its library.
  std::vector<Part> ordered;
  for (const Part& p : parts_)
    if (p.name != kProjectFileName) ordered.push_back(p);
  for (const Part& p : parts_)
    if (p.name == kProjectFileName) ordered.push_back(p);

  std::vector<Step> steps;
  // Until the journal is written a failure leaves the previous save: the
  // "-old" links made so far go with it.
  auto abandon = [&](Result failure) {
    for (const Step& s : steps)
      if (!s.old.empty() && !s.folder) removeQuietly(package_ / s.old);
    return failure;
  };
  for (const Part& p : ordered) {
    Step s;
    s.name = p.name;
    s.folder = p.folder;
    const fs::path target = package_ / p.name;
    if (!p.staged.empty()) {
      s.staged = p.staged.filename().string();
      const auto content = p.content ? p.content : contentOf(p.staged, p.folder);
      if (!content) return abandon(unexpected(systemError(ENOENT, "staged part vanished:", p.staged)));
      s.content = *content;
      s.old = s.staged + "-old";
    } else {
      s.old = std::string(kStagingPrefix) + p.name + "-" + randomSuffix() + "-old";
    }
    // A replaced file stays reachable under its "-old" name (a second
    // link to it) until the journal goes, so that it can be put back.
    if (!p.folder && !p.staged.empty()) {
      if (present(target)) {
        step("link");
        if (::link(target.c_str(), (package_ / s.old).c_str()) != 0) {
          if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
            return abandon(unexpected(systemError(errno, "cannot keep", target)));
          if (auto kept = copyFileDurably(target, package_ / s.old); !kept) {
            removeQuietly(package_ / s.old);
            return abandon(kept);
          }
        }
      } else {
        s.old.clear();
      }
    }
    steps.push_back(std::move(s));
  }

  if (auto journal = writeJournal(package_, steps); !journal) return abandon(journal);
  // From here on the staged parts belong to the journal.
  parts_.clear();

  for (size_t i = 0; i < steps.size(); ++i) {
    if (auto applied = apply(package_, steps[i]); !applied) {
      // The steps before this one are done; this one may have set the old
      // folder aside.
      for (size_t j = i + 1; j-- > 0;) undo(package_, steps[j], j < i ? StepState::done : StepState::pending);
      syncFolder(package_);
      removeJournal(package_);
      syncFolder(package_);
      removeLeftovers(package_);
      return applied;
    }
  }
  syncFolder(package_);
  removeJournal(package_);
  for (const Step& s : steps) {
    if (!s.old.empty()) removeQuietly(package_ / s.old);
  }
  return Ok{};
}

namespace {

// The journal as this program wrote it: a regular file right inside the
// package, never read through a link.
std::optional<std::string> readJournal(const fs::path& journal) {
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxJournalBytes) {
    char buffer[1 << 14];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || static_cast<int64_t>(bytes.size()) + n > kMaxJournalBytes) {
        if (n != 0) bytes.clear();
        break;
      }
      bytes.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// Moves a journal that does not read out of the package's way, never over
// another file: beside the package as "<package>.unreadable-journal.json"
// (numbered when taken), else under that name inside it, so that whoever
// looks into the failed save finds what it wrote. Where it went, or none
// (and why) when it stays where it is.
Expected<fs::path, std::string> setJournalAside(const fs::path& packagePath) {
  const fs::path package = packagePath.filename().empty() ? packagePath.parent_path() : packagePath;
  const fs::path journal = package / kJournalFileName;
  const std::string base = package.filename().string() + ".unreadable-journal";
  auto moveTo = [&](const fs::path& to) { return renameNoReplace(journal, to); };
  std::string why;
  for (const fs::path& folder : {package.parent_path(), package}) {
    for (int n = 1; n <= 100; ++n) {
      const fs::path to = folder / (base + (n == 1 ? "" : "-" + std::to_string(n)) + ".json");
      if (moveTo(to)) {
        syncFolder(folder);
        return to;
      }
      if (errno == EEXIST) continue;
      why = std::strerror(errno);
      break;
    }
  }
  return unexpected(why.empty() ? std::string("every name is taken") : why);
}

}  // namespace

Result recover(const fs::path& package) {
  const fs::path journal = package / kJournalFileName;
  if (present(journal)) {
    const std::optional<std::string> bytes = readJournal(journal);
    std::optional<std::vector<Step>> steps = bytes ? stepsFromJson(*bytes) : std::nullopt;
    if (!steps) {
      // Written whole or not at all, and only as a file of its own: one
      // that does not read names nothing this program can act on, and its
      // save never reached its commit point. It is kept out of the way.
      auto aside = setJournalAside(package);
      if (!aside) {
        Log::project().error("save journal unreadable; left in place, it cannot be set aside: " + aside.error());
        removeLeftovers(package);
        return Ok{};
      }
      Log::project().error("save journal unreadable; set aside to " + aside->string());
    } else {
      std::vector<StepState> states;
      bool lost = false;
      for (const Step& s : *steps) {
        states.push_back(stateOf(package, s));
        lost = lost || states.back() == StepState::lost;
      }
      if (!lost) {
        for (size_t i = 0; i < steps->size(); ++i)
          if (states[i] == StepState::pending)
            if (auto applied = apply(package, (*steps)[i]); !applied) return applied;
        Log::project().notice("save journal rolled forward steps=" + std::to_string(steps->size()));
      } else {
        for (size_t i = 0; i < steps->size(); ++i) {
          if (undoable(package, (*steps)[i], states[i])) continue;
          // Neither save can be put together: the journal stays for
          // whoever can, and nothing is changed.
          Log::project().error("save journal cannot be applied: a staged part and a replaced part are missing");
          return unexpected(DocumentError::fileSystem(
              ENOENT, "An interrupted save of " + package.filename().string() +
                          " cannot be finished or undone: parts of it are missing."));
        }
        for (size_t i = steps->size(); i-- > 0;) undo(package, (*steps)[i], states[i]);
        Log::project().warning("save journal rolled back: a staged part is missing");
      }
      syncFolder(package);
    }
    removeJournal(package);
    syncFolder(package);
  }
  removeLeftovers(package);
  return Ok{};
}

// Only the bytes the file holds are written (a sparse movie keeps its
// holes), and only where the disk has room for them.
Result copyFileDurably(const fs::path& from, const fs::path& to) {
  const auto failed = [&](int err, const std::string& why) {
    return unexpected(DocumentError::fileSystem(err, "cannot copy to " + to.string() + ": " + why));
  };
  auto in = files::openRegularFile(from.string());
  if (!in) return failed(in.error().code, in.error().message);
  struct stat st {};
  if (::fstat(in->fd(), &st) != 0) return failed(errno, files::describeError(errno));
  if (auto room = files::ensureFreeSpace(to.parent_path().string(), files::bytesHeld(in->fd())); !room)
    return failed(room.error().code, room.error().message);
  files::OpenedFile out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!out.isOpen()) return failed(errno, files::describeError(errno));
  ::fchmod(out.fd(), st.st_mode & 07777);
  if (int err = files::copyHeldBytes(in->fd(), out.fd())) return failed(err, files::describeError(err));
  if (::close(out.release()) != 0) return failed(errno, files::describeError(errno));
  return syncFile(to);
}

}  // namespace tremvalo::package
