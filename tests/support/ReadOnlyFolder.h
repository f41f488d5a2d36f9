#pragma once
// A folder made read-only for a test, the way a read-only mount is: root
// writes through permission bits, so as root it is bind-mounted read-only
// over itself (and unmounted at the end); otherwise its write permission
// bits are taken away (and given back).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tremvalo::testsupport {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() == 0) {
      mounted_ = ::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (mounted_ && ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
      }
      ok_ = mounted_;
      return;
    }
    struct stat st {};
    ok_ = ::stat(path_.c_str(), &st) == 0 && ::chmod(path_.c_str(), st.st_mode & ~0222) == 0;
    mode_ = st.st_mode & 07777;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    else if (ok_) ::chmod(path_.c_str(), mode_);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Writes into the folder now fail.
  bool ok() const { return ok_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  bool ok_ = false;
  mode_t mode_ = 0;
};

}  // namespace tremvalo::testsupport
