#include "session/document/PackageLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "session/document/ProjectPackage.h"

namespace tremvalo::package {

DocumentError PackageLock::lockedError(const std::string& packagePath) {
  std::string name = std::filesystem::path(standardizedPath(packagePath)).filename().string();
  const std::string extension = std::string(".") + kExtension;
  if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
    name.resize(name.size() - extension.size());
  return DocumentError::fileSystem(EWOULDBLOCK,
                                   "\u00AB" + name + "\u00BB уже відкрито в іншому вікні Tremvalo Studio.");
}

struct PackageLock::Holder {
  int fd = -1;
  std::string path;
  ~Holder() {
    if (fd >= 0) ::close(fd);  // releases the flock
  }
};

namespace {

std::mutex gHeldMutex;
std::map<std::string, std::weak_ptr<PackageLock::Holder>>& heldLocks() {
  static auto* map = new std::map<std::string, std::weak_ptr<PackageLock::Holder>>;
  return *map;
}

}  // namespace

Expected<PackageLock, DocumentError> PackageLock::acquire(const std::string& packagePath) {
  const std::string path = standardizedPath(packagePath);
  std::lock_guard guard(gHeldMutex);
  PackageLock lock;
  if (auto existing = heldLocks()[path].lock()) {
    lock.holder_ = std::move(existing);
    return lock;
  }
  const std::string lockPath = path + "/" + kLockFileName;
  // Never through a link: the lock file is the package's own.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int err = errno;
    return unexpected(DocumentError::fileSystem(err, "cannot open " + lockPath + ": " + std::strerror(err)));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return unexpected(lockedError(path));
    return unexpected(DocumentError::fileSystem(err, "cannot lock " + lockPath + ": " + std::strerror(err)));
  }
  lock.holder_ = std::make_shared<Holder>();
  lock.holder_->fd = fd;
  lock.holder_->path = path;
  heldLocks()[path] = lock.holder_;
  return lock;
}

bool PackageLock::isHeld(const std::string& packagePath) {
  const std::string path = standardizedPath(packagePath);
  {
    std::lock_guard guard(gHeldMutex);
    auto it = heldLocks().find(path);
    if (it != heldLocks().end() && !it->second.expired()) return true;
  }
  const std::string lockPath = path + "/" + kLockFileName;
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  int result;
  while ((result = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  const bool held = result != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases the probe's shared lock, if it got one
  return held;
}

bool PackageLock::isInFolder(const std::string& packagePath) const {
  if (!holder_) return false;
  struct stat held {}, there {};
  if (::fstat(holder_->fd, &held) != 0) return false;
  if (::lstat((packagePath + "/" + kLockFileName).c_str(), &there) != 0) return false;
  return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

const std::string& PackageLock::path() const {
  static const std::string none;
  return holder_ ? holder_->path : none;
}

}  // namespace tremvalo::package
