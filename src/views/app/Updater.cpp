#include "views/app/Updater.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QXmlStreamReader>

#include "core/platform/async/Observable.h"
#include "core/platform/base/BuildConfig.h"

namespace tremvalo {

namespace {

constexpr int kFeedTimeoutMs = 30000;
constexpr qint64 kMaxFeedBytes = 4 << 20;

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

bool isSparkle(const QXmlStreamReader& xml, const char* name) {
  return xml.name() == QLatin1String(name) && xml.prefix() == QLatin1String("sparkle");
}

UpdateItem readItem(QXmlStreamReader& xml) {
  UpdateItem item;
  QString shortVersion;
  QString version;
  while (xml.readNextStartElement()) {
    if (isSparkle(xml, "shortVersionString")) {
      shortVersion = xml.readElementText().trimmed();
    } else if (isSparkle(xml, "version")) {
      version = xml.readElementText().trimmed();
    } else if (xml.name() == QLatin1String("link")) {
      // Opened in the browser on a click: a feed may name only a web page,
      // never a local file or another program's scheme.
      const QUrl link(xml.readElementText().trimmed(), QUrl::StrictMode);
      if (link.scheme() == QLatin1String("https") && !link.host().isEmpty()) item.link = link;
    } else if (xml.name() == QLatin1String("enclosure")) {
      for (const QXmlStreamAttribute& attribute : xml.attributes()) {
        if (attribute.prefix() != QLatin1String("sparkle")) continue;
        if (attribute.name() == QLatin1String("shortVersionString") && shortVersion.isEmpty())
          shortVersion = attribute.value().toString();
        if (attribute.name() == QLatin1String("version") && version.isEmpty()) version = attribute.value().toString();
      }
      xml.skipCurrentElement();
    } else {
      xml.skipCurrentElement();
    }
  }
  item.version = shortVersion.isEmpty() ? version : shortVersion;
  item.displayVersion = item.version;
  return item;
}

}  // namespace

Updater& Updater::shared() {
  static Updater* updater = new Updater(QUrl(fromView(buildconfig::updateFeedURL)), fromView(buildconfig::shortVersion));
  return *updater;
}

Updater::Updater(QUrl feedURL, QString currentVersion, QObject* parent)
    : QObject(parent), feedURL_(std::move(feedURL)), currentVersion_(std::move(currentVersion)) {
  // The capability: a feed to read.
  active_ = feedURL_.isValid() && (feedURL_.scheme() == "https" || feedURL_.scheme() == "http");
  if (!active_) return;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, [self = QPointer<Updater>(this)](Qt::ApplicationState s) {
      if (self && s == Qt::ApplicationActive) self->checkForUpdateIfStale();
    });
  lastBackgroundCheck_ = QDateTime::currentDateTimeUtc();
  startCheck(false);
}

void Updater::checkForUpdates() {
  if (active_) startCheck(true);
}

void Updater::checkForUpdateIfStale(const QDateTime& now) {
  if (!active_) return;
  if (lastBackgroundCheck_ && lastBackgroundCheck_->secsTo(now) < kStaleSeconds) return;
  lastBackgroundCheck_ = now;
  startCheck(false);
}

void Updater::didFindValidUpdate(const UpdateItem& item) {
  observe::assign(this, updateAvailable_, true, &Updater::updateAvailableChanged);
  observe::assign(this, updateVersion_, std::optional<QString>(item.displayVersion), &Updater::updateVersionChanged);
}

void Updater::didNotFindUpdate(std::optional<NoUpdateReason> reason) {
  if (reason != NoUpdateReason::onLatestVersion && reason != NoUpdateReason::onNewerThanLatestVersion) return;
  observe::assign(this, updateAvailable_, false, &Updater::updateAvailableChanged);
  observe::assign(this, updateVersion_, std::optional<QString>(), &Updater::updateVersionChanged);
}

void Updater::startCheck(bool userInitiated) {
  QNetworkRequest request(feedURL_);
  request.setTransferTimeout(kFeedTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = network_.get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] {
    reply->deleteLater();
    const bool failed = reply->error() != QNetworkReply::NoError;
    std::optional<UpdateItem> newest;
    if (!failed) newest = newestItem(reply->read(kMaxFeedBytes));
    if (newest && compareVersions(newest->version, currentVersion_) > 0)
      didFindValidUpdate(*newest);
    else if (newest)
      didNotFindUpdate(compareVersions(newest->version, currentVersion_) == 0
                           ? NoUpdateReason::onLatestVersion
                           : NoUpdateReason::onNewerThanLatestVersion);
    if (userInitiated) showUserResult(newest, failed || !newest);
    emit checkFinished();
  });
}

void Updater::showUserResult(const std::optional<UpdateItem>& item, bool failed) {
  if (failed) {
    QMessageBox::warning(nullptr, QStringLiteral("Оновлення"), QStringLiteral("Не вдалося перевірити оновлення."));
    return;
  }
  if (compareVersions(item->version, currentVersion_) <= 0) {
    QMessageBox::information(nullptr, QStringLiteral("Оновлення"),
                             QStringLiteral("У вас остання версія Tremvalo Studio (%1).").arg(currentVersion_));
    return;
  }
  QMessageBox box(QMessageBox::Information, QStringLiteral("Оновлення"),
                  QStringLiteral("Доступна нова версія Tremvalo Studio: %1.").arg(item->displayVersion));
  QPushButton* open = item->link.isValid() ? box.addButton(QStringLiteral("Відкрити сторінку випуску"),
                                                           QMessageBox::AcceptRole)
                                           : nullptr;
  box.addButton(QStringLiteral("Пізніше"), QMessageBox::RejectRole);
  box.exec();
  if (open && box.clickedButton() == open) QDesktopServices::openUrl(item->link);
}

std::optional<UpdateItem> Updater::newestItem(const QByteArray& appcast) {
  QXmlStreamReader xml(appcast);
  std::optional<UpdateItem> newest;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("item")) continue;
    UpdateItem item = readItem(xml);
    if (item.version.isEmpty()) continue;
    if (!newest || compareVersions(item.version, newest->version) > 0) newest = item;
  }
  if (xml.hasError()) return std::nullopt;
  return newest;
}

int Updater::compareVersions(const QString& a, const QString& b) {
  const QStringList left = a.split('.');
  const QStringList right = b.split('.');
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    const QString x = i < left.size() ? left[i] : QStringLiteral("0");
    const QString y = i < right.size() ? right[i] : QStringLiteral("0");
    bool xNumber = false;
    bool yNumber = false;
    const qulonglong xv = x.toULongLong(&xNumber);
    const qulonglong yv = y.toULongLong(&yNumber);
    if (xNumber && yNumber) {
      if (xv != yv) return xv < yv ? -1 : 1;
    } else if (const int c = x.compare(y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

std::optional<MenuItemState> Updater::validate(MenuCommand command) {
  // Without a feed there is nothing to check: the item would lead nowhere.
  if (command == MenuCommand::checkForUpdates) return active_ ? MenuItemState{} : MenuItemState{false, false, false};
  return std::nullopt;
}

void Updater::perform(MenuCommand command) {
  if (command == MenuCommand::checkForUpdates) checkForUpdates();
}

}  // namespace tremvalo
