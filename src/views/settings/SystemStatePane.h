/*
 * Declares a widget that holds one report by value, a placeholder at first, together with flags
 * for copying and first loading.
 */
#pragma once
// The system page: the report in its groups, with copy and refresh.
//
// Main thread.
#include <QPointer>
#include <QWidget>

#include "views/settings/SystemState.h"

class QVBoxLayout;

namespace tremvalo {

class AccountService;
class CapsuleButton;

class SystemStatePane : public QWidget {
  Q_OBJECT

 public:
  explicit SystemStatePane(AccountService& account, QWidget* parent = nullptr);

  // The reference points into the pane, so a caller that outlives it needs a copy.
  const SystemState::Report& report() const { return report_; }
  void setReport(SystemState::Report report);
  bool didCopy() const { return didCopy_; }
  CapsuleButton* copyButton() const { return copyButton_; }
  void copy();
  void reload();

 signals:
  void reportChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildGroups();

  // Not owned: the pointer turns null once the service is destroyed.
  QPointer<AccountService> account_;
  SystemState::Report report_ = SystemState::Report::placeholder();
  QVBoxLayout* groups_;
  CapsuleButton* copyButton_;
  bool didCopy_ = false;
  bool loadedOnce_ = false;
};

}  // namespace tremvalo
