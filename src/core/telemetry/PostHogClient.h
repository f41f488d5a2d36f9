#pragma once
// A small product-analytics client for the PostHog service: an anonymous
// identity kept in a file of its own, identify and reset, opt-in and
// opt-out, and one before-send filter that sees every event before it is
// posted to <host>/batch/. Safe to call from any thread; delivery runs on
// the poster's worker thread, one event per post, without retries.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "core/telemetry/HttpPoster.h"

namespace tremvalo {

struct PostHogEvent {
  std::string uuid;
  std::string event;
  std::string distinctId;
  QVariantMap properties;
  QDateTime timestamp;
};

struct PostHogConfig {
  using Filter = std::function<std::optional<PostHogEvent>(PostHogEvent)>;

  static constexpr const char* kDefaultHost = "https://us.i.posthog.com";

  std::string projectToken;
  QString host = QString::fromLatin1(kDefaultHost);
  bool optOut = false;
  // The client's automatic captures; this client has none of its own, so
  // the switches only record what was asked.
  bool captureApplicationLifecycleEvents = true;
  bool captureScreenViews = true;
  bool enableSwizzling = true;
  bool preloadFeatureFlags = true;
  bool sendFeatureFlagEvents = true;
  bool setDefaultPersonProperties = true;
  bool captureExceptions = true;
  bool exceptionSteps = true;
  Filter beforeSend;
  // Where the anonymous id is kept; memory only when empty.
  QString identityFile;
};

class PostHogClient {
 public:
  explicit PostHogClient(PostHogConfig config);

  const PostHogConfig& config() const { return config_; }

  void capture(const std::string& event, const QVariantMap& properties);
  // Sends "$identify" linking the anonymous id to `distinctId`, which
  // later events then carry.
  void identify(const std::string& distinctId, const std::optional<QVariantMap>& userProperties);
  // Forgets the identified user: a fresh anonymous id.
  void reset();
  void optIn();
  void optOut();
  bool isOptedOut() const;
  std::string distinctId() const;

  bool flush(std::chrono::milliseconds timeout) { return poster_.drain(timeout); }

 private:
  void send(PostHogEvent event);
  void storeIdentity();

  PostHogConfig config_;
  mutable std::mutex mutex_;
  std::string anonymousId_;
  std::optional<std::string> identifiedId_;
  bool optedOut_ = false;
  HttpPoster poster_;
};

}  // namespace tremvalo
