#pragma once
// The changelog shipped with the program (Changelog/changelog.json among
// the resources) and whether its what's-new notice is due: when the
// program starts with another version than the one recorded at the last
// check ("lastSeenVersion") and the feed has an entry for the running
// version, that entry becomes pending. Versions compare as exact text.
// Every failure is silent. Main thread.
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QUrl>

#include "core/platform/json/Json.h"

namespace tremvalo {

class UserDefaults;

struct ChangelogSection {
  std::optional<std::string> heading;
  std::vector<std::string> items;
  bool operator==(const ChangelogSection&) const = default;
};

struct ChangelogEntry {
  std::string version;
  std::optional<std::string> date;
  std::vector<ChangelogSection> sections;
  bool operator==(const ChangelogEntry&) const = default;
};

struct ChangelogFeed {
  std::optional<std::string> changelogURL;
  std::vector<ChangelogEntry> entries;
  bool operator==(const ChangelogFeed&) const = default;
};

// All or nothing: a missing or null required key, or a value of the wrong
// type anywhere, gives none. Unknown keys are ignored.
std::optional<ChangelogFeed> decodeChangelogFeed(const Json& value);

class ChangelogStore : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kLastSeenKey = "lastSeenVersion";

  static ChangelogStore& shared();
  // resourceFolder empty: no resources, nothing is ever due.
  ChangelogStore(UserDefaults& defaults, QString resourceFolder, QString currentVersion, QObject* parent = nullptr);

  const std::optional<ChangelogEntry>& pending() const { return pending_; }
  // Every assignment is announced.
  void setPending(std::optional<ChangelogEntry> entry);
  const std::optional<QUrl>& changelogURL() const { return changelogURL_; }

  void checkForWhatsNew();

 signals:
  void pendingChanged();
  void changelogURLChanged();

 private:
  std::optional<QByteArray> readFeed() const;

  UserDefaults& defaults_;
  QString resourceFolder_;
  QString currentVersion_;
  std::optional<ChangelogEntry> pending_;
  std::optional<QUrl> changelogURL_;
};

}  // namespace tremvalo
