#pragma once
// The crash log: uncaught exceptions and fatal signals append a record to
// $XDG_STATE_HOME/TremvaloStudio/logs/crash.log (~/.local/state when the
// variable is unset). The file grows across launches and is never
// truncated or read by the program.
//
// The signal handler only writes fixed text and the raw backtrace to the
// already-open descriptor, flushes it, restores the default action and
// raises the signal again, so the process still ends by that signal.
#include <string>

namespace tremvalo {

namespace CrashHandler {

// The open crash log, or -1 before install() or when it could not open.
int fd();
// Creates the folder, opens the file for appending (mode 0644) and
// installs the handlers for SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE and
// SIGTRAP and for exceptions nothing caught. Once per process.
void install();
// "=== 2026-01-02 03:04:05 +0000 UNCAUGHT std::runtime_error ===\n"
// "reason: ...\n" then the stack lines.
std::string uncaughtExceptionRecord(const std::string& date, const std::string& name,
                                    const std::string& reason, const std::string& stack);

}  // namespace CrashHandler

namespace Log {

std::string crashLogPath();
// Installs the crash handlers, then logs "launch pid=<pid>" (category app).
void bootstrap();

}  // namespace Log

}  // namespace tremvalo
