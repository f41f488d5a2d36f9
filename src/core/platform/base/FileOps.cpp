#include "core/platform/base/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace tremvalo::files {
namespace {

FileError sysError(int err, const std::string& what, const std::string& path) {
  return FileError{err, what + " " + path + ": " + std::strerror(err)};
}

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

}  // namespace

Expected<void, FileError> writeAtomically(const std::string& path, std::string_view bytes) {
  const std::string dir = parentOf(path);
  std::string tmpl = dir + "/." + baseName(path) + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return unexpected(sysError(errno, "cannot create temporary file in", dir));
  const std::string tmp(name.data());
  auto fail = [&](int err, const char* what) -> Expected<void, FileError> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return unexpected(sysError(err, what, path));
  };
  struct stat st{};
  mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : (0644 & ~currentUmask());
  if (::fchmod(fd, mode) != 0) return fail(errno, "cannot set mode of");
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, "cannot write");
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno, "cannot flush");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return unexpected(sysError(err, "cannot close", path));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return unexpected(sysError(err, "cannot replace", path));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok{};
}

Expected<std::string, FileError> readAll(const std::string& path, std::optional<int64_t> maxBytes) {
  // O_NONBLOCK so that a FIFO cannot block the open; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(sysError(errno, "cannot open", path));
  auto bytes = readAllFrom(fd, path, maxBytes);
  ::close(fd);
  return bytes;
}

Expected<std::string, FileError> readAllFrom(int fd, const std::string& path, std::optional<int64_t> maxBytes) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return unexpected(sysError(errno, "cannot read attributes of", path));
  if (!S_ISREG(st.st_mode)) return unexpected(FileError{EINVAL, "not a regular file: " + path});
  if (maxBytes && st.st_size > *maxBytes) return unexpected(FileError{EFBIG, "file too large: " + path});
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  // From the start, by offset: the descriptor's own position is left alone.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(sysError(errno, "cannot read", path));
    }
    if (n == 0) break;
    at += n;
    out.append(buf, static_cast<size_t>(n));
    if (maxBytes && static_cast<int64_t>(out.size()) > *maxBytes)
      return unexpected(FileError{EFBIG, "file too large: " + path});
  }
  return out;
}

bool isRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> resolveInside(const std::string& base, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  std::string out = base;
  while (!out.empty() && out.size() > 1 && out.back() == '/') out.pop_back();
  size_t parts = 0;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (!part.empty() && part != ".") {
      if (out.empty() || out.back() != '/') out.push_back('/');
      out.append(part);
      ++parts;
    }
    i = j + 1;
  }
  if (parts == 0) return std::nullopt;
  return out;
}

bool isPlainFileIn(const std::string& folder, const std::string& file) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(file).lexically_normal();
  const fs::path dir = (fs::path(folder) / "").lexically_normal().parent_path();
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || target.parent_path() != dir) return false;
  std::error_code ec;
  const fs::file_status dirStatus = fs::symlink_status(dir, ec);
  if (fs::exists(dirStatus) && !fs::is_directory(dirStatus)) return false;
  const fs::file_status fileStatus = fs::symlink_status(target, ec);
  return !fs::is_directory(fileStatus) && !fs::is_symlink(fileStatus);
}

std::optional<std::string> plainFileRefusal(const std::string& folder, const std::string& file) {
  if (isPlainFileIn(folder, file)) return std::nullopt;
  return "the media folder is a link or not a folder: " + folder;
}

bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  if (inner.empty() || outer.empty()) return false;
  const std::filesystem::path in = inner.lexically_normal(), out = outer.lexically_normal();
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == in.end() || *i != *o) return false;
  }
  return true;
}

namespace {

// Resolves `path` one component at a time, as the kernel does, noting
// whether a link on the way lies inside `realRoot`. Every spelling of a
// folder meets its real path here: /proc/self/root/…, /proc/<pid>/root/…,
// a link to the package from elsewhere. A component that does not exist
// ends the walk, the rest appended as written. None for a loop of links.
struct Walked {
  std::filesystem::path real;
  bool followedLinkInside = false;
};

std::optional<Walked> walkReal(const std::filesystem::path& path, const std::filesystem::path& realRoot) {
  namespace fs = std::filesystem;
  std::vector<fs::path> todo;  // components still to walk, the next one last
  const auto push = [&todo](const fs::path& p) {
    const std::vector<fs::path> parts(p.begin(), p.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (!it->empty() && *it != "/") todo.push_back(*it);
  };
  push(path);
  Walked out{"/"};
  int links = 0;
  while (!todo.empty()) {
    const fs::path part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      out.real = out.real.parent_path();
      continue;
    }
    const fs::path next = out.real / part;
    struct stat st{};
    if (::lstat(next.c_str(), &st) != 0) {
      // Only a name that is not there ends the walk, the rest taken as
      // written. Anything else is no answer: a chain of links longer than
      // PATH_MAX (ENAMETOOLONG) still leads somewhere.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      out.real = next;
      for (; !todo.empty(); todo.pop_back()) out.real /= todo.back();
      out.real = out.real.lexically_normal();
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      out.real = next;
      continue;
    }
    if (++links > 40) return std::nullopt;  // the kernel's own limit
    std::error_code ec;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    if (isWithin(next, realRoot)) out.followedLinkInside = true;
    if (target.is_absolute()) out.real = "/";
    push(target);
  }
  return out;
}

}  // namespace

// A link in a package that leads to the user's files. Folders count by
// their real paths, so /proc/self/root/…, /proc/<pid>/root/… and a link to
// the package from elsewhere are the package too. A loop of links counts
// as leaving.
bool leavesThroughLink(const std::string& base, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::absolute(base, ec).lexically_normal();
  if (ec) return false;
  const fs::path written = fs::absolute(path, ec);
  if (ec) return false;
  fs::path realRoot = fs::weakly_canonical(root, ec);
  if (ec) realRoot = root;
  const std::optional<Walked> walked = walkReal(written, realRoot);
  if (!walked) return true;  // nothing to read, and nothing a package may take
  return walked->followedLinkInside && !isWithin(walked->real, realRoot);
}

// /proc's own links (self, cwd, root, fd/N…) lead anywhere without
// naming the place; a loop of links counts as reaching it.
bool reachedThroughProc(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path written = fs::absolute(path, ec);
  if (ec) return true;
  const std::optional<Walked> walked = walkReal(written, "/proc");
  return !walked || walked->followedLinkInside || isWithin(walked->real, "/proc");
}

bool isSafeFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace tremvalo::files
