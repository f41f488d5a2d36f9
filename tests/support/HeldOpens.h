#pragma once
// Files whose open never returns, as on a disk or network mount that
// stopped answering, with no mount and no privilege: a seccomp filter hands
// every open and stat of this process to a supervisor thread, which lets
// each go on at once, except those of a path holding the marker. These stay
// in the kernel, the calling thread blocked as a hung mount blocks it,
// until release(), which fails them with EIO and lets later ones go on.
//
// The filter stays for the process's life: use it in a test that runs as a
// process of its own (each ctest case does), after what must open freely.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tremvalo::testsupport::held_opens {

struct State {
  int listener = -1;
  std::string marker;
  std::mutex mutex;
  std::vector<uint64_t> held;
  bool released = false;
  bool announce = false;  // say so on standard error the first time one is held
};

inline State& state() {
  static State* s = new State;  // the supervisor answers until the process ends
  return *s;
}

inline void answer(int listener, uint64_t id, bool proceed) {
  seccomp_notif_resp resp{};
  resp.id = id;
  if (proceed) {
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  } else {
    resp.error = -EIO;
  }
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

inline void supervise() {
  State& s = state();
  for (;;) {
    seccomp_notif req{};
    if (::ioctl(s.listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    // Every trapped call names its path second.
    char path[4096] = {};
    iovec local{path, sizeof path - 1};
    iovec remote{reinterpret_cast<void*>(req.data.args[1]), sizeof path - 1};
    ::process_vm_readv(static_cast<pid_t>(req.pid), &local, 1, &remote, 1, 0);
    {
      std::lock_guard guard(s.mutex);
      if (!s.released && std::strstr(path, s.marker.c_str())) {
        if (s.announce && s.held.empty()) {
          const std::string line = std::string("held-open ") + path + "\n";
          [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
        }
        s.held.push_back(req.id);
        continue;
      }
    }
    answer(s.listener, req.id, true);
  }
}

// Holds every open and stat of a path that contains `marker`. Empty when
// in place, otherwise why not.
inline std::string install(const std::string& marker) {
#if defined(__x86_64__)
  State& s = state();
  s.marker = marker;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  // The supervisor is filtered too, so it must never make a call it would
  // have to answer itself. A thread's first allocation may set up its
  // malloc arena, which reads /sys/devices/system/cpu/online: that is done
  // here, before the filter, and the lists it grows are made room for.
  s.held.reserve(4096);
  enum : int { starting, warmedUp, listening, none };
  static std::atomic<int> ready{starting};
  new std::thread([] {  // never joined: it answers until the process ends
    {
      std::string warm(std::size_t{1} << 16, '\0');
      std::vector<char> more(std::size_t{1} << 20);
    }
    ready.store(warmedUp);
    ready.notify_all();
    ready.wait(warmedUp);
    if (ready.load() == listening) supervise();
  });
  ready.wait(starting);
  const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                            SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_TSYNC |
                                SECCOMP_FILTER_FLAG_TSYNC_ESRCH,
                            &program);
  if (fd >= 0) s.listener = static_cast<int>(fd);
  ready.store(fd >= 0 ? listening : none);
  ready.notify_all();
  if (fd < 0) return std::string("no seccomp listener: ") + std::strerror(errno);
  return {};
#else
  (void)marker;
  return "the filter is written for x86-64";
#endif
}

// Fails every held call; later ones go on.
inline void release() {
  State& s = state();
  std::lock_guard guard(s.mutex);
  s.released = true;
  for (uint64_t id : s.held) answer(s.listener, id, false);
  s.held.clear();
}

// Frees a test whose thread waits on a held file: past `grace` every held
// call fails, so the test ends and says which wait it was, rather than
// hanging until ctest's timeout.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds grace)
      : thread_([this, grace] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, grace, [this] { return stopped_; })) {
            fired_ = true;
            release();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard guard(mutex_);
      stopped_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  // Whether a wait was cut short by it.
  bool fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopped_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace tremvalo::testsupport::held_opens
