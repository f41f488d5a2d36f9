#pragma once
// Crash and error reporting for the whole process. Started at most once,
// during start-up, when the user's switch is on and the build carries a
// reporting key. While it runs, the log categories leave breadcrumbs and
// captured messages through it (see core/platform/base/Log.h).
//
// The switch ("global.quorvendale.tremvalo.telemetry.enabled", on when
// unset) is read once per launch: a change applies at the next start.
// Any thread may call the reporting operations; start() runs on the main
// thread before other threads log.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/base/Log.h"
#include "core/platform/json/Json.h"
#include "core/telemetry/SentryClient.h"

namespace tremvalo {

class UserDefaults;

// What the build supplies: the reporting key and the version strings.
struct TelemetryBundle {
  std::string sentryDSN;
  std::optional<std::string> shortVersion;
  std::optional<std::string> bundleVersion;
};

class TelemetryService {
 public:
  static constexpr const char* kEnabledKey = "global.quorvendale.tremvalo.telemetry.enabled";

  TelemetryService(UserDefaults& defaults, TelemetryBundle bundle);
  ~TelemetryService();

  // The process-wide service over the standard defaults and the bundle
  // given to configureShared() (an empty one when none was).
  static TelemetryService& shared();
  static void configureShared(TelemetryBundle bundle);

  bool isEnabled() const;
  bool enabledForCurrentLaunch() const;
  const std::string& dsn() const { return bundle_.sentryDSN; }
  bool didStart() const { return client_ != nullptr; }
  // "tremvalo-studio@<short>+<build>", when the bundle has both.
  std::optional<std::string> releaseName() const;
  SentryOptions options() const;

  // Starts the client once; does nothing when it runs already or the
  // key does not parse. Callers check the switch and the key first.
  void start();
  // Also hands the log categories this service as their sink.
  void installLogSink();

  void setUser(const std::optional<std::string>& id);
  void setExtra(const std::optional<Json>& value, const std::string& key);
  void captureLogMessage(const std::string& message, TelemetryLevel level, const std::string& category,
                         const std::optional<LogData>& data);
  void addBreadcrumb(TelemetryLevel level, const std::string& category, const std::string& message,
                     const std::optional<Json>& data);
  bool flush(std::chrono::milliseconds timeout);

  SentryClient* client() const { return client_.get(); }

 private:
  UserDefaults& defaults_;
  TelemetryBundle bundle_;
  mutable std::optional<bool> enabledAtLaunch_;
  std::unique_ptr<SentryClient> client_;
};

// The spellings the rest of the system uses, on the shared service.
namespace Telemetry {
inline bool didStart() { return TelemetryService::shared().didStart(); }
inline void setUser(const std::optional<std::string>& id) { TelemetryService::shared().setUser(id); }
inline void setExtra(const std::optional<Json>& value, const std::string& key) {
  TelemetryService::shared().setExtra(value, key);
}
inline void addBreadcrumb(TelemetryLevel level, const std::string& category, const std::string& message,
                          const std::optional<Json>& data = std::nullopt) {
  TelemetryService::shared().addBreadcrumb(level, category, message, data);
}
}  // namespace Telemetry

}  // namespace tremvalo
