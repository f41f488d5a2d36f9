#pragma once
// A private PulseAudio server for tests that play sound: no configuration
// file, a native socket in its own folder and a null sink as the default
// output, whose monitor parec can record. Its HOME and XDG_RUNTIME_DIR
// are its own (CI runs as root). Point PULSE_SERVER at it before the
// first audio call of the process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tremvalo::testsupport {

inline pid_t spawnQuiet(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& stdoutPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

inline void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

class PulseServer {
 public:
  static constexpr const char* kSinkName = "tremvalo_test_sink";

  // Starts the daemon in a fresh folder under `root` and waits for its
  // socket; throws when it does not come up.
  explicit PulseServer(const std::filesystem::path& root) : dir_(root / "pulse") {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    socket_ = (dir_ / "native").string();
    pid_ = spawnQuiet({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                       "--use-pid-file=no", "--log-target=stderr",
                       "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                       "-L", std::string("module-null-sink sink_name=") + kSinkName},
                      {"HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string()});
    if (pid_ <= 0) throw std::runtime_error("cannot start pulseaudio");
    for (int i = 0; i < 200 && !std::filesystem::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!std::filesystem::exists(socket_)) throw std::runtime_error("pulseaudio did not open its socket");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~PulseServer() { stopProcess(pid_); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  std::string address() const { return "unix:" + socket_; }
  void exportAddress() const { ::setenv("PULSE_SERVER", address().c_str(), 1); }

  // Records the sink's monitor (48 kHz mono s16le) into `path` until
  // stopRecording().
  void startRecording(const std::string& path) {
    recorder_ = spawnQuiet({"parec", "--server=" + address(), "--device=" + std::string(kSinkName) + ".monitor",
                            "--format=s16le", "--rate=48000", "--channels=1", "--raw", "--latency-msec=10"},
                           {}, path);
    if (recorder_ <= 0) throw std::runtime_error("cannot start parec");
  }
  void stopRecording() { stopProcess(recorder_); }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  pid_t recorder_ = -1;
};

}  // namespace tremvalo::testsupport
