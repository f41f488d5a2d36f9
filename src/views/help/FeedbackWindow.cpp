/*
 * Collects a feedback message, sends it, and swaps the form for a thanks page once the send
 * succeeds. show() takes a picture of the user's window and hands it to a new FeedbackView inside
 * the one kept window. In the view, input and send results change a few flags, and follow() turns
 * those into what is enabled, visible and labelled, so a changed flag shows only after a follow()
 * call. submit() copies the input into a coroutine task, which reports back through the same flags
 * if the view still exists.
 */
#include "views/help/FeedbackWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include "core/platform/async/Async.h"
#include "core/platform/base/BuildConfig.h"
#include "engine/account/AccountService.h"
#include "views/settings/SystemState.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/PanelWindow.h"
#include "views/ui/SettingsKit.h"

namespace tremvalo {

namespace {

constexpr int kMaxSide = 1920;
// zlib's fast end: a screenshot encodes in a fraction of the default's
// time for a few per cent more bytes, before the window shows.
constexpr int kPngQuality = 90;
const QString kWindowTitle = QStringLiteral("Send feedback");

QString viewText(std::string_view text) {
  return text.empty() ? QStringLiteral("?") : QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString fieldStyle() {
  return QStringLiteral("background: %1; border: 0.5px solid %2; border-radius: 6px; color: %3;")
      .arg(AppTheme::Background::surface().name(QColor::HexArgb), AppTheme::Border::subtle().name(QColor::HexArgb),
           AppTheme::Text::primary().name(QColor::HexArgb));
}

QLabel* fieldLabel(const QString& text) {
  return settingsText(text, 11, AppTheme::Text::secondary(), false, AppTheme::FontWeight::medium);
}

CapsuleButton* largeButton(const QString& text, CapsuleButtonStyle::Variant variant) {
  return new CapsuleButton(text, {variant, CapsuleButtonStyle::Size::regular});
}

}  // namespace

namespace FeedbackScreenshot {

// Both sides are scaled by the smaller of the two ratios, so neither exceeds the limit. A very
// thin image can truncate to nothing: 1 x 4000 gives a factor of 0.48 and a size of 0 x 1920,
// which is empty, so the original comes back unscaled.
QImage downscaledIfNeeded(const QImage& image) {
  const int w = image.width(), h = image.height();
  if (w <= kMaxSide && h <= kMaxSide) return image;
  const double s = std::min(double(kMaxSide) / w, double(kMaxSide) / h);
  const QSize size(int(w * s), int(h * s));  // truncated, as 3024 x 1964 gives 1920 x 1246
  if (size.isEmpty()) return image;
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Hands the caller's bytes back when they do not decode as PNG, when the image is already within
// the limit and when encoding fails. Each path returns some data, so the result is never nullopt.
std::optional<QByteArray> downscaledIfNeeded(const QByteArray& png) {
  QImage image;
  if (!image.loadFromData(png, "PNG")) return png;
  if (image.width() <= kMaxSide && image.height() <= kMaxSide) return png;
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  if (!downscaledIfNeeded(image).save(&buffer, "PNG", kPngQuality)) return png;
  return out;
}

std::optional<QByteArray> captureMainWindow() {
  // activeWindow() is null when no window of this program has the focus. The loop then takes the
  // first visible top-level widget, passing over the feedback window, which stays around between
  // uses and would otherwise qualify.
  QWidget* window = QApplication::activeWindow();
  if (!window) {
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
      if (!candidate->isWindow() || !candidate->isVisible() || candidate->windowTitle().startsWith(kWindowTitle)) continue;
      window = candidate;
      break;
    }
  }
  if (!window) return std::nullopt;
  const QImage image = downscaledIfNeeded(window->grab().toImage());
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG", kPngQuality)) return std::nullopt;
  return png;
}

}  // namespace FeedbackScreenshot

QString feedbackAppVersion() {
  return viewText(buildconfig::shortVersion) + QStringLiteral(" (") + viewText(buildconfig::bundleVersion) +
         QStringLiteral(")");
}

int graphemeCount(const QString& text) {
  // Counting QString units would give a higher number: the letter a and a thumbs-up emoji are
  // three UTF-16 units, but the finder stops at 1 and 3, giving 2. At the end toNextBoundary()
  // returns -1, and empty text counts 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

// Builds the form and the thanks page together and shows one at a time. The hidden form keeps its
// widgets, so the thanks page can still read the typed address and the contact box. follow() comes
// last because it touches widgets from both.
FeedbackView::FeedbackView(AccountService& account, std::optional<QByteArray> screenshot, const QString& prefill,
                           QWidget* parent)
    : QWidget(parent), account_(&account), screenshot_(std::move(screenshot)) {
  // The form is decided once: signing in while it is open does not add or take the e-mail field.
  signedInForm_ = account.token() && account.user();
  setMinimumSize(480, 420);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);

  form_ = new QWidget;
  auto* form = new QVBoxLayout(form_);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(14);
  auto* messageBox = new QVBoxLayout;
  messageBox->setSpacing(4);
  messageBox->addWidget(fieldLabel(QStringLiteral("Опишіть проблему або пропозицію")));
  message_ = new QPlainTextEdit(prefill);
  message_->setFixedHeight(160);
  message_->setFont(AppTheme::systemFont(13));
  message_->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 padding: 8px; }").arg(fieldStyle()));
  messageBox->addWidget(message_);
  form->addLayout(messageBox);
  if (!signedInForm_) {
    auto* emailBox = new QVBoxLayout;
    emailBox->setSpacing(4);
    emailBox->addWidget(fieldLabel(QStringLiteral("Email (необов’язково)")));
    email_ = new QLineEdit;
    email_->setPlaceholderText(QStringLiteral("you@example.com — щоб ми могли відповісти"));
    email_->setFont(AppTheme::systemFont(13));
    email_->setStyleSheet(QStringLiteral("QLineEdit { %1 padding: 8px 12px; }").arg(fieldStyle()));
    emailBox->addWidget(email_);
    form->addLayout(emailBox);
    connect(email_, &QLineEdit::textChanged, this, &FeedbackView::follow);
  }
  mayContact_ = new QCheckBox(QStringLiteral("Можемо написати вам для уточнень"));
  mayContact_->setChecked(true);
  mayContact_->setFont(AppTheme::systemFont(13));
  form->addWidget(mayContact_);
  // Without a screenshot both includeScreenshot_ and thumbnail_ stay null. If the data cannot be
  // decoded, the box appears but the thumbnail does not, so each pointer needs its own check.
  if (screenshot_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    includeScreenshot_ = new QCheckBox(QStringLiteral("Додати скріншот"));
    includeScreenshot_->setChecked(true);
    includeScreenshot_->setFont(AppTheme::systemFont(13));
    row->addWidget(includeScreenshot_);
    row->addStretch(1);
    QImage image;
    if (image.loadFromData(*screenshot_)) {
      thumbnail_ = new QLabel;
      thumbnail_->setFixedSize(88, 56);
      thumbnail_->setAlignment(Qt::AlignCenter);
      thumbnail_->setPixmap(QPixmap::fromImage(image.scaled(88, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      row->addWidget(thumbnail_);
    }
    form->addLayout(row);
    connect(includeScreenshot_, &QCheckBox::toggled, this, &FeedbackView::follow);
  }
  auto* note = new QHBoxLayout;
  note->setSpacing(4);
  note->addWidget(new SymbolLabel(QStringLiteral("info.circle"), 10, AppTheme::Text::tertiary()), 0, Qt::AlignTop);
  note->addWidget(settingsText(contextNoteText(), 10, AppTheme::Text::tertiary(), true), 1);
  form->addLayout(note);
  error_ = settingsText(QString(), 11, QColor(255, 69, 58), true);
  form->addWidget(error_);
  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  footer->addStretch(1);
  cancel_ = largeButton(QStringLiteral("Скасувати"), CapsuleButtonStyle::Variant::secondary);
  send_ = largeButton(QStringLiteral("Надіслати"), CapsuleButtonStyle::Variant::prominent);
  footer->addWidget(cancel_);
  footer->addWidget(send_);
  form->addLayout(footer);
  form->addStretch(1);
  outer->addWidget(form_);

  success_ = new QWidget;
  auto* thanks = new QVBoxLayout(success_);
  thanks->setContentsMargins(0, 0, 0, 0);
  thanks->setSpacing(10);
  auto* title = new QHBoxLayout;
  title->addWidget(new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 14, AppTheme::Accent::primary()));
  title->addWidget(settingsText(QStringLiteral("Дякуємо за відгук!"), 13, AppTheme::Text::primary(), false,
                                AppTheme::FontWeight::medium));
  title->addStretch(1);
  thanks->addLayout(title);
  successDetail_ = settingsText(QString(), 11, AppTheme::Text::tertiary(), true);
  thanks->addWidget(successDetail_);
  auto* done = new QHBoxLayout;
  done->addStretch(1);
  auto* doneButton = largeButton(QStringLiteral("Готово"), CapsuleButtonStyle::Variant::prominent);
  done->addWidget(doneButton);
  thanks->addLayout(done);
  thanks->addStretch(1);
  success_->hide();
  outer->addWidget(success_);

  connect(message_, &QPlainTextEdit::textChanged, this, &FeedbackView::follow);
  // The editor would take Ctrl+Return as a line break: it sends here too.
  message_->installEventFilter(this);
  connect(send_, &QAbstractButton::clicked, this, &FeedbackView::submit);
  connect(cancel_, &QAbstractButton::clicked, this, &FeedbackView::dismissed);
  connect(doneButton, &QAbstractButton::clicked, this, &FeedbackView::dismissed);
  // Return and the keypad's Enter are separate key codes, so each gets a shortcut. canSubmit()
  // does not look at didSend_, and the text is still in the hidden editor after a send, so without
  // the check Ctrl+Return on the thanks page would send it again.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (!didSend_) submit();
    });
  }
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    if (!isSending_) emit dismissed();
  });
  // Bound to the thanks page and its children, so plain Return closes only from there and remains
  // a line break in the message.
  auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), success_);
  returnKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(returnKey, &QShortcut::activated, this, &FeedbackView::dismissed);
  follow();
}

// Qt first offers a key as ShortcutOverride; accepting that holds back the window's shortcut and
// brings the key in as an ordinary KeyPress. submit() runs only on the KeyPress, so one stroke
// sends once. Returning true also keeps the editor from inserting a line break.
bool FeedbackView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == message_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
      if (event->type() == QEvent::KeyPress && !didSend_) submit();
      event->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// A signed-in account decides alone: if it has no address the answer is false and the field is not
// consulted. Sign-in is looked up at each call, unlike signedInForm_, so email_ may be null here.
bool FeedbackView::hasReplyEmail() const {
  if (account_ && account_->token() && account_->user()) return account_->user()->email.has_value();
  return email_ && !email_->text().trimmed().isEmpty();
}

// A message of only spaces and line breaks counts as empty. The length is taken from the text as
// typed: 10000 characters pass, and one more space makes 10001 and disables sending. submit() asks
// again, as the shortcuts reach it without the button.
bool FeedbackView::canSubmit() const {
  const QString text = message_->toPlainText();
  return !isSending_ && !text.trimmed().isEmpty() && graphemeCount(text) <= kMaxCharacters;
}

QString FeedbackView::contextNoteText() const {
  return QStringLiteral("До відгуку додаються версія застосунку ") + feedbackAppVersion() + QStringLiteral(" та Linux ") +
         SystemState::kernelVersion() + QStringLiteral(".");
}

// The account's address comes before the typed one. A missing address is tested ahead of the
// contact box, because the box can still be ticked while disabled, and the last text would then
// name no address.
QString FeedbackView::successDetailText() const {
  QString reply;
  if (account_ && account_->user() && account_->user()->email)
    reply = QString::fromStdString(*account_->user()->email);
  else if (email_)
    reply = email_->text().trimmed();
  if (reply.isEmpty())
    return QStringLiteral("Ми читаємо кожне повідомлення. Наступного разу вкажіть email, якщо хочете відповідь.");
  if (!mayContact_->isChecked()) return QStringLiteral("Ми читаємо кожне повідомлення. Писати вам не будемо, як ви й просили.");
  return QStringLiteral("Ми читаємо кожне повідомлення і за потреби відповімо на ") + reply + QStringLiteral(".");
}

// Works everything out again from the flags and the input, so repeated calls do no harm. A
// disabled contact box keeps its tick, so the user's choice is back once an address is typed.
void FeedbackView::follow() {
  const bool reply = hasReplyEmail();
  mayContact_->setEnabled(reply);
  QPalette palette = mayContact_->palette();
  palette.setColor(QPalette::WindowText, reply ? AppTheme::Text::secondary() : AppTheme::Text::tertiary());
  mayContact_->setPalette(palette);
  mayContact_->setToolTip(reply ? QString() : QStringLiteral("Вкажіть email вище, щоб ми могли відповісти"));
  if (thumbnail_) {
    // setGraphicsEffect() deletes the effect it replaces, so making a new one on each pass does
    // not pile them up.
    auto* effect = new QGraphicsOpacityEffect(thumbnail_);
    effect->setOpacity(includeScreenshot_->isChecked() ? 1.0 : 0.35);
    thumbnail_->setGraphicsEffect(effect);
  }
  error_->setVisible(errorText_.has_value());
  error_->setText(errorText_.value_or(QString()));
  cancel_->setEnabled(!isSending_);
  send_->setEnabled(canSubmit());
  send_->setText(isSending_ ? QStringLiteral("Надсилаємо…") : QStringLiteral("Надіслати"));
  form_->setVisible(!didSend_);
  success_->setVisible(didSend_);
  if (didSend_) successDetail_->setText(successDetailText());
}

// Raising isSending_ before the task starts makes canSubmit() false, so a second click or shortcut
// during the send is dropped.
void FeedbackView::submit() {
  if (!canSubmit() || !account_) return;
  errorText_.reset();
  isSending_ = true;
  follow();
  std::optional<std::string> screenshot;
  if (includeScreenshot_ && includeScreenshot_->isChecked() && screenshot_) screenshot = screenshot_->toBase64().toStdString();
  const std::string message = message_->toPlainText().trimmed().toStdString();
  std::optional<std::string> email;
  if (email_ && !email_->text().trimmed().isEmpty()) email = email_->text().trimmed().toStdString();
  // The box may be ticked while disabled, so it counts only together with an address: without one
  // this is false.
  const bool mayContact = hasReplyEmail() && mayContact_->isChecked();
  // The input is captured by value, as the form can be edited or replaced while the request is
  // pending. QPointer turns null when its object is deleted, so the service and the view are each
  // checked before use.
  async::startTask([self = QPointer<FeedbackView>(this), account = account_, message, email, mayContact,
                    screenshot]() -> QCoro::Task<> {
    if (!account) co_return;
    auto result = co_await account->sendFeedback(message, email, mayContact, screenshot,
                                                 feedbackAppVersion().toStdString(),
                                                 SystemState::kernelVersion().toStdString());
    // A form replaced in the meantime never sees the outcome.
    if (!self) co_return;
    if (result)
      self->didSend_ = true;
    else
      self->errorText_ = QString::fromStdString(result.error().message);
    // After a failure didSend_ is still false, so the form stays up with its text for another try.
    // isSending_ has to drop before follow(), or Send would stay disabled; the signal goes last so
    // that listeners see the final state.
    self->isSending_ = false;
    self->follow();
    emit self->sendFinished();
  });
}

FeedbackWindowController& FeedbackWindowController::shared() {
  static FeedbackWindowController* controller = new FeedbackWindowController;
  return *controller;
}

FeedbackWindowController::FeedbackWindowController()
    : window_(new PanelWindow(kWindowTitle, QString(), QSize(480, 480), QSize(480, 420))) {
  window_->setRoot(new FeedbackView(AccountService::shared(), std::nullopt, QString()));
}

FeedbackView* FeedbackWindowController::view() const { return qobject_cast<FeedbackView*>(window_->root()); }

// The screenshot is taken before present(), while the user's own window can still be the active
// one. dismissed is connected anew each time because the connection belongs to the view, which is
// replaced.
void FeedbackWindowController::show(const QString& prefill) {
  std::optional<QByteArray> screenshot = FeedbackScreenshot::captureMainWindow();
  auto* view = new FeedbackView(AccountService::shared(), std::move(screenshot), prefill);
  QObject::connect(view, &FeedbackView::dismissed, window_, &QWidget::close);
  window_->setRoot(view);
  window_->centreOnScreen();
  window_->present();
}

}  // namespace tremvalo
