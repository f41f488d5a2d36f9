/*
 * Sends usage events through a PostHog client, subject to a stored on/off preference and fixed
 * lists of event names and property keys. configureShared() supplies the bundle, start() builds
 * the client from it, and until then the capturing and identifying calls do nothing. Those calls
 * check the preference each time and hand their properties to the client, whose beforeSend hook
 * filters names and keys. The marks that limit project activity to one event per project and day
 * are shared between calls under lock_.
 */
#include "core/telemetry/Analytics.h"

#include <QStringList>
#include <cmath>
#include <cstdio>

#include "core/platform/defaults/UserDefaults.h"

namespace tremvalo {

namespace {

AnalyticsBundle& sharedBundle() {
  static AnalyticsBundle bundle;
  return bundle;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, const QString& name) {
  const std::string text = name.toStdString();
  for (std::string_view item : list)
    if (item == text) return true;
  return false;
}

void putCleaned(QVariantMap& out, const QString& key, const QVariant& value) {
  if (auto cleaned = AnalyticsService::clean(value)) out.insert(key, *cleaned);
}

}  // namespace

const std::array<std::string_view, 13>& AnalyticsService::allowedEvents() {
  // beforeSend() drops an event whose name is not here. The array size must follow the list: a
  // size too large leaves empty names at the end, which would match an event with an empty name.
  static const std::array<std::string_view, 13> events = {
      "app opened",         "project created",      "project opened",      "project active",
      "export started",     "export finished",      "export failed",       "agent session started",
      "mcp session started", "onboarding started",  "onboarding step done", "onboarding finished",
      "$identify"};
  return events;
}

const std::array<std::string_view, 10>& AnalyticsService::allowedCapturePropertyKeys() {
  static const std::array<std::string_view, 10> keys = {
      "active_day", "export_duration_seconds", "format", "mode",   "model",
      "project_id", "resolution",              "skipped", "source", "step"};
  return keys;
}

AnalyticsService::AnalyticsService(UserDefaults& defaults, AnalyticsBundle bundle)
    : defaults_(defaults), bundle_(std::move(bundle)) {}

AnalyticsService::~AnalyticsService() = default;

void AnalyticsService::configureShared(AnalyticsBundle bundle) { sharedBundle() = std::move(bundle); }

AnalyticsService& AnalyticsService::shared() {
  // The bundle is copied on the first call, so configureShared() has to run before it; a later one
  // does not reach this service.
  static AnalyticsService* service = new AnalyticsService(UserDefaults::standard(), sharedBundle());
  return *service;
}

bool AnalyticsService::isEnabled() const {
  const QString key = QString::fromLatin1(kEnabledKey);
  if (!defaults_.objectForKey(key)) return true;
  return defaults_.boolForKey(key);
}

bool AnalyticsService::enabledForCurrentLaunch() const {
  // The first call fixes the answer for the life of this object. Later changes of the preference
  // show in isEnabled() but not here.
  if (!enabledAtLaunch_) enabledAtLaunch_ = isEnabled();
  return *enabledAtLaunch_;
}

QString AnalyticsService::host() const {
  return bundle_.host ? QString::fromStdString(*bundle_.host) : QString::fromLatin1(PostHogConfig::kDefaultHost);
}

void AnalyticsService::start() {
  if (client_ || bundle_.projectToken.empty()) return;
  PostHogConfig config;
  config.projectToken = bundle_.projectToken;
  config.host = host();
  // With analytics off the client is still made, just opted out, so that setEnabled(true) can opt
  // it in without a restart.
  config.optOut = !enabledForCurrentLaunch();
  config.captureApplicationLifecycleEvents = false;
  config.captureScreenViews = false;
  config.enableSwizzling = false;
  config.preloadFeatureFlags = false;
  config.sendFeatureFlagEvents = false;
  config.setDefaultPersonProperties = false;
  config.captureExceptions = false;
  config.exceptionSteps = false;
  config.beforeSend = &AnalyticsService::beforeSend;
  config.identityFile = bundle_.identityFile;
  client_ = std::make_unique<PostHogClient>(std::move(config));
}

void AnalyticsService::capture(const std::string& event, const QVariantMap& properties) {
  if (!client_ || !isEnabled()) return;
  client_->capture(event, cleanedPayload(properties));
}

void AnalyticsService::captureProjectActive(const std::optional<std::string>& projectId,
                                            const QVariantMap& properties, const QDateTime& now) {
  const std::string day = dayString(now);
  const std::string mark = day + ":" + projectId.value_or("unknown");
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Marking under the lock before sending lets just one of two simultaneous calls for the same
    // day and project go on. Calls without a project ID share one mark per day. The lock is
    // released before the client is called.
    if (!activeProjectMarks_.insert(mark).second) return;
  }
  QVariantMap withDay = properties;
  withDay.insert("active_day", QString::fromStdString(day));
  if (client_ && isEnabled()) {
    client_->capture("project active", cleanedCustomPayload(withDay));
    return;
  }
  // Not sent: a later call the same day may still send it.
  std::lock_guard<std::mutex> lock(lock_);
  activeProjectMarks_.erase(mark);
}

void AnalyticsService::identifyUser(const std::optional<std::string>& id, const QVariantMap& properties) {
  if (!client_ || !isEnabled() || !id || id->empty()) return;
  const QVariantMap cleaned = cleanedCustomPayload(properties);
  client_->identify(*id, cleaned.isEmpty() ? std::nullopt : std::optional<QVariantMap>(cleaned));
}

void AnalyticsService::reset() {
  // Runs with analytics off too, and leaves the stored preference and the day marks as they are.
  if (client_) client_->reset();
}

void AnalyticsService::setEnabled(bool enabled) {
  // Stored before the client check, so the choice is kept even when start() has made no client.
  defaults_.setBool(QString::fromLatin1(kEnabledKey), enabled);
  if (!client_) return;
  if (enabled)
    client_->optIn();
  else
    client_->optOut();
}

std::optional<QVariant> AnalyticsService::clean(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
      return value;
    case QMetaType::Double:
      // NaN and infinity have no JSON form, so they are dropped here.
      if (!std::isfinite(value.toDouble())) return std::nullopt;
      return value;
    case QMetaType::Float: {
      const float f = value.value<float>();
      if (!std::isfinite(f)) return std::nullopt;
      return QVariant(static_cast<double>(f));
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return value;
    case QMetaType::QVariantMap:
      return QVariant(cleanedCustomPayload(value.toMap()));
    case QMetaType::QVariantHash: {
      QVariantMap map;
      const QVariantHash hash = value.toHash();
      for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
      return QVariant(cleanedCustomPayload(map));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QVariantList out;
      // Elements that cannot be cleaned vanish and later ones move up: 1, NaN, 2 becomes 1, 2. A
      // list that loses everything stays as an empty list.
      for (const QVariant& element : value.toList())
        if (auto cleaned = clean(element)) out.append(*cleaned);
      return QVariant(out);
    }
    default:
      // Other types, such as dates, byte arrays and invalid variants, are dropped rather than
      // turned into text.
      return std::nullopt;
  }
}

QVariantMap AnalyticsService::cleanedCustomPayload(const QVariantMap& properties) {
  QVariantMap out;
  for (auto it = properties.begin(); it != properties.end(); ++it) putCleaned(out, it.key(), it.value());
  return out;
}

QVariantMap AnalyticsService::allowedProperties(const std::string& event, const QVariantMap& properties) {
  if (event == "$identify") return allowedIdentifyProperties(properties);
  QVariantMap out;
  // Only the outer key is compared with the list; a map under an allowed key keeps its inner keys
  // wherever their values can be cleaned.
  for (auto it = properties.begin(); it != properties.end(); ++it)
    if (contains(allowedCapturePropertyKeys(), it.key())) putCleaned(out, it.key(), it.value());
  return out;
}

QVariantMap AnalyticsService::allowedIdentifyProperties(const QVariantMap& properties) {
  QVariantMap out;
  for (const char* key : {"distinct_id", "$anon_distinct_id", "$process_person_profile"}) {
    const auto it = properties.find(key);
    if (it != properties.end()) putCleaned(out, it.key(), it.value());
  }
  const auto set = properties.find("$set");
  // The nested map is rebuilt, not copied: a tier and a name go in, just the tier comes out.
  // Without a usable tier, or when the value is not a QVariantMap, "$set" is left out altogether.
  if (set != properties.end() && set->typeId() == QMetaType::QVariantMap) {
    QVariantMap reduced;
    const QVariantMap given = set->toMap();
    if (const auto tier = given.find("tier"); tier != given.end()) putCleaned(reduced, "tier", *tier);
    if (!reduced.isEmpty()) out.insert("$set", reduced);
  }
  return out;
}

std::string AnalyticsService::dayString(const QDateTime& date) {
  // The day is that of the local time zone, with month 3 written as 03. An invalid time gives
  // "unknown", so captureProjectActive() then keeps one mark per project for all such times.
  const QDate day = date.toLocalTime().date();
  if (!day.isValid()) return "unknown";
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.year(), day.month(), day.day());
  return text;
}

std::optional<PostHogEvent> AnalyticsService::beforeSend(PostHogEvent event) {
  if (!contains(allowedEvents(), QString::fromStdString(event.event))) return std::nullopt;
  event.properties = allowedProperties(event.event, event.properties);
  return event;
}

}  // namespace tremvalo
