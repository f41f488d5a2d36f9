#pragma once
// The account page: who is signed in, the processing-minute summary and
// signing out; when nobody is, where to sign in. Follows the account
// service as it changes.
//
// Main thread.
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tremvalo {

class AccountService;

class AccountPane : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, signedIn, signedOut };
  explicit AccountPane(AccountService& account, QWidget* parent = nullptr);

  State state() const { return state_; }
  // The texts on show, top to bottom.
  QStringList shownTexts() const;
  void signOut();

 private:
  void rebuild();

  QPointer<AccountService> account_;
  QVBoxLayout* layout_;
  State state_ = State::loading;
};

}  // namespace tremvalo
