#pragma once
// Categorised logging. notice/warning/error/fault each write one line to
// standard error ("[editor] NOTICE: message"), then a system-log record,
// then, while crash reporting runs, a breadcrumb or captured message.
// info and debug go to the system log only. Callable from any thread.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tremvalo {

// Extra values attached to a telemetry breadcrumb or message.
using LogData = std::map<std::string, std::string>;

enum class TelemetryLevel { info, warning, error, fatal };

// Installed by crash reporting once it has started; absent before.
struct LogTelemetrySink {
  virtual ~LogTelemetrySink() = default;
  virtual void addBreadcrumb(TelemetryLevel level, const std::string& category,
                             const std::string& message, const std::optional<LogData>& data) = 0;
  virtual void captureMessage(const std::string& message, TelemetryLevel level,
                              const std::string& category, const std::optional<LogData>& data) = 0;
};

class CategoryLog {
 public:
  explicit CategoryLog(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }

  void notice(std::string_view message, const std::optional<std::string>& telemetry = std::nullopt,
              const std::optional<LogData>& data = std::nullopt) const;
  void warning(std::string_view message, const std::optional<std::string>& telemetry = std::nullopt,
               const std::optional<LogData>& data = std::nullopt) const;
  void error(std::string_view message, const std::optional<std::string>& telemetry = std::nullopt,
             const std::optional<LogData>& data = std::nullopt) const;
  void fault(std::string_view message, const std::optional<std::string>& telemetry = std::nullopt,
             const std::optional<LogData>& data = std::nullopt) const;
  void info(std::string_view message) const;
  void debug(std::string_view message) const;

 private:
  void mirror(std::string_view level, std::string_view message) const;
  std::string category_;
};

// A readable error for log messages: the description, the failure reason
// when the description lacks it, and the chain of domains and codes.
struct ErrorInfo {
  std::string domain;
  long code = 0;
  std::string description;
  std::string failureReason;
  std::shared_ptr<const ErrorInfo> underlying;
};

namespace Log {
const CategoryLog& app();
const CategoryLog& editor();
const CategoryLog& exportLog();  // category "export"
const CategoryLog& preview();
const CategoryLog& mcp();
const CategoryLog& agent();
const CategoryLog& account();
const CategoryLog& generation();
const CategoryLog& project();
const CategoryLog& transcription();
const CategoryLog& search();

// "description — reason (Domain 1 → Other 2)"
std::string detail(const ErrorInfo& error);

// Crash reporting installs its sink when it starts; nullptr removes it.
void setTelemetrySink(std::shared_ptr<LogTelemetrySink> sink);
}  // namespace Log

}  // namespace tremvalo
