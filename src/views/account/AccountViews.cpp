#include "views/account/AccountViews.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/platform/async/Async.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "services/app/AppServices.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CapsuleButtonStyle.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

namespace {

const QColor kRed(255, 69, 58);
const QColor kOrange(255, 159, 10);

bool signedIn(const AccountService* account) { return account && account->isSignedIn(); }

// A label on one line, shortened in its middle when it does not fit.
class MiddleElidedLabel : public QLabel {
 public:
  MiddleElidedLabel(const QFont& font, const QColor& color) {
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  void setFullText(const QString& text) {
    full_ = text;
    updateShown();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    updateShown();
  }

 private:
  void updateShown() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 1))); }
  QString full_;
};

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color) {
  auto* label = new QLabel(text);
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  return label;
}

// One of the card's footer buttons: symbol, label, hover wash.
class FooterButton : public QAbstractButton {
 public:
  FooterButton(const QString& title, const QString& symbol) : symbol_(symbol) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    new HoverHighlight(this, 6, false);
  }
  QSize sizeHint() const override { return {AccountPopoverCard::kWidth - 20, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = AppTheme::Text::secondary();
    symbols::paint(p, symbol_, QRectF(6, (height() - 12) / 2.0, 12, 12), colour, 12);
    p.setFont(AppTheme::systemFont(11));
    p.setPen(colour);
    p.drawText(QRectF(22, 0, width() - 28, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  QString symbol_;
};

// Places a popup below `anchor`, or beside it, inside the screen.
void place(QWidget* popup, QWidget* anchor, bool beside) {
  popup->adjustSize();
  const QPoint origin = beside ? anchor->mapToGlobal(QPoint(anchor->width() + 6, 0))
                               : anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
  QPoint at = origin;
  if (QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - popup->height())));
  }
  popup->move(at);
  popup->show();
}

double remaining(std::optional<int64_t> budget, int64_t spent) {
  if (!budget || *budget <= 0) return 0;
  return std::min(1.0, double(std::max<int64_t>(*budget - spent, 0)) / double(*budget));
}

void styleBar(QProgressBar* bar, double fraction, const QColor& colour) {
  bar->setRange(0, 1000);
  bar->setValue(int(fraction * 1000));
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->setStyleSheet(QStringLiteral("QProgressBar{background:rgba(255,255,255,0.1);border:none;border-radius:2px}"
                                    "QProgressBar::chunk{background:%1;border-radius:2px}")
                         .arg(colour.name()));
}

}  // namespace

// ---- UserAvatar ----

UserAvatar::UserAvatar(AccountService& account, qreal diameter, qreal fontSize, SignedOutStyle style, QWidget* parent)
    : QWidget(parent), account_(&account), diameter_(diameter), fontSize_(fontSize), style_(style) {
  setFixedSize(sizeHint());
  for (auto signal : {&AccountService::tokenChanged, &AccountService::userChanged})
    connect(&account, signal, this, qOverload<>(&QWidget::update));
}

QSize UserAvatar::sizeHint() const { return QSize(int(diameter_), int(diameter_)); }

QString UserAvatar::shownText() const { return signedIn(account_) ? account_->displayInitial() : QString(); }

QString UserAvatar::shownSymbol() const {
  if (signedIn(account_)) return QString();
  return style_ == SignedOutStyle::bareSymbol ? QStringLiteral("person.crop.circle") : QStringLiteral("person.fill");
}

void UserAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, diameter_, diameter_);
  QPainterPath clip;
  clip.addEllipse(box);
  p.setClipPath(clip);
  if (signedIn(account_)) {
    QColor fill = AppTheme::Accent::primary();
    fill.setAlphaF(0.35);
    p.fillPath(clip, fill);
    p.setFont(AppTheme::systemFont(fontSize_, AppTheme::FontWeight::semibold));
    p.setPen(AppTheme::Text::primary());
    p.drawText(box, Qt::AlignCenter, shownText());
  } else if (style_ == SignedOutStyle::filledCircle) {
    p.fillPath(clip, QColor(255, 255, 255, 26));
    const qreal s = fontSize_;
    symbols::paint(p, shownSymbol(), QRectF((diameter_ - s) / 2, (diameter_ - s) / 2, s, s),
                   AppTheme::Text::tertiary(), int(s));
  } else {
    symbols::paint(p, shownSymbol(), box, AppTheme::Text::secondary(), int(diameter_));
  }
}

// ---- AccountPopoverCard ----

AccountPopoverCard::AccountPopoverCard(AccountService& account, QWidget* parent)
    : QWidget(parent, Qt::Popup), account_(&account) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(kWidth);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppTheme::Background::raised());
  setPalette(p);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(10, 10, 10, 10);
  column_->setSpacing(6);
  for (auto signal : {&AccountService::tokenChanged, &AccountService::userChanged, &AccountService::lastErrorChanged})
    connect(&account, signal, this, &AccountPopoverCard::rebuild);
  rebuild();
}

AccountPopoverCard* AccountPopoverCard::popUp(AccountService& account, QWidget* anchor, bool beside) {
  auto* card = new AccountPopoverCard(account, anchor);
  place(card, anchor, beside);
  return card;
}

void AccountPopoverCard::finish() {
  emit dismissed();
  close();
}

QString AccountPopoverCard::primaryText() const { return account_ ? account_->displayPrimaryText() : QString(); }

QString AccountPopoverCard::secondaryText() const {
  return account_ ? account_->displaySecondaryText().value_or(QString()) : QString();
}

std::optional<double> AccountPopoverCard::remainingFraction() const {
  if (!signedIn(account_) || !account_->budgetCredits()) return std::nullopt;
  return remaining(account_->budgetCredits(), account_->spentCredits());
}

QColor AccountPopoverCard::barColor() const { return CreditSummaryView::levelColor(remainingFraction().value_or(0)); }

QString AccountPopoverCard::minutesLine() const {
  if (!remainingFraction()) return QString();
  return QStringLiteral("Хвилини обробки: ") + CreditSummaryView::number(account_->spentCredits()) +
         QStringLiteral(" з ") + CreditSummaryView::number(*account_->budgetCredits());
}

QString AccountPopoverCard::errorText() const {
  return account_ && account_->lastError() ? QString::fromStdString(*account_->lastError()) : QString();
}

QStringList AccountPopoverCard::buttonTitles() const {
  QStringList titles;
  for (QAbstractButton* button : findChildren<QAbstractButton*>()) titles << button->text();
  return titles;
}

void AccountPopoverCard::rebuild() {
  // The old rows go at once from the card; their objects a turn later (a
  // button may be the one whose click led here).
  const auto retire = [](QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (QWidget* w = inner->widget()) retire(w);
        if (QLayout* deeper = inner->layout())
          while (QLayoutItem* leaf = deeper->takeAt(0)) {
            if (QWidget* w = leaf->widget()) retire(w);
            delete leaf;
          }
        delete inner;
      }
    }
    delete item;
  }
  if (!account_) return;
  AccountService& account = *account_;
  const bool in = signedIn(&account);

  auto* identity = new QHBoxLayout;
  identity->setSpacing(10);
  identity->addWidget(new UserAvatar(account, 30, 14, UserAvatar::SignedOutStyle::filledCircle));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* primary = new MiddleElidedLabel(AppTheme::systemFont(13, AppTheme::FontWeight::medium), AppTheme::Text::primary());
  primary->setFullText(primaryText());
  lines->addWidget(primary);
  if (!secondaryText().isEmpty()) {
    auto* secondary = new MiddleElidedLabel(AppTheme::systemFont(10), AppTheme::Text::tertiary());
    secondary->setFullText(secondaryText());
    lines->addWidget(secondary);
  }
  identity->addLayout(lines, 1);
  column_->addLayout(identity);

  auto divider = [this] {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, AppTheme::Border::subtle());
    line->setPalette(p);
    column_->addWidget(line);
  };
  if (in) {
    divider();
    if (const auto fraction = remainingFraction()) {
      auto* bar = new QProgressBar;
      styleBar(bar, *fraction, barColor());
      column_->addWidget(bar);
      column_->addWidget(textLabel(minutesLine(), AppTheme::systemFont(11, AppTheme::FontWeight::medium),
                                   AppTheme::Text::secondary()));
    }
    auto* web = new CapsuleButton(QStringLiteral("Кабінет у браузері"),
                                  {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::small, {}});
    web->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(web, &QAbstractButton::clicked, this, [this] {
      if (const auto base = BackendConfig::serverURL()) QDesktopServices::openUrl(*base);
      finish();
    });
    column_->addWidget(web);
  }
  divider();
  auto* settings = new FooterButton(QStringLiteral("Параметри"), QStringLiteral("gearshape"));
  connect(settings, &QAbstractButton::clicked, this, [this] {
    AppWindows::shared().showSettings();
    finish();
  });
  column_->addWidget(settings);
  auto* feedback = new FooterButton(QStringLiteral("Відгук"), QStringLiteral("bubble.left.and.bubble.right"));
  connect(feedback, &QAbstractButton::clicked, this, [this] {
    AppWindows::shared().showFeedback(QString());
    finish();
  });
  column_->addWidget(feedback);
  if (in) {
    auto* out = new FooterButton(QStringLiteral("Вийти"), QStringLiteral("rectangle.portrait.and.arrow.right"));
    connect(out, &QAbstractButton::clicked, this, [this] {
      // The popover closes first; the sign-out follows on the next turn.
      async::post(qApp, [account = account_] {
        if (account) account->signOut();
      });
      finish();
    });
    column_->addWidget(out);
  }
  if (!errorText().isEmpty()) {
    QLabel* error = textLabel(errorText(), AppTheme::systemFont(10), AppTheme::Status::error());
    error->setWordWrap(true);
    column_->addWidget(error);
  }
  adjustSize();
}

// ---- UserAvatarButton ----

UserAvatarButton::UserAvatarButton(AccountService& account, QWidget* parent)
    : QAbstractButton(parent), account_(&account) {
  setFixedSize(26, 26);
  setCursor(Qt::PointingHandCursor);
  hover_ = new HoverHighlight(this, 6, false);
  avatar_ = new UserAvatar(account, 18, 9, UserAvatar::SignedOutStyle::bareSymbol, this);
  avatar_->move(4, 4);
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  for (auto signal : {&AccountService::tokenChanged, &AccountService::userChanged})
    connect(&account, signal, this, &UserAvatarButton::follow);
  connect(this, &QAbstractButton::clicked, this, &UserAvatarButton::toggle);
  follow();
}

void UserAvatarButton::follow() { setToolTip(signedIn(account_) ? QStringLiteral("Account") : QStringLiteral("Sign in")); }

void UserAvatarButton::toggle() {
  if (popover_) {
    popover_->close();
    return;
  }
  if (account_) popover_ = AccountPopoverCard::popUp(*account_, this, false);
}

void UserAvatarButton::paintEvent(QPaintEvent*) {}

// ---- IdentityStrip ----

IdentityStrip::IdentityStrip(AccountService& account, QWidget* parent) : QWidget(parent), account_(&account) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(10);
  avatar_ = new UserAvatar(account, 30, 14, UserAvatar::SignedOutStyle::filledCircle);
  avatar_->setCursor(Qt::PointingHandCursor);
  avatar_->installEventFilter(this);
  row->addWidget(avatar_);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  primary_ = new MiddleElidedLabel(AppTheme::systemFont(13, AppTheme::FontWeight::medium), AppTheme::Text::primary());
  secondary_ = new MiddleElidedLabel(AppTheme::systemFont(10), AppTheme::Text::tertiary());
  lines->addWidget(primary_);
  lines->addWidget(secondary_);
  row->addLayout(lines, 1);
  for (auto signal : {&AccountService::tokenChanged, &AccountService::userChanged})
    connect(&account, signal, this, &IdentityStrip::follow);
  follow();
}

QString IdentityStrip::primaryText() const { return static_cast<MiddleElidedLabel*>(primary_)->fullText(); }

QString IdentityStrip::secondaryText() const {
  return secondary_->isHidden() ? QString() : static_cast<MiddleElidedLabel*>(secondary_)->fullText();
}

void IdentityStrip::follow() {
  if (!account_) return;
  static_cast<MiddleElidedLabel*>(primary_)->setFullText(account_->displayPrimaryText());
  const std::optional<QString> second = account_->displaySecondaryText();
  static_cast<MiddleElidedLabel*>(secondary_)->setFullText(second.value_or(QString()));
  secondary_->setVisible(second.has_value());
}

void IdentityStrip::toggle() {
  if (popover_) {
    popover_->close();
    return;
  }
  if (account_) popover_ = AccountPopoverCard::popUp(*account_, avatar_, true);
}

bool IdentityStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == avatar_ && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF centre(avatar_->width() / 2.0, avatar_->height() / 2.0);
    const QPointF d = mouse->position() - centre;
    // Only the avatar's circle answers.
    if (d.x() * d.x() + d.y() * d.y() <= centre.x() * centre.x()) toggle();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- CreditSummaryView ----

QColor CreditSummaryView::levelColor(double fraction) {
  if (fraction < 0.05) return kRed;
  if (fraction < 0.25) return kOrange;
  return AppTheme::Accent::primary();
}

QString CreditSummaryView::number(int64_t value) { return QLocale().toString(qlonglong(value)); }

CreditSummaryView::CreditSummaryView(Style style, AccountService& account, QWidget* parent)
    : QWidget(parent), style_(style), account_(&account) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  text_ = textLabel(QString(), AppTheme::systemFont(style == Style::full ? 11 : 10, AppTheme::FontWeight::medium),
                    AppTheme::Accent::primary());
  if (style == Style::full) {
    layout->addWidget(text_);
    bar_ = new QProgressBar;
    layout->addWidget(bar_);
  } else {
    auto* badge = new QPushButton;
    badge->setFlat(true);
    badge->setToolTip(QStringLiteral("Хвилини обробки"));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    auto* clock = new QLabel;
    clock->setPixmap(symbols::icon(QStringLiteral("clock.fill"), AppTheme::Accent::primary(), 11).pixmap(11, 11));
    row->addWidget(clock);
    row->addWidget(text_);
    badge_ = badge;
    layout->addWidget(badge);
    connect(badge, &QAbstractButton::clicked, this, &CreditSummaryView::showActions);
  }
  for (auto signal : {&AccountService::userChanged, &AccountService::tokenChanged})
    connect(&account, signal, this, &CreditSummaryView::follow);
  follow();
}

double CreditSummaryView::fraction() const {
  if (!account_) return 0;
  const auto budget = account_->budgetCredits();
  if (!budget || *budget < 1) return 0;
  return remaining(budget, account_->spentCredits());
}

QColor CreditSummaryView::levelColor() const { return levelColor(fraction()); }

QString CreditSummaryView::shownText() const { return text_->text(); }

QString CreditSummaryView::badgeToolTip() const { return badge_ ? text_->toolTip() : QString(); }

void CreditSummaryView::follow() {
  const std::optional<int64_t> budget = account_ ? account_->budgetCredits() : std::nullopt;
  setVisible(budget.has_value());
  if (!budget) return;
  const int64_t left = std::max<int64_t>(*budget - account_->spentCredits(), 0);
  const QColor colour = levelColor();
  QPalette p = text_->palette();
  p.setColor(QPalette::WindowText, colour);
  text_->setPalette(p);
  if (style_ == Style::full) {
    text_->setText(number(left) + QStringLiteral(" / ") + number(*budget));
    styleBar(bar_, fraction(), colour);
  } else {
    text_->setText(number(left));
    text_->setToolTip(QStringLiteral("Залишилось ") + number(left) + QStringLiteral(" з ") + number(*budget) +
                      QStringLiteral(" хвилин обробки цього місяця"));
  }
}

void CreditSummaryView::showActions() {
  if (actions_ || !account_ || !badge_) return;
  auto* popup = new QWidget(this, Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setFixedWidth(240);
  popup->setAutoFillBackground(true);
  QPalette pal = popup->palette();
  pal.setColor(QPalette::Window, AppTheme::Background::raised());
  popup->setPalette(pal);
  auto* column = new QVBoxLayout(popup);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);
  column->addWidget(textLabel(QStringLiteral("Хвилини обробки"), AppTheme::systemFont(10, AppTheme::FontWeight::medium),
                              AppTheme::Text::tertiary()));
  if (const auto budget = account_->budgetCredits())
    column->addWidget(textLabel(QStringLiteral("Використано ") + number(account_->spentCredits()) + QStringLiteral(" з ") +
                                    number(*budget),
                                AppTheme::systemFont(11), AppTheme::Text::secondary()));
  auto* web = new CapsuleButton(QStringLiteral("Кабінет у браузері"),
                                {CapsuleButtonStyle::Variant::prominent, CapsuleButtonStyle::Size::small, {}});
  connect(web, &QAbstractButton::clicked, popup, [popup] {
    if (const auto base = BackendConfig::serverURL()) QDesktopServices::openUrl(*base);
    popup->close();
  });
  column->addWidget(web);
  auto* settings = new CapsuleButton(QStringLiteral("Параметри акаунта"),
                                     {CapsuleButtonStyle::Variant::secondary, CapsuleButtonStyle::Size::small, {}});
  connect(settings, &QAbstractButton::clicked, popup, [popup] {
    AppWindows::shared().showSettings(SettingsTab::account);
    popup->close();
  });
  column->addWidget(settings);
  if (account_->lastError()) {
    QLabel* error = textLabel(QString::fromStdString(*account_->lastError()), AppTheme::systemFont(10), kRed);
    error->setWordWrap(true);
    column->addWidget(error);
  }
  actions_ = popup;
  place(popup, badge_, false);
}

}  // namespace tremvalo
