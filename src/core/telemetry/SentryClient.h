#pragma once
// A small crash- and error-reporting client for the Sentry service: it
// keeps a scope (user, extra entries, the last 100 breadcrumbs) and sends
// message events as envelopes (POST <host>/api/<project>/envelope/).
// Safe to call from any thread; the scope sits behind one lock and
// delivery runs on the poster's worker thread. Nothing leaves with the
// home folder's path in it: every text of an event shows it as "~".
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QUrl>

#include "core/platform/base/Log.h"
#include "core/platform/json/Json.h"
#include "core/telemetry/HttpPoster.h"

namespace tremvalo {

struct SentryOptions {
  std::string dsn;
  bool sendDefaultPii = false;
  std::string environment = "production";
  double tracesSampleRate = 0.1;
  std::chrono::milliseconds appHangTimeout{8000};
  bool attachStacktrace = true;
  bool captureFailedRequests = false;
  bool reportUncaughtExceptions = true;
  std::optional<std::string> releaseName;
};

// "https://<key>@<host>[:port][/path]/<project>"
struct SentryDsn {
  std::string publicKey;
  std::string projectId;
  QUrl envelopeURL;

  static std::optional<SentryDsn> parse(const std::string& dsn);
};

struct SentryBreadcrumb {
  TelemetryLevel level = TelemetryLevel::info;
  std::string category;
  std::string message;
  std::optional<Json> data;
  double timestamp = 0;  // Unix seconds
};

class SentryClient {
 public:
  static constexpr size_t kMaxBreadcrumbs = 100;

  // None when the options' DSN does not parse.
  static std::unique_ptr<SentryClient> start(SentryOptions options);

  const SentryOptions& options() const { return options_; }

  void addBreadcrumb(SentryBreadcrumb crumb);
  // One message event: the level, the given tags, and the scope's extra
  // entries with `extra` laid over them.
  void captureMessage(const std::string& message, TelemetryLevel level,
                      const std::map<std::string, std::string>& tags, const Json& extra);
  void setUser(const std::optional<std::string>& id);
  void setExtra(const std::string& key, const std::optional<Json>& value);

  // The event that captureMessage would send now (tests, diagnostics).
  Json buildEvent(const std::string& message, TelemetryLevel level,
                  const std::map<std::string, std::string>& tags, const Json& extra) const;
  bool flush(std::chrono::milliseconds timeout) { return poster_.drain(timeout); }

 private:
  SentryClient(SentryOptions options, SentryDsn dsn);

  SentryOptions options_;
  SentryDsn dsn_;
  mutable std::mutex mutex_;
  std::optional<std::string> userId_;
  Json extras_ = Json::object();
  std::deque<SentryBreadcrumb> breadcrumbs_;
  HttpPoster poster_;
};

std::string_view sentryLevelName(TelemetryLevel level);

}  // namespace tremvalo
