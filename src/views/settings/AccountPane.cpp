#include "views/settings/AccountPane.h"

#include <QLabel>
#include <QVBoxLayout>

#include "engine/account/AccountService.h"
#include "views/account/AccountViews.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

AccountPane::AccountPane(AccountService& account, QWidget* parent) : QWidget(parent), account_(&account) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(14);
  for (auto signal : {&AccountService::isLoadingChanged, &AccountService::tokenChanged, &AccountService::userChanged,
                      &AccountService::lastErrorChanged})
    connect(&account, signal, this, &AccountPane::rebuild);
  rebuild();
}

void AccountPane::rebuild() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!account_) return;
  AccountService& account = *account_;
  if (account.isLoading()) {
    state_ = State::loading;
    layout_->addWidget(settingsText(QStringLiteral("Loading…"), 11, AppTheme::Text::tertiary()));
  } else if (account.token() && account.user()) {
    state_ = State::signedIn;
    auto* identity = new QWidget;
    auto* lines = new QVBoxLayout(identity);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(settingsText(account.displayPrimaryText(), 13, AppTheme::Text::primary(), false,
                                  AppTheme::FontWeight::medium));
    if (const auto secondary = account.displaySecondaryText())
      lines->addWidget(settingsText(*secondary, 11, AppTheme::Text::tertiary()));
    auto* credits = new CreditSummaryView(CreditSummaryView::Style::full, account);
    credits->setMaximumWidth(240);
    lines->addSpacing(8);
    lines->addWidget(credits);
    layout_->addWidget(new SettingsSection(QStringLiteral("Акаунт"), identity));
    auto* signOutButton = new CapsuleButton(QStringLiteral("Вийти"), {});
    connect(signOutButton, &QAbstractButton::clicked, this, &AccountPane::signOut);
    layout_->addWidget(signOutButton, 0, Qt::AlignLeft);
  } else {
    state_ = State::signedOut;
    layout_->addWidget(settingsText(QStringLiteral("Увійдіть у вікні привітання, щоб користуватися акаунтом Tremvalo."),
                                    11, AppTheme::Text::tertiary(), true));
  }
  if (const auto& error = account.lastError())
    layout_->addWidget(settingsText(QString::fromStdString(*error), 11, AppTheme::Status::error(), true));
}

QStringList AccountPane::shownTexts() const {
  QStringList texts;
  for (QLabel* label : findChildren<QLabel*>())
    if (!label->text().isEmpty() && label->parentWidget() && !qobject_cast<CreditSummaryView*>(label->parentWidget()))
      texts << label->text();
  return texts;
}

void AccountPane::signOut() {
  // Logs "sign out requested" and forgets the session.
  if (account_) account_->signOut();
}

}  // namespace tremvalo
