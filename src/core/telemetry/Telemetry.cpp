/*
 * Connects the program's logging to the Sentry client. Until start() succeeds there is no client,
 * and the scope and capture calls do nothing. Once it exists, installLogSink() registers a sink
 * that routes log breadcrumbs and messages through the service to the client. The shared service
 * takes its bundle on first use, so configureShared() has to run before shared().
 */
#include "core/telemetry/Telemetry.h"

#include <mutex>

#include "core/platform/defaults/UserDefaults.h"

namespace tremvalo {

namespace {

TelemetryBundle& sharedBundle() {
  static TelemetryBundle bundle;
  return bundle;
}

// Keeps "no data" apart from "empty data": nullopt stays nullopt, while an empty map becomes {}.
std::optional<Json> toJson(const std::optional<LogData>& data) {
  if (!data) return std::nullopt;
  Json out = Json::object();
  for (const auto& [key, value] : *data) out[key] = value;
  return out;
}

// The log categories' way into the service; it only forwards.
class LogSink : public LogTelemetrySink {
 public:
  explicit LogSink(TelemetryService& service) : service_(service) {}
  void addBreadcrumb(TelemetryLevel level, const std::string& category, const std::string& message,
                     const std::optional<LogData>& data) override {
    service_.addBreadcrumb(level, category, message, toJson(data));
  }
  void captureMessage(const std::string& message, TelemetryLevel level, const std::string& category,
                      const std::optional<LogData>& data) override {
    service_.captureLogMessage(message, level, category, data);
  }

 private:
  // A plain reference: the service must outlive the sink.
  TelemetryService& service_;
};

}  // namespace

TelemetryService::TelemetryService(UserDefaults& defaults, TelemetryBundle bundle)
    : defaults_(defaults), bundle_(std::move(bundle)) {}

TelemetryService::~TelemetryService() = default;

void TelemetryService::configureShared(TelemetryBundle bundle) { sharedBundle() = std::move(bundle); }

TelemetryService& TelemetryService::shared() {
  // Made on the first call and never deleted. The bundle is copied at that moment, so a later
  // configureShared() does not reach this service.
  static TelemetryService* service = new TelemetryService(UserDefaults::standard(), sharedBundle());
  return *service;
}

bool TelemetryService::isEnabled() const {
  const QString key = QString::fromLatin1(kEnabledKey);
  // Tested apart from the value so that an unset key counts as on.
  if (!defaults_.objectForKey(key)) return true;
  return defaults_.boolForKey(key);
}

// The first call fixes the answer; a later change of the switch shows in isEnabled() but not here.
bool TelemetryService::enabledForCurrentLaunch() const {
  if (!enabledAtLaunch_) enabledAtLaunch_ = isEnabled();
  return *enabledAtLaunch_;
}

std::optional<std::string> TelemetryService::releaseName() const {
  if (!bundle_.shortVersion || !bundle_.bundleVersion) return std::nullopt;
  return "tremvalo-studio@" + *bundle_.shortVersion + "+" + *bundle_.bundleVersion;
}

SentryOptions TelemetryService::options() const {
  SentryOptions options;
  options.dsn = bundle_.sentryDSN;
  options.releaseName = releaseName();
  return options;
}

// A second call keeps the running client and its scope. A DSN that does not parse leaves client_
// null, so a later call tries again.
void TelemetryService::start() {
  if (client_) return;
  client_ = SentryClient::start(options());
}

// Has an effect only after a successful start().
void TelemetryService::installLogSink() {
  if (client_) Log::setTelemetrySink(std::make_shared<LogSink>(*this));
}

void TelemetryService::setUser(const std::optional<std::string>& id) {
  if (client_) client_->setUser(id);
}

void TelemetryService::setExtra(const std::optional<Json>& value, const std::string& key) {
  if (client_) client_->setExtra(key, value);
}

void TelemetryService::captureLogMessage(const std::string& message, TelemetryLevel level,
                                         const std::string& category, const std::optional<LogData>& data) {
  if (!client_) return;
  Json extra = Json::object();
  // toJson() always returns a value here, since data is present. The fields sit under "log", apart
  // from the scope's own extras.
  if (data) extra["log"] = *toJson(data);
  client_->captureMessage(message, level, {{"log_category", category}}, extra);
}

void TelemetryService::addBreadcrumb(TelemetryLevel level, const std::string& category,
                                     const std::string& message, const std::optional<Json>& data) {
  // The 0 asks the client to stamp the breadcrumb with the current time.
  if (client_) client_->addBreadcrumb({level, category, message, data, 0});
}

bool TelemetryService::flush(std::chrono::milliseconds timeout) {
  // Without a client nothing can be pending, hence true.
  return client_ ? client_->flush(timeout) : true;
}

}  // namespace tremvalo
