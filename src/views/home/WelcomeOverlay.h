#pragma once
// The sign-in screen over Home while nobody is signed in: e-mail and
// password, registration, or Google in the browser. Every action goes to
// the account service, whose state (sign-in running, an e-mail waiting
// for confirmation, the last error) the overlay shows.
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QLabel;
class QLineEdit;

namespace tremvalo {

class AccountService;
class CapsuleButton;

class WelcomeOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCardWidth = 440;

  WelcomeOverlay(AccountService& account, QString webHost, QWidget* parent = nullptr);

  // Spaces and tabs (not line breaks) are trimmed from the e-mail and the
  // name; the password counts as typed.
  static bool canSubmit(bool registering, const QString& name, const QString& email, const QString& password);
  static QString trimmedField(const QString& text);

  bool isRegistering() const { return registering_; }
  void setRegistering(bool registering);
  void submit();

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void follow();

  QPointer<AccountService> account_;
  bool registering_ = false;
  QButtonGroup* mode_;
  QLineEdit* name_;
  QLineEdit* email_;
  QLineEdit* password_;
  QLabel* message_;
  CapsuleButton* google_;
  CapsuleButton* submit_;
};

}  // namespace tremvalo
