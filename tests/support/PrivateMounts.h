#pragma once
// Tests that mount (a drive that goes away, a bind mount) do it in a mount
// namespace of the test process's own, with nothing propagating back, so
// that what they mount is seen by no other process and goes with the test.
// enterPrivateMountNamespace() is called first thing in main(), before any
// thread starts: every thread then shares the namespace.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tremvalo::testsupport {

// Why this process cannot mount; empty when it can.
inline std::string& privateMountsRefusal() {
  static std::string why = "the test program made no mount namespace of its own";
  return why;
}

inline void enterPrivateMountNamespace() {
  if (::geteuid() != 0) {
    privateMountsRefusal() = "mounting needs root";
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    privateMountsRefusal() = std::string("no mount namespace of its own: ") + std::strerror(errno);
    return;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    privateMountsRefusal() = std::string("mounts would not stay private: ") + std::strerror(errno);
    return;
  }
  privateMountsRefusal().clear();
}

}  // namespace tremvalo::testsupport
