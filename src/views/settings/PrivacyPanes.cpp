#include "views/settings/PrivacyPanes.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/platform/defaults/UserDefaults.h"
#include "core/telemetry/Analytics.h"
#include "core/telemetry/Telemetry.h"
#include "views/app/AppNotifications.h"
#include "views/ui/AppTheme.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

NotificationsPane::NotificationsPane(bool notificationsEnabled, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  row_ = new SettingsToggleRow(QStringLiteral("Show notifications"),
                               QStringLiteral("Get a system notification when a generation finishes."),
                               notificationsEnabled, [](bool on) {
                                 UserDefaults::standard().setBool(QString::fromLatin1(AppNotifications::kEnabledKey), on);
                                 // Switching on asks the notification service again, as at launch.
                                 if (on) AppNotifications::configure();
                               });
  layout->addWidget(row_);
  layout->addWidget(settingsDivider());
}

PrivacyPane::PrivacyPane(bool telemetryEnabled, bool analyticsEnabled, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  analyticsRow_ = new SettingsToggleRow(
      QStringLiteral("Надсилати дані про використання"),
      QStringLiteral("Які функції відкривають і де застрягають. Вміст відео й проєктів не збираємо."), analyticsEnabled,
      [](bool on) { AnalyticsService::shared().setEnabled(on); });
  telemetryRow_ = new SettingsToggleRow(
      QStringLiteral("Надсилати звіти про падіння"),
      QStringLiteral("Допомагає нам бачити поломки, які ви інакше мусили б описувати словами. Вміст відео й проєктів "
                     "не збираємо."),
      telemetryEnabled, [this](bool on) {
        UserDefaults::standard().setBool(QString::fromLatin1(TelemetryService::kEnabledKey), on);
        followRestartNote();
      });
  restartNote_ = new QWidget;
  auto* note = new QHBoxLayout(restartNote_);
  note->setContentsMargins(0, 4, 0, 0);
  note->setSpacing(4);
  note->addWidget(new SymbolLabel(QStringLiteral("arrow.clockwise"), 10, AppTheme::Text::secondary(),
                                  AppTheme::FontWeight::medium));
  note->addWidget(settingsText(QStringLiteral("Перезапустіть Tremvalo Studio, щоб застосувати зміну."), 11,
                               AppTheme::Text::secondary()));
  note->addStretch(1);
  layout->addWidget(analyticsRow_);
  layout->addWidget(telemetryRow_);
  layout->addWidget(restartNote_);
  layout->addWidget(settingsDivider());
  followRestartNote();
}

bool PrivacyPane::showsRestartNote() const { return !restartNote_->isHidden(); }

void PrivacyPane::followRestartNote() {
  restartNote_->setHidden(telemetryRow_->isOn() == TelemetryService::shared().enabledForCurrentLaunch());
}

}  // namespace tremvalo
