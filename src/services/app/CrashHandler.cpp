/*
 * Turns a dying process into text in the crash log. install() opens the log first and hooks the
 * handlers last, so both handlers find the descriptor already in gCrashFd. An uncaught exception
 * goes through onTerminate, which builds a full record and then aborts. That abort raises SIGABRT,
 * so onFatalSignal adds its own header and backtrace after the record. Log::bootstrap() is the
 * entry point that sets this up before the first launch notice.
 */
#include "services/app/CrashHandler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "core/platform/base/Log.h"
#include "core/platform/base/ReferenceDate.h"

namespace tremvalo {

namespace {

// Shared with the signal handler, hence the type. It stays -1 when the log could not be opened:
// signals then write to stderr and exceptions go to syslog alone.
volatile sig_atomic_t gCrashFd = -1;
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr int kMaxFrames = 64;

// Continues after short writes and gives up on the first error or zero result, so a handler cannot
// loop on a bad descriptor.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

extern "C" void onFatalSignal(int signal) {
  const int fd = gCrashFd >= 0 ? gCrashFd : STDERR_FILENO;
  static const char kHeader[] = "\n*** FATAL SIGNAL ***\n";
  writeAll(fd, kHeader, sizeof kHeader - 1);
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::string demangled(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so free releases it. A failed call falls back to the
  // raw name.
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string currentStack() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // The symbols come as one malloc'd block, so only the outer pointer is freed. A null result
  // leaves the stack text empty.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string stack;
  for (int i = 0; symbols && i < count; ++i) {
    if (i > 0) stack += "\n";
    stack += symbols.get()[i];
  }
  return stack;
}

[[noreturn]] void onTerminate() {
  if (std::exception_ptr current = std::current_exception()) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string name = type ? demangled(type->name()) : std::string("unknown");
    std::string reason;
    // Rethrowing is how the message is reached. Something not derived from std::exception leaves
    // the reason empty, which is logged as "(none)".
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    const std::string record = CrashHandler::uncaughtExceptionRecord(
        refdate::describeUtc(refdate::now()), name, reason.empty() ? "(none)" : reason, currentStack());
    if (gCrashFd >= 0) (void)::write(gCrashFd, record.data(), record.size());
    ::syslog(LOG_CRIT, "[crash] %s", record.c_str());
  }
  std::abort();
}

std::string stateHome() {
  // Only an absolute path is accepted; a relative or empty value falls through to HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return state;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state";
}

}  // namespace

namespace CrashHandler {

int fd() { return gCrashFd; }

std::string uncaughtExceptionRecord(const std::string& date, const std::string& name, const std::string& reason,
                                    const std::string& stack) {
  return "=== " + date + " UNCAUGHT " + name + " ===\nreason: " + reason + "\n" + stack + "\n";
}

void install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const std::filesystem::path path = Log::crashLogPath();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  gCrashFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The first backtrace loads the unwinder, which may allocate: do it now
  // rather than inside a signal handler.
  void* warmUp[1];
  (void)::backtrace(warmUp, 1);
  std::set_terminate(onTerminate);
  for (int signal : kFatalSignals) ::signal(signal, onFatalSignal);
}

}  // namespace CrashHandler

namespace Log {

std::string crashLogPath() { return stateHome() + "/TremvaloStudio/logs/crash.log"; }

void bootstrap() {
  CrashHandler::install();
  Log::app().notice("launch pid=" + std::to_string(::getpid()));
}

}  // namespace Log

}  // namespace tremvalo
