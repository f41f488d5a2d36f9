/*
 * Sends each log message to the system log and, from notice upwards, also to stderr and an
 * optional telemetry sink. The CategoryLog methods differ in which outputs they use and whether
 * telemetry gets a breadcrumb or a captured message. The sink is process-wide state behind a
 * mutex, replaceable at any time through setTelemetrySink; without one, the other outputs still
 * work.
 */
#include "core/platform/base/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace tremvalo {
namespace {

constexpr const char* kSubsystem = "global.quorvendale.tremvalo";

// Function-local statics are built on first use, so logging during another object's static
// initialisation finds the mutex and slot ready.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<LogTelemetrySink>& sinkSlot() {
  static std::shared_ptr<LogTelemetrySink> s;
  return s;
}
// Returns a copy of the pointer, so the sink is called outside the lock and stays alive even if it
// is replaced meanwhile.
std::shared_ptr<LogTelemetrySink> currentSink() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return sinkSlot();
}

void systemLog(int priority, const std::string& category, std::string_view message) {
  static std::once_flag opened;
  // openlog keeps the pointer it is given, so the name must have static storage.
  std::call_once(opened, [] { openlog(kSubsystem, LOG_PID | LOG_NDELAY, LOG_USER); });
  // The message is an argument, not the format, so a "%" in it prints as is. The explicit length
  // is needed because a string_view may lack a terminating NUL.
  syslog(priority, "[%s] %.*s", category.c_str(), static_cast<int>(message.size()), message.data());
}

}  // namespace

void CategoryLog::mirror(std::string_view level, std::string_view message) const {
  std::string line;
  // The 6 covers the bracket, separators and newline around the three parts, as in "[export] WARN:
  // text".
  line.reserve(category_.size() + level.size() + message.size() + 6);
  line += "[";
  line += category_;
  line += "] ";
  line += level;
  line += ": ";
  line += message;
  line += "\n";
  // One write per line so concurrent lines do not interleave mid-line.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    // A failed write drops the rest of the line silently; logging has nowhere to report its own
    // failure.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

void CategoryLog::notice(std::string_view m, const std::optional<std::string>& telemetry,
                         const std::optional<LogData>& data) const {
  mirror("NOTICE", m);
  systemLog(LOG_NOTICE, category_, m);
  // Telemetry is opt-in here: without its own text, a notice stays on the machine. The levels
  // above send the message itself instead.
  if (auto sink = currentSink(); sink && telemetry)
    sink->addBreadcrumb(TelemetryLevel::info, category_, *telemetry, data);
}

void CategoryLog::warning(std::string_view m, const std::optional<std::string>& telemetry,
                          const std::optional<LogData>& data) const {
  mirror("WARN", m);
  systemLog(LOG_ERR, category_, m);
  if (auto sink = currentSink())
    sink->addBreadcrumb(TelemetryLevel::warning, category_, telemetry.value_or(std::string(m)), data);
}

void CategoryLog::error(std::string_view m, const std::optional<std::string>& telemetry,
                        const std::optional<LogData>& data) const {
  mirror("ERROR", m);
  systemLog(LOG_ERR, category_, m);
  if (auto sink = currentSink())
    sink->captureMessage(telemetry.value_or(std::string(m)), TelemetryLevel::error, category_, data);
}

void CategoryLog::fault(std::string_view m, const std::optional<std::string>& telemetry,
                        const std::optional<LogData>& data) const {
  mirror("FAULT", m);
  systemLog(LOG_CRIT, category_, m);
  if (auto sink = currentSink())
    sink->captureMessage(telemetry.value_or(std::string(m)), TelemetryLevel::fatal, category_, data);
}

void CategoryLog::info(std::string_view m) const { systemLog(LOG_INFO, category_, m); }
void CategoryLog::debug(std::string_view m) const { systemLog(LOG_DEBUG, category_, m); }

namespace Log {
#define TREMVALO_CATEGORY(fn, name)      \
  const CategoryLog& fn() {              \
    static const CategoryLog log{name};  \
    return log;                          \
  }
TREMVALO_CATEGORY(app, "app")
TREMVALO_CATEGORY(editor, "editor")
TREMVALO_CATEGORY(exportLog, "export")
TREMVALO_CATEGORY(preview, "preview")
TREMVALO_CATEGORY(mcp, "mcp")
TREMVALO_CATEGORY(agent, "agent")
TREMVALO_CATEGORY(account, "account")
TREMVALO_CATEGORY(generation, "generation")
TREMVALO_CATEGORY(project, "project")
TREMVALO_CATEGORY(transcription, "transcription")
TREMVALO_CATEGORY(search, "search")
#undef TREMVALO_CATEGORY

std::string detail(const ErrorInfo& error) {
  std::string text = error.description;
  // The reason is added only when the description does not already contain it, to avoid saying it
  // twice.
  if (!error.failureReason.empty() && text.find(error.failureReason) == std::string::npos)
    text += " \u2014 " + error.failureReason;
  std::string chain;
  // Walks from the outermost error to its root cause. Domain "App" code 3 over "POSIX" code 28
  // ends the text with "(App 3 → POSIX 28)".
  for (const ErrorInfo* e = &error; e; e = e->underlying.get()) {
    if (!chain.empty()) chain += " \u2192 ";
    chain += e->domain + " " + std::to_string(e->code);
  }
  return text + " (" + chain + ")";
}

// Passing null turns telemetry off, since the callers test the pointer before using it.
void setTelemetrySink(std::shared_ptr<LogTelemetrySink> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}
}  // namespace Log

}  // namespace tremvalo
