/*
 * Keeps a scope of user, extras and breadcrumbs, and turns a message plus that scope into an
 * envelope for the poster. start() parses the DSN first, so a client exists only with a usable
 * endpoint. captureMessage() takes its event from buildEvent(), which merges the scope in under
 * mutex_ and replaces the home folder's path as its last step, then frames it as three lines of
 * JSON.
 */
#include "core/telemetry/SentryClient.h"

#include <QDateTime>
#include <QDir>
#include <QSysInfo>
#include <QUuid>

namespace tremvalo {

namespace {

constexpr const char* kClientName = "tremvalo.native/0.1";

double unixNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

std::string isoNow() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

std::string eventId() { return QUuid::createUuid().toString(QUuid::Id128).toStdString(); }

Json breadcrumbJson(const SentryBreadcrumb& crumb) {
  Json out = {{"timestamp", crumb.timestamp},
              {"level", sentryLevelName(crumb.level)},
              {"category", crumb.category},
              {"message", crumb.message}};
  // The key is left out when there is no data, rather than sent as null.
  if (crumb.data) out["data"] = *crumb.data;
  return out;
}

// The home folder in a text becomes "~": file names in messages say where
// the user keeps things and often who the user is.
std::string withoutHome(const std::string& text, const std::string& home) {
  // An empty home would match at every position, and "/" would turn path separators into "~".
  if (home.empty() || home == "/") return text;
  std::string out;
  size_t from = 0;
  // A match counts only where the text ends or a "/" follows. With home "/home/al", the text
  // "/home/alice /home/al/x" matches at 0, where "i" follows and it is skipped, then at 12, giving
  // "/home/alice ~/x".
  for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
    const size_t end = at + home.size();
    if (at < from || (end < text.size() && text[end] != '/')) continue;  // "/home/al" in "/home/alice"
    out.append(text, from, at - from).append("~");
    from = end;
    // The loop resumes at at + 1, which is then the first character after the match.
    at = end - 1;
  }
  return out.append(text, from, std::string::npos);
}

// Rewrites strings in place, descending through array elements and object values; numbers,
// booleans and nulls stay as they are.
void scrubHome(Json& value, const std::string& home) {
  if (value.is_string()) {
    value = withoutHome(value.get<std::string>(), home);
  } else if (value.is_object() || value.is_array()) {
    for (Json& item : value) scrubHome(item, home);
  }
}

}  // namespace

std::string_view sentryLevelName(TelemetryLevel level) {
  switch (level) {
    case TelemetryLevel::info: return "info";
    case TelemetryLevel::warning: return "warning";
    case TelemetryLevel::error: return "error";
    case TelemetryLevel::fatal: return "fatal";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

// The last path segment is the project and whatever precedes it is kept as a prefix: "/sub/42"
// gives project "42" and the endpoint path "/sub/api/42/envelope/". A path ending in "/" has no
// project and is refused.
std::optional<SentryDsn> SentryDsn::parse(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty() ||
      url.userName().isEmpty())
    return std::nullopt;
  QString path = url.path();
  const int slash = path.lastIndexOf('/');
  const QString project = slash >= 0 ? path.mid(slash + 1) : QString();
  if (project.isEmpty()) return std::nullopt;
  path.truncate(slash);

  SentryDsn dsn;
  dsn.publicKey = url.userName().toStdString();
  dsn.projectId = project.toStdString();
  QUrl endpoint;
  endpoint.setScheme(url.scheme());
  endpoint.setHost(url.host());
  // port() is -1 when the DSN names none, and setPort(-1) leaves it unset here too.
  endpoint.setPort(url.port());
  endpoint.setPath(path + "/api/" + project + "/envelope/");
  dsn.envelopeURL = endpoint;
  return dsn;
}

// Null for a bad DSN, so callers must test the result.
std::unique_ptr<SentryClient> SentryClient::start(SentryOptions options) {
  auto dsn = SentryDsn::parse(options.dsn);
  if (!dsn) return nullptr;
  return std::unique_ptr<SentryClient>(new SentryClient(std::move(options), std::move(*dsn)));
}

SentryClient::SentryClient(SentryOptions options, SentryDsn dsn)
    : options_(std::move(options)), dsn_(std::move(dsn)) {}

void SentryClient::addBreadcrumb(SentryBreadcrumb crumb) {
  // Zero stands for "not set" and becomes the current time; a caller's own timestamp is kept.
  if (crumb.timestamp == 0) crumb.timestamp = unixNow();
  std::lock_guard<std::mutex> lock(mutex_);
  breadcrumbs_.push_back(std::move(crumb));
  while (breadcrumbs_.size() > kMaxBreadcrumbs) breadcrumbs_.pop_front();
}

void SentryClient::setUser(const std::optional<std::string>& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  userId_ = id;
}

// nullopt removes the entry; a JSON null is a value and is stored.
void SentryClient::setExtra(const std::string& key, const std::optional<Json>& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value)
    extras_[key] = *value;
  else
    extras_.erase(key);
}

// Each call makes a new event id and timestamp, so two calls with the same arguments give
// different events.
Json SentryClient::buildEvent(const std::string& message, TelemetryLevel level,
                              const std::map<std::string, std::string>& tags, const Json& extra) const {
  Json event = {{"event_id", eventId()},
                {"timestamp", unixNow()},
                {"platform", "native"},
                {"level", sentryLevelName(level)},
                {"message", {{"formatted", message}}},
                {"environment", options_.environment}};
  if (options_.releaseName) event["release"] = *options_.releaseName;
  // Set before the loop so that an event without tags carries {} instead of lacking the key.
  event["tags"] = Json::object();
  for (const auto& [key, value] : tags) event["tags"][key] = value;
  event["contexts"] = {{"os", {{"name", QSysInfo::productType().toStdString()},
                               {"version", QSysInfo::productVersion().toStdString()},
                               {"kernel_version", QSysInfo::kernelVersion().toStdString()}}}};

  std::lock_guard<std::mutex> lock(mutex_);
  // Works on a copy: `extra` wins over a scope entry of the same key for this event only, and the
  // scope keeps its own value.
  Json extras = extras_;
  if (extra.is_object())
    for (const auto& [key, value] : extra.items()) extras[key] = value;
  event["extra"] = extras;
  // Without default personal information the user carries its id only.
  if (userId_) event["user"] = {{"id", *userId_}};
  Json crumbs = Json::array();
  for (const SentryBreadcrumb& crumb : breadcrumbs_) crumbs.push_back(breadcrumbJson(crumb));
  event["breadcrumbs"] = {{"values", crumbs}};
  // Must come after everything is filled in, so that message, tags, extras and breadcrumbs are all
  // covered.
  scrubHome(event, QDir::homePath().toStdString());
  return event;
}

void SentryClient::captureMessage(const std::string& message, TelemetryLevel level,
                                  const std::map<std::string, std::string>& tags, const Json& extra) {
  // Built once and reused, because the envelope header must name the same event id as the payload.
  const Json event = buildEvent(message, level, tags, extra);
  const std::string payload = event.dump();
  const Json header = {{"event_id", event["event_id"]}, {"dsn", options_.dsn}, {"sent_at", isoNow()}};
  // The length counts the payload's bytes, not characters, and excludes the newline after it.
  // dump() without indentation escapes line breaks inside strings, so each part stays on one line.
  const Json item = {{"type", "event"}, {"length", payload.size()}};
  const std::string body = header.dump() + "\n" + item.dump() + "\n" + payload + "\n";

  const QByteArray auth = QByteArray("Sentry sentry_version=7, sentry_client=") + kClientName +
                          ", sentry_key=" + QByteArray::fromStdString(dsn_.publicKey);
  poster_.post(dsn_.envelopeURL,
               {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", auth}},
               QByteArray::fromStdString(body));
}

}  // namespace tremvalo
