#pragma once
// The fixed left column of Home (the account strip while signed in, the
// new and open commands, the update card and the settings command) and
// the greeting at the top of the main column.
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace tremvalo {

class AccountService;
class IdentityStrip;
class Updater;

class HomeSidebar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 220;
  HomeSidebar(AccountService& account, Updater& updater, QWidget* parent = nullptr);

  IdentityStrip* identityStrip() const { return identity_; }

 private:
  void follow();

  QPointer<AccountService> account_;
  IdentityStrip* identity_;
};

class WelcomeTitle : public QLabel {
  Q_OBJECT
 public:
  explicit WelcomeTitle(AccountService& account, QWidget* parent = nullptr);
  // "Вітаємо в Tremvalo Studio, <first name>" or without the name.
  static QString title(const AccountService& account);

 private:
  QPointer<AccountService> account_;
};

}  // namespace tremvalo
