#include "services/app/ChangelogStore.h"

#include <QFile>

#include "core/platform/async/Observable.h"
#include "core/platform/base/BuildConfig.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/defaults/UserDefaults.h"
#include "services/app/AppResources.h"

namespace tremvalo {

namespace {

constexpr int64_t kMaxFeedBytes = 4 << 20;

// An optional string: absent or null is none, another type fails.
bool readOptionalString(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

const Json* requiredArray(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

std::optional<ChangelogSection> decodeSection(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ChangelogSection section;
  if (!readOptionalString(value, "heading", section.heading)) return std::nullopt;
  const Json* items = requiredArray(value, "items");
  if (!items) return std::nullopt;
  for (const Json& item : *items) {
    if (!item.is_string()) return std::nullopt;
    section.items.push_back(item.get<std::string>());
  }
  return section;
}

std::optional<ChangelogEntry> decodeEntry(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto version = value.find("version");
  if (version == value.end() || !version->is_string()) return std::nullopt;
  ChangelogEntry entry;
  entry.version = version->get<std::string>();
  if (!readOptionalString(value, "date", entry.date)) return std::nullopt;
  const Json* sections = requiredArray(value, "sections");
  if (!sections) return std::nullopt;
  for (const Json& s : *sections) {
    auto section = decodeSection(s);
    if (!section) return std::nullopt;
    entry.sections.push_back(std::move(*section));
  }
  return entry;
}

}  // namespace

std::optional<ChangelogFeed> decodeChangelogFeed(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ChangelogFeed feed;
  if (!readOptionalString(value, "changelogURL", feed.changelogURL)) return std::nullopt;
  const Json* entries = requiredArray(value, "entries");
  if (!entries) return std::nullopt;
  for (const Json& e : *entries) {
    auto entry = decodeEntry(e);
    if (!entry) return std::nullopt;
    feed.entries.push_back(std::move(*entry));
  }
  return feed;
}

ChangelogStore& ChangelogStore::shared() {
  static ChangelogStore* store =
      new ChangelogStore(UserDefaults::standard(), AppResources::directory(),
                         QString::fromUtf8(buildconfig::shortVersion.data(),
                                           static_cast<int>(buildconfig::shortVersion.size())));
  return *store;
}

ChangelogStore::ChangelogStore(UserDefaults& defaults, QString resourceFolder, QString currentVersion, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      resourceFolder_(std::move(resourceFolder)),
      currentVersion_(std::move(currentVersion)) {}

void ChangelogStore::setPending(std::optional<ChangelogEntry> entry) {
  observe::assignAndNotify(this, pending_, std::move(entry), &ChangelogStore::pendingChanged);
}

std::optional<QByteArray> ChangelogStore::readFeed() const {
  for (const char* relative :
       {"Changelog/changelog.json", "TremvaloStudio_TremvaloStudio.bundle/Changelog/changelog.json"}) {
    const QString path = resourceFolder_ + '/' + QString::fromLatin1(relative);
    if (auto bytes = files::readAll(QFile::encodeName(path).toStdString(), kMaxFeedBytes))
      return QByteArray::fromStdString(*bytes);
  }
  return std::nullopt;
}

void ChangelogStore::checkForWhatsNew() {
  if (resourceFolder_.isEmpty()) return;
  const std::optional<QByteArray> bytes = readFeed();
  if (!bytes) return;
  const Json parsed = Json::parse(bytes->constData(), bytes->constData() + bytes->size(), nullptr, false);
  if (parsed.is_discarded()) return;
  std::optional<ChangelogFeed> feed = decodeChangelogFeed(parsed);
  if (!feed) return;

  std::optional<QUrl> url;
  if (feed->changelogURL) {
    const QUrl parsedURL(QString::fromStdString(*feed->changelogURL), QUrl::StrictMode);
    if (parsedURL.isValid() && !parsedURL.isEmpty()) url = parsedURL;
  }
  observe::assign(this, changelogURL_, url, &ChangelogStore::changelogURLChanged);

  const QString key = QString::fromLatin1(kLastSeenKey);
  const std::optional<QString> stored = defaults_.stringForKey(key);
  defaults_.setString(key, currentVersion_);
  if (!stored || stored->isEmpty() || *stored == currentVersion_) return;
  for (const ChangelogEntry& entry : feed->entries)
    if (QString::fromStdString(entry.version) == currentVersion_) {
      setPending(entry);
      return;
    }
  setPending(std::nullopt);
}

}  // namespace tremvalo
