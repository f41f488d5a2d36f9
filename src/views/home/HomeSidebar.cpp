/*
 * Lays out the left column of Home and its greeting and keeps both in step with the account. The
 * constructors build the widgets once; after that, account signals only switch the identity
 * strip's visibility or reset the title's text. The handlers read the account afresh, through a
 * QPointer that turns null if the account is destroyed first.
 */
#include "views/home/HomeSidebar.h"

#include <QPainter>
#include <QVBoxLayout>

#include "engine/account/AccountService.h"
#include "services/app/AppServices.h"
#include "services/app/AppState.h"
#include "views/account/AccountViews.h"
#include "views/app/UpdateBadges.h"
#include "views/app/Updater.h"
#include "views/ui/AppTheme.h"
#include "views/ui/SidebarRowButton.h"

namespace tremvalo {

namespace {


QVBoxLayout* column(QWidget* parent, int spacing, QMargins margins) {
  auto* layout = new QVBoxLayout(parent);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margins);
  return layout;
}

// Wraps content in a box that carries the margins, so that hiding the box takes the margins away
// too. The content becomes the box's child.
QWidget* inset(QWidget* content, QMargins margins) {
  auto* box = new QWidget;
  column(box, 0, margins)->addWidget(content);
  return box;
}

}  // namespace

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
  layout->addStretch(1);

  auto* card = new UpdateSidebarCard(updater);
  auto* cardBox = inset(card, {8, 0, 8, 6});
  layout->addWidget(cardBox);
  // The card's box takes no space while the card is hidden.
  cardBox->setVisible(card->isVisibleTo(cardBox));
  // isVisibleTo asks whether the card would show if its box did; isVisible would be false while
  // the box is hidden, and the box would never come back. Slots run in the order they were
  // connected, so one the card connected in its constructor has run before this.
  connect(&updater, &Updater::updateAvailableChanged, cardBox,
          [cardBox, card] { cardBox->setVisible(card->isVisibleTo(cardBox)); });

  layout->addWidget(inset(new SidebarRowButton(QStringLiteral("Параметри"), QStringLiteral("gearshape"), false,
                                               [] { AppWindows::shared().showSettings(); }),
                          {8, 0, 8, 10}));

  connect(&account, &AccountService::tokenChanged, this, &HomeSidebar::follow);
  connect(&account, &AccountService::userChanged, this, &HomeSidebar::follow);
  // Signals tell only of later changes, so the present state is applied once here.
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
  // The title depends on the user record alone, so tokenChanged is not needed here.
  connect(&account, &AccountService::userChanged, this, follow);
  follow();
}

QString WelcomeTitle::title(const AccountService& account) {
  const QString greeting = QStringLiteral("Вітаємо в Tremvalo Studio");
  if (!account.user()) return greeting;
  // A user without a first name gets the plain greeting, with no trailing comma.
  const std::optional<std::string> first = account.user()->firstName();
  return first ? greeting + QStringLiteral(", ") + QString::fromStdString(*first) : greeting;
}

}  // namespace tremvalo
