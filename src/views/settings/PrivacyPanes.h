#pragma once
// The notification, usage-data and crash-report switches of the brand
// page. The user defaults hold the truth; a switch writes through on the
// user's change only, so showing the page writes and asks nothing.
//
// Main thread.
#include <QWidget>

namespace tremvalo {

class SettingsToggleRow;

class NotificationsPane : public QWidget {
  Q_OBJECT

 public:
  explicit NotificationsPane(bool notificationsEnabled, QWidget* parent = nullptr);
  SettingsToggleRow* row() const { return row_; }

 private:
  SettingsToggleRow* row_;
};

class PrivacyPane : public QWidget {
  Q_OBJECT

 public:
  PrivacyPane(bool telemetryEnabled, bool analyticsEnabled, QWidget* parent = nullptr);
  SettingsToggleRow* analyticsRow() const { return analyticsRow_; }
  SettingsToggleRow* telemetryRow() const { return telemetryRow_; }
  // Shown while the crash-report switch differs from what this launch runs with.
  bool showsRestartNote() const;

 private:
  void followRestartNote();

  SettingsToggleRow* analyticsRow_;
  SettingsToggleRow* telemetryRow_;
  QWidget* restartNote_;
};

}  // namespace tremvalo
