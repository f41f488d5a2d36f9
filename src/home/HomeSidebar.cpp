/*
 * Builds the home window's side column and its greeting, both driven by account signals.
 * HomeSidebar stacks the identity strip, the project commands, a stretch, the update card and the
 * settings row, and shows or hides the strip by sign-in state. The strip paints itself from the
 * account on each repaint, while the greeting stores its text and rebuilds it when the user
 * changes. Each part also sets its first state in its constructor or first paint, since the
 * signals tell of later changes only.
 */
#include "home/HomeSidebar.h"

#include <QPainter>
#include <QVBoxLayout>

#include "account/AccountService.h"
#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/UpdateBadges.h"
#include "app/Updater.h"
#include "ui/AppTheme.h"
#include "ui/SidebarRowButton.h"

namespace tremvalo {

namespace {

constexpr int kAvatarSize = 28;

QVBoxLayout* column(QWidget* parent, int spacing, QMargins margins) {
  auto* layout = new QVBoxLayout(parent);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margins);
  return layout;
}

// The box starts without a parent; the layout it is added to gives it one, and with that an owner.
QWidget* inset(QWidget* content, QMargins margins) {
  auto* box = new QWidget;
  column(box, 0, margins)->addWidget(content);
  return box;
}

}  // namespace

// ---- IdentityStrip ----

IdentityStrip::IdentityStrip(AccountService& account, QWidget* parent) : QWidget(parent), account_(&account) {
  // QWidget::update has several overloads; qOverload<>() picks the one without arguments, which
  // repaints the whole strip.
  connect(&account, &AccountService::userChanged, this, qOverload<>(&QWidget::update));
}

// 28 + 20 gives a height of 48, which leaves 10 pixels above and below the avatar.
QSize IdentityStrip::sizeHint() const { return {HomeSidebar::kWidth, kAvatarSize + 20}; }

void IdentityStrip::paintEvent(QPaintEvent*) {
  // Without a user the strip stays blank but keeps its space; hiding it is left to
  // HomeSidebar::follow().
  if (!account_ || !account_->user()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF avatar(12, (height() - kAvatarSize) / 2.0, kAvatarSize, kAvatarSize);
  p.setPen(Qt::NoPen);
  p.setBrush(AppTheme::Background::prominent());
  p.drawEllipse(avatar);
  const QString name = account_->displayPrimaryText();
  p.setPen(AppTheme::Text::primary());
  p.setFont(AppTheme::systemFont(12, AppTheme::FontWeight::semibold));
  p.drawText(avatar, Qt::AlignCenter, account_->displayInitial());
  // The avatar ends at x = 40, so text starts at 48 and stops 12 short of the right edge. At
  // height 48 this line spans y 8 to 24; the second, moved down by 14, spans 22 to 38 and ends
  // level with the avatar.
  const QRectF text(avatar.right() + 8, avatar.top() - 2, width() - avatar.right() - 20, kAvatarSize / 2.0 + 2);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
  p.setFont(AppTheme::systemFont(10));
  p.setPen(AppTheme::Text::tertiary());
  p.drawText(text.translated(0, kAvatarSize / 2.0), Qt::AlignLeft | Qt::AlignVCenter,
             account_->displaySecondaryText().value_or(QString()));
}

// ---- HomeSidebar ----

HomeSidebar::HomeSidebar(AccountService& account, Updater& updater, QWidget* parent)
    : QWidget(parent), account_(&account) {
  QVBoxLayout* layout = column(this, 0, {});
  identity_ = new IdentityStrip(account);
  layout->addWidget(identity_);

  auto* commands = new QWidget;
  QVBoxLayout* rows = column(commands, 2, {8, 10, 8, 10});
  rows->addWidget(new SidebarRowButton(QStringLiteral("Новий проєкт"), QStringLiteral("plus"), false,
                                       [] { AppState::shared().createProjectInteractively(); }));
  rows->addWidget(new SidebarRowButton(QStringLiteral("Відкрити проєкт"), QStringLiteral("folder"), false,
                                       [] { AppState::shared().openProjectFromPanel(); }));
  layout->addWidget(commands);
  // Takes up the spare height, so the commands stay at the top and the card and settings at the
  // bottom.
  layout->addStretch(1);

  auto* card = new UpdateSidebarCard(updater);
  auto* cardBox = inset(card, {8, 0, 8, 6});
  layout->addWidget(cardBox);
  // The card's box takes no space while the card is hidden.
  cardBox->setVisible(card->isVisibleTo(cardBox));
  // isVisibleTo() tells whether the card would show if its box did. isVisible() is false for as
  // long as the box is hidden, so with it the box could not come back.
  connect(&updater, &Updater::updateAvailableChanged, cardBox,
          [cardBox, card] { cardBox->setVisible(card->isVisibleTo(cardBox)); });

  layout->addWidget(inset(new SidebarRowButton(QStringLiteral("Параметри"), QStringLiteral("gearshape"), false,
                                               [] { AppWindows::shared().showSettings(); }),
                          {8, 0, 8, 10}));

  connect(&account, &AccountService::tokenChanged, this, &HomeSidebar::follow);
  connect(&account, &AccountService::userChanged, this, &HomeSidebar::follow);
  follow();
}

void HomeSidebar::follow() { identity_->setVisible(account_ && account_->isSignedIn()); }

// ---- WelcomeTitle ----

WelcomeTitle::WelcomeTitle(AccountService& account, QWidget* parent) : QLabel(parent), account_(&account) {
  QFont font = AppTheme::systemFont(28, AppTheme::FontWeight::light);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, AppTheme::Text::primary());
  setPalette(palette);
  auto follow = [this] {
    if (account_) setText(title(*account_));
  };
  connect(&account, &AccountService::userChanged, this, follow);
  follow();
}

// Falls back to the plain greeting both without a user and for a user with no first name;
// otherwise a comma and the name follow it.
QString WelcomeTitle::title(const AccountService& account) {
  const QString greeting = QStringLiteral("Вітаємо в Tremvalo Studio");
  if (!account.user()) return greeting;
  const std::optional<std::string> first = account.user()->firstName();
  return first ? greeting + QStringLiteral(", ") + QString::fromStdString(*first) : greeting;
}

}  // namespace tremvalo
