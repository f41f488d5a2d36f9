/*
 * Shows a sign-in and registration card over a dimmed layer and passes its input to the account
 * service. What it displays depends on the local registering_ flag, the typed text and the
 * service's state; follow() reads all three and rewrites whatever varies. Text edits, mode changes
 * and the service's signals all lead there, so no other handler sets the captions or enabled
 * states. Requests leave through submit() and the Google button as coroutines that can outlive the
 * widget, which is why they hold it by QPointer.
 */
#include "views/home/WelcomeOverlay.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "engine/account/AccountService.h"
#include "views/home/OverlayCard.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

namespace {

QLineEdit* field(const QString& placeholder) {
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(placeholder);
  edit->setFont(AppTheme::systemFont(13));
  return edit;
}

}  // namespace

// Two indexes move inwards, and the second stops at the first, so all-blank text gives an empty
// string. For " a b\t" start becomes 1 and end 4, which leaves "a b" with its inner space.
QString WelcomeOverlay::trimmedField(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// Shared by submit() and follow(), so the Return key and the button obey the same rule. A password
// of one space passes, an e-mail of one space does not, and the name counts only when registering.
// The form of the e-mail is not checked.
bool WelcomeOverlay::canSubmit(bool registering, const QString& name, const QString& email, const QString& password) {
  if (trimmedField(email).isEmpty() || password.isEmpty()) return false;
  return !registering || !trimmedField(name).isEmpty();
}

// The service is held through a QPointer, which turns null if it is destroyed first; the methods
// that use it check for that.
WelcomeOverlay::WelcomeOverlay(AccountService& account, QString webHost, QWidget* parent)
    : QWidget(parent), account_(&account) {
  auto* outer = new QVBoxLayout(this);
  outer->setAlignment(Qt::AlignCenter);
  auto* card = new OverlayCard;
  card->setFixedWidth(kCardWidth);
  shadow(card, AppTheme::Shadow::lg());
  outer->addWidget(card, 0, Qt::AlignCenter);

  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(14);
  const QFont titleFont = overlayLightFont(28);
  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  header->addWidget(overlayLabel(QStringLiteral("Вітаємо в Tremvalo Studio"), titleFont, AppTheme::Text::primary()));
  header->addWidget(overlayLabel(QStringLiteral("Увійдіть, щоб працювати з проєктами. Акаунт спільний з веб-версією ") +
                              webHost + '.',
                          AppTheme::systemFont(12), AppTheme::Text::secondary()));
  layout->addLayout(header);

  auto* form = new QVBoxLayout;
  form->setSpacing(10);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  mode_ = new QButtonGroup(this);
  int index = 0;
  // The order fixes the button ids: 0 is sign-in, 1 is registration. The idClicked handler and
  // setRegistering() both rely on it.
  for (const QString& title : {QStringLiteral("Вхід"), QStringLiteral("Реєстрація")}) {
    auto* segment = new QPushButton(title);
    segment->setCheckable(true);
    segment->setChecked(index == 0);
    mode_->addButton(segment, index++);
    segments->addWidget(segment);
  }
  // idClicked comes from user clicks only, so the setChecked() call in setRegistering() does not
  // lead back here.
  connect(mode_, &QButtonGroup::idClicked, this, [this](int id) { setRegistering(id == 1); });
  form->addLayout(segments);
  name_ = field(QStringLiteral("Імʼя"));
  email_ = field(QStringLiteral("Email"));
  password_ = field(QStringLiteral("Пароль"));
  password_->setEchoMode(QLineEdit::Password);
  form->addWidget(name_);
  form->addWidget(email_);
  form->addWidget(password_);
  message_ = overlayLabel(QString(), AppTheme::systemFont(11), AppTheme::Text::secondary());
  form->addWidget(message_);

  auto* buttons = new QHBoxLayout;
  google_ = new CapsuleButton(QStringLiteral("Увійти через Google"),
                              {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::regular, {}});
  submit_ = new CapsuleButton(QStringLiteral("Увійти"),
                              {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::regular, {}});
  buttons->addWidget(google_);
  buttons->addStretch(1);
  buttons->addWidget(submit_);
  form->addLayout(buttons);
  layout->addLayout(form);

  connect(google_, &QAbstractButton::clicked, this, [self = QPointer<WelcomeOverlay>(this)] {
    async::startTask([self]() -> QCoro::Task<> {
      if (self && self->account_) co_await self->account_->signInWithGoogleInBrowser();
    });
  });
  connect(submit_, &QAbstractButton::clicked, this, &WelcomeOverlay::submit);
  // Return in any field submits. It does not pass through the button, so submit() has to repeat
  // the button's conditions.
  for (QLineEdit* edit : {name_, email_, password_}) {
    connect(edit, &QLineEdit::textChanged, this, &WelcomeOverlay::follow);
    connect(edit, &QLineEdit::returnPressed, this, &WelcomeOverlay::submit);
  }
  for (auto signal : {&AccountService::isSigningInChanged, &AccountService::pendingVerificationEmailChanged,
                      &AccountService::lastErrorChanged})
    connect(&account, signal, this, &WelcomeOverlay::follow);
  // Must come last, since it touches the fields, buttons and message made above. It gives the
  // first state: name hidden and submit disabled, as the fields are still empty.
  follow();
}

// Spontaneous hide events come from the window system, as when minimising. Hiding this widget or a
// parent from code is not spontaneous and ends the wait.
void WelcomeOverlay::hideEvent(QHideEvent* event) {
  // A browser sign-in is only taken while this screen waits for it; a
  // window minimised meanwhile still waits.
  if (!event->spontaneous() && account_) account_->endBrowserSignIn();
  QWidget::hideEvent(event);
}

// Also called from code after a registration, so it checks the matching segment itself; the
// exclusive group unchecks the other. Typed text stays in the fields.
void WelcomeOverlay::setRegistering(bool registering) {
  registering_ = registering;
  if (QAbstractButton* button = mode_->button(registering ? 1 : 0)) button->setChecked(true);
  follow();
}

void WelcomeOverlay::submit() {
  if (!account_ || !canSubmit(registering_, name_->text(), email_->text(), password_->text())) return;
  // Keeps a second Return from starting another request while one is running.
  if (account_->isSigningIn()) return;
  // The values are copied before the task starts, so typing during the request does not change
  // what is sent.
  const std::string email = trimmedField(email_->text()).toStdString();
  const std::string name = trimmedField(name_->text()).toStdString();
  const std::string password = password_->text().toStdString();
  async::startTask([self = QPointer<WelcomeOverlay>(this), email, name, password]() -> QCoro::Task<> {
    if (!self || !self->account_) co_return;
    if (self->registering_) {
      co_await self->account_->registerAccount(name, email, password);
      // The overlay or the service may have gone during the wait, so both are tested again. A
      // pending confirmation means the account still needs its e-mail confirmed, so the form
      // returns to sign-in with e-mail and password still filled in.
      if (self && self->account_ && self->account_->pendingVerificationEmail()) self->setRegistering(false);
    } else {
      co_await self->account_->signIn(email, password);
    }
  });
}

// Safe to repeat at any time: it derives everything from the current state and keeps nothing of
// its own.
void WelcomeOverlay::follow() {
  if (!account_) return;
  const bool signingIn = account_->isSigningIn();
  // Hiding the field does not clear it, so a name typed earlier is back when registration is
  // chosen again.
  name_->setVisible(registering_);
  password_->setProperty("autofill", registering_ ? "new-password" : "password");
  if (signingIn)
    submit_->setText(registering_ ? QStringLiteral("Реєстрація…") : QStringLiteral("Вхід…"));
  else
    submit_->setText(registering_ ? QStringLiteral("Створити акаунт") : QStringLiteral("Увійти"));
  submit_->setEnabled(!signingIn && canSubmit(registering_, name_->text(), email_->text(), password_->text()));
  google_->setEnabled(!signingIn);

  QPalette palette = message_->palette();
  // A pending confirmation wins over an error: with both set, only the request to check the mail
  // is shown.
  if (account_->pendingVerificationEmail()) {
    message_->setText(QStringLiteral("Перевірте пошту і підтвердіть email, потім увійдіть."));
    palette.setColor(QPalette::WindowText, AppTheme::Text::secondary());
  } else if (account_->lastError()) {
    message_->setText(QString::fromStdString(*account_->lastError()));
    palette.setColor(QPalette::WindowText, AppTheme::Status::error());
  } else {
    // The colour can stay as it was, because the emptied label is hidden below.
    message_->clear();
  }
  message_->setPalette(palette);
  // A hidden label takes no room in the form, so an empty message leaves no gap above the buttons.
  message_->setVisible(!message_->text().isEmpty());
}

void WelcomeOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

}  // namespace tremvalo
