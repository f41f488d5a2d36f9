#pragma once
// The account as the interface shows it: the avatar (the user's initial,
// or a person symbol while signed out), the avatar button that ends the
// editor's title strip, the identity strip of the sidebars, the account
// card their popovers show, and the processing-minute summary. None keeps
// account state: each reads the account service and redraws when it
// changes. Signed in means a token and a user record; a token alone looks
// signed out. Popovers are Qt::Popup windows below or beside their button.
// Main thread.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace tremvalo {

class AccountService;
class HoverHighlight;

class UserAvatar : public QWidget {
  Q_OBJECT
 public:
  enum class SignedOutStyle { filledCircle, bareSymbol };
  UserAvatar(AccountService& account, qreal diameter, qreal fontSize, SignedOutStyle style, QWidget* parent = nullptr);

  // What the avatar shows: the initial, or the symbol's name.
  QString shownText() const;
  QString shownSymbol() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPointer<AccountService> account_;
  qreal diameter_;
  qreal fontSize_;
  SignedOutStyle style_;
};

// The card of the account popover.
class AccountPopoverCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 280;
  AccountPopoverCard(AccountService& account, QWidget* parent = nullptr);

  // The shown texts and buttons, for what follows the account.
  QStringList buttonTitles() const;
  QString minutesLine() const;
  // The bar's fraction left (0..1) and its colour; none without a budget.
  std::optional<double> remainingFraction() const;
  QColor barColor() const;
  QString errorText() const;
  QString primaryText() const;
  QString secondaryText() const;

  // Opens the card as a popover below (or beside) `anchor`.
  static AccountPopoverCard* popUp(AccountService& account, QWidget* anchor, bool beside);

 signals:
  void dismissed();

 private:
  void rebuild();
  void finish();

  QPointer<AccountService> account_;
  QVBoxLayout* column_;
};

class UserAvatarButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit UserAvatarButton(AccountService& account, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 26}; }
  AccountPopoverCard* popover() const { return popover_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  void toggle();

  QPointer<AccountService> account_;
  UserAvatar* avatar_;
  HoverHighlight* hover_;
  QPointer<AccountPopoverCard> popover_;
};

class IdentityStrip : public QWidget {
  Q_OBJECT
 public:
  explicit IdentityStrip(AccountService& account, QWidget* parent = nullptr);
  QString primaryText() const;
  QString secondaryText() const;
  UserAvatar* avatar() const { return avatar_; }
  AccountPopoverCard* popover() const { return popover_; }
  void toggle();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();

  QPointer<AccountService> account_;
  UserAvatar* avatar_;
  QLabel* primary_;
  QLabel* secondary_;
  QPointer<AccountPopoverCard> popover_;
};

// Minutes left of the month's budget: a text over a bar (full), or a
// small badge that opens the minutes' actions (compact). Nothing at all
// without a budget.
class CreditSummaryView : public QWidget {
  Q_OBJECT
 public:
  enum class Style { full, compact };
  CreditSummaryView(Style style, AccountService& account, QWidget* parent = nullptr);

  QString shownText() const;
  QString badgeToolTip() const;
  QColor levelColor() const;
  double fraction() const;
  QWidget* actionsPopover() const { return actions_; }
  void showActions();

  // The level colour of a fraction left: red below 0.05, orange below
  // 0.25, the accent from there.
  static QColor levelColor(double fraction);
  static QString number(int64_t value);

 private:
  void follow();

  Style style_;
  QPointer<AccountService> account_;
  QLabel* text_;
  QProgressBar* bar_ = nullptr;
  QAbstractButton* badge_ = nullptr;
  QPointer<QWidget> actions_;
};

}  // namespace tremvalo
