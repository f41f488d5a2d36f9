#include "engine/project/ListFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/platform/base/Log.h"

namespace tremvalo {

ListFileLock::ListFileLock(const std::string& listPath, const std::string& owner) {
  const std::filesystem::path file(listPath);
  const std::string lockName = "." + file.filename().string() + ".lock";
  const std::string lockPath = (file.parent_path() / lockName).string();
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 5) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= 2000) {
      Log::project().warning(owner + ": could not lock " + lockName + " (" + std::strerror(errno) +
                             "); writing the list without it");
      ::close(fd_);
      fd_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ListFileLock::~ListFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tremvalo
