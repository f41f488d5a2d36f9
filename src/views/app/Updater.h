#pragma once
// Knows whether a newer version exists: it reads the configured update
// feed (an appcast: RSS items carrying sparkle:shortVersionString or
// sparkle:version, with a link or an enclosure) silently when it starts
// and again when the application becomes active an hour or more after the
// last background check. The user's check shows what it found and can
// open the release page in the browser. Nothing is ever downloaded or
// installed by the program itself.
//
// Without a feed address the updater is inactive for the whole run: its
// flags never change and checks do nothing. Main thread.
#include <optional>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include "views/app/MainMenu.h"

namespace tremvalo {

struct UpdateItem {
  QString displayVersion;
  QString version;  // what is compared with the running version
  QUrl link;        // the release page, when the feed gives one
  bool operator==(const UpdateItem&) const = default;
};

enum class NoUpdateReason { unknown, onLatestVersion, onNewerThanLatestVersion, systemIsTooOld, systemIsTooNew };

class Updater : public QObject, public MenuResponder {
  Q_OBJECT

 public:
  static constexpr int kStaleSeconds = 3600;

  // The process-wide updater over the build's feed address and version.
  static Updater& shared();
  Updater(QUrl feedURL, QString currentVersion, QObject* parent = nullptr);

  bool isActive() const { return active_; }
  bool updateAvailable() const { return updateAvailable_; }
  const std::optional<QString>& updateVersion() const { return updateVersion_; }
  const std::optional<QDateTime>& lastBackgroundCheck() const { return lastBackgroundCheck_; }

  // The user's check; does not move lastBackgroundCheck.
  void checkForUpdates();
  void checkForUpdateIfStale(const QDateTime& now = QDateTime::currentDateTimeUtc());

  // What a check reports.
  void didFindValidUpdate(const UpdateItem& item);
  void didNotFindUpdate(std::optional<NoUpdateReason> reason);

  // The newest item of an appcast; none when it has no usable item.
  static std::optional<UpdateItem> newestItem(const QByteArray& appcast);
  // Dotted versions compared part by part, numbers as numbers.
  static int compareVersions(const QString& a, const QString& b);

  std::optional<MenuItemState> validate(MenuCommand command) override;
  void perform(MenuCommand command) override;

 signals:
  void updateAvailableChanged();
  void updateVersionChanged();
  // A check of either kind has ended (tests, the user's dialog).
  void checkFinished();

 private:
  void startCheck(bool userInitiated);
  void showUserResult(const std::optional<UpdateItem>& item, bool failed);

  QUrl feedURL_;
  QString currentVersion_;
  bool active_ = false;
  bool updateAvailable_ = false;
  std::optional<QString> updateVersion_;
  std::optional<QDateTime> lastBackgroundCheck_;
  QNetworkAccessManager network_;
};

}  // namespace tremvalo
