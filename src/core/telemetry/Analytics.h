#pragma once
// Product analytics. Only the thirteen allowed event names can leave the
// process, each with a short list of property names whose values are
// plain strings, booleans, numbers or collections of them; a before-send
// filter on the client enforces it for every event, whoever made it.
//
// The switch ("global.quorvendale.tremvalo.analytics.enabled", on when
// unset) opts the client out at start when off, follows setEnabled() at
// once, and is read again on every capture. Any thread may call these.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <QDateTime>
#include <QVariant>
#include <QVariantMap>

#include "core/telemetry/PostHogClient.h"

namespace tremvalo {

class UserDefaults;

struct AnalyticsBundle {
  std::string projectToken;
  std::optional<std::string> host;  // the client's default when absent
  QString identityFile;             // where the client keeps its anonymous id
};

class AnalyticsService {
 public:
  static constexpr const char* kEnabledKey = "global.quorvendale.tremvalo.analytics.enabled";
  static const std::array<std::string_view, 13>& allowedEvents();
  static const std::array<std::string_view, 10>& allowedCapturePropertyKeys();

  AnalyticsService(UserDefaults& defaults, AnalyticsBundle bundle);
  ~AnalyticsService();

  static AnalyticsService& shared();
  static void configureShared(AnalyticsBundle bundle);

  bool isEnabled() const;
  bool enabledForCurrentLaunch() const;
  const std::string& projectToken() const { return bundle_.projectToken; }
  QString host() const;
  bool didStart() const { return client_ != nullptr; }

  void start();
  void capture(const std::string& event, const QVariantMap& properties);
  void captureProjectActive(const std::optional<std::string>& projectId, const QVariantMap& properties,
                            const QDateTime& now = QDateTime::currentDateTime());
  void identifyUser(const std::optional<std::string>& id, const QVariantMap& properties);
  void reset();
  void setEnabled(bool enabled);

  // ---- The rules, usable without a client ----
  static std::optional<QVariant> clean(const QVariant& value);
  static QVariantMap cleanedCustomPayload(const QVariantMap& properties);
  static QVariantMap cleanedPayload(const QVariantMap& properties) { return cleanedCustomPayload(properties); }
  static QVariantMap allowedProperties(const std::string& event, const QVariantMap& properties);
  static QVariantMap allowedIdentifyProperties(const QVariantMap& properties);
  // The local calendar day, "2026-03-07"; "unknown" for an invalid date.
  static std::string dayString(const QDateTime& date);
  static std::optional<PostHogEvent> beforeSend(PostHogEvent event);

  PostHogClient* client() const { return client_.get(); }
  bool flush(std::chrono::milliseconds timeout) { return client_ ? client_->flush(timeout) : true; }

 private:
  UserDefaults& defaults_;
  AnalyticsBundle bundle_;
  mutable std::optional<bool> enabledAtLaunch_;
  std::unique_ptr<PostHogClient> client_;
  std::mutex lock_;
  std::set<std::string> activeProjectMarks_;
};

namespace Analytics {
inline void capture(const std::string& event, const QVariantMap& properties = {}) {
  AnalyticsService::shared().capture(event, properties);
}
inline void captureProjectActive(const std::optional<std::string>& projectId, const QVariantMap& properties) {
  AnalyticsService::shared().captureProjectActive(projectId, properties);
}
}  // namespace Analytics

}  // namespace tremvalo
