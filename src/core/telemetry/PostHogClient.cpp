/*
 * Turns captured events into JSON and hands them to the poster as one-item batches. capture() and
 * identify() both end in send(), where the opt-out flag and the filter decide whether anything is
 * posted. The anonymous id comes from the identity file at construction, or is made fresh and
 * stored there, and reset() replaces it. After construction the ids and the opt-out flag change
 * only under mutex_.
 */
#include "core/telemetry/PostHogClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include "core/platform/base/FileOps.h"

namespace tremvalo {

namespace {

std::string freshId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// A missing file, malformed JSON and an absent or non-string id all end as nullopt: a failed parse
// gives an empty object, whose lookup gives an empty string.
std::optional<std::string> readIdentity(const QString& file) {
  if (file.isEmpty()) return std::nullopt;
  auto bytes = files::readAll(QFile::encodeName(file).toStdString(), 4096);
  if (!bytes) return std::nullopt;
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(*bytes)).object();
  const QString id = object.value("anonymous_id").toString();
  if (id.isEmpty()) return std::nullopt;
  return id.toStdString();
}

}  // namespace

// The id is written back even when it was just read, so a first run creates the file.
PostHogClient::PostHogClient(PostHogConfig config) : config_(std::move(config)), optedOut_(config_.optOut) {
  anonymousId_ = readIdentity(config_.identityFile).value_or(freshId());
  storeIdentity();
}

// The write's result is dropped: if it fails, this process still uses the id in memory.
void PostHogClient::storeIdentity() {
  if (config_.identityFile.isEmpty()) return;
  QDir().mkpath(QFileInfo(config_.identityFile).absolutePath());
  const QJsonObject object{{"anonymous_id", QString::fromStdString(anonymousId_)}};
  (void)files::writeAtomically(QFile::encodeName(config_.identityFile).toStdString(),
                               QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

std::string PostHogClient::distinctId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return identifiedId_.value_or(anonymousId_);
}

bool PostHogClient::isOptedOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return optedOut_;
}

void PostHogClient::optIn() {
  std::lock_guard<std::mutex> lock(mutex_);
  optedOut_ = false;
}

void PostHogClient::optOut() {
  std::lock_guard<std::mutex> lock(mutex_);
  optedOut_ = true;
}

void PostHogClient::capture(const std::string& event, const QVariantMap& properties) {
  PostHogEvent e;
  e.uuid = freshId();
  e.event = event;
  e.distinctId = distinctId();
  // Copied first, so the inserts below replace a caller's value under the same key.
  e.properties = properties;
  // What a client library adds of its own; the filter decides what stays.
  e.properties.insert("$lib", "tremvalo-posthog");
  e.properties.insert("$lib_version", "0.1");
  e.properties.insert("$os", QSysInfo::productType());
  e.properties.insert("$os_version", QSysInfo::productVersion());
  e.timestamp = QDateTime::currentDateTimeUtc();
  send(std::move(e));
}

void PostHogClient::identify(const std::string& distinctId, const std::optional<QVariantMap>& userProperties) {
  std::string anonymous;
  {
    // The scope must end before capture(), which takes this non-recursive mutex again through
    // distinctId(). Setting identifiedId_ here makes the "$identify" event itself carry the new
    // id.
    std::lock_guard<std::mutex> lock(mutex_);
    anonymous = anonymousId_;
    identifiedId_ = distinctId;
  }
  QVariantMap properties{{"distinct_id", QString::fromStdString(distinctId)},
                         {"$anon_distinct_id", QString::fromStdString(anonymous)}};
  if (userProperties) properties.insert("$set", *userProperties);
  capture("$identify", properties);
}

// The opt-out flag stays as it was; only the identity changes.
void PostHogClient::reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    identifiedId_.reset();
    anonymousId_ = freshId();
  }
  storeIdentity();
}

void PostHogClient::send(PostHogEvent event) {
  if (isOptedOut()) return;
  if (config_.beforeSend) {
    // The filter takes the event over and may rewrite it, so what is posted is its result; nullopt
    // drops the event.
    auto kept = config_.beforeSend(std::move(event));
    if (!kept) return;
    event = std::move(*kept);
  }
  const QJsonObject item{{"uuid", QString::fromStdString(event.uuid)},
                         {"event", QString::fromStdString(event.event)},
                         {"distinct_id", QString::fromStdString(event.distinctId)},
                         {"properties", QJsonObject::fromVariantMap(event.properties)},
                         {"timestamp", event.timestamp.toString(Qt::ISODateWithMs)}};
  const QJsonObject body{{"api_key", QString::fromStdString(config_.projectToken)},
                         {"batch", QJsonArray{item}},
                         {"sent_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
  // Trailing slashes go so that the path joins with exactly one: a host ending in "//" still gives
  // "/batch/".
  QString host = config_.host;
  while (host.endsWith('/')) host.chop(1);
  poster_.post(QUrl(host + "/batch/"), {{"Content-Type", "application/json"}},
               QJsonDocument(body).toJson(QJsonDocument::Compact));
}

}  // namespace tremvalo
