#include "views/controls/ScrubbableNumberField.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

constexpr qreal kPadX = 6;
constexpr qreal kPadY = 2;
constexpr qreal kLabelGap = 4;

QFont numberFont() { return AppTheme::systemFont(11, AppTheme::FontWeight::medium); }
QFont labelFont() { return AppTheme::systemFont(10, AppTheme::FontWeight::semibold); }

}  // namespace

// ---- ScrubArea ----

ScrubArea::ScrubArea(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Shown whether or not the value can be scrubbed.
  setCursor(Qt::SizeHorCursor);
}

void ScrubArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragStartWindowX_ = event->scenePosition().x();
  pressed_ = true;
  isDragging_ = false;
  event->accept();
}

void ScrubArea::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !canScrub) return;
  // Only the horizontal distance from the press counts, in window
  // coordinates, so the first step already carries the dead zone.
  const double dx = event->scenePosition().x() - dragStartWindowX_;
  if (!isDragging_ && std::abs(dx) > kDeadZone) {
    isDragging_ = true;
    if (onDragStart) onDragStart();
  }
  if (isDragging_ && onDragChanged) onDragChanged(dx, event->modifiers());
}

void ScrubArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  const bool dragged = isDragging_;
  isDragging_ = false;
  if (dragged) {
    if (onDragEnd) onDragEnd();
  } else if (onClick) {
    onClick();
  }
}

// ---- ScrubbableNumberField ----

ScrubbableNumberField::Config ScrubbableNumberField::wholeNumbers(double lower, double upper, double multiplier,
                                                                  QString suffix) {
  Config c;
  c.lower = lower;
  c.upper = upper;
  c.displayMultiplier = multiplier;
  c.valueSuffix = std::move(suffix);
  return c;
}

ScrubbableNumberField::ScrubbableNumberField(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), scrub_(new ScrubArea(this)), editor_(new QLineEdit(this)) {
  liveValue_ = config_.lower;
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  editor_->setFrame(false);
  editor_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  editor_->setFont(numberFont());
  QPalette palette = editor_->palette();
  palette.setColor(QPalette::Text, AppTheme::Text::primary());
  palette.setColor(QPalette::Base, Qt::transparent);
  editor_->setPalette(palette);
  editor_->hide();
  editor_->installEventFilter(this);
  connect(editor_, &QLineEdit::returnPressed, this, [this] { finishEditing(true); });

  scrub_->onDragStart = [this] { dragStarted(); };
  scrub_->onDragChanged = [this](double dx, Qt::KeyboardModifiers m) { dragChanged(dx, m); };
  scrub_->onDragEnd = [this] { dragEnded(); };
  scrub_->onClick = [this] { beginEditing(); };
  syncScrubArea();
}

void ScrubbableNumberField::setValue(std::optional<double> value) {
  if (value_ == value) return;
  value_ = value;
  // An absent value keeps the last live one, so a later scrub starts there.
  if (!isDragging_ && value_) liveValue_ = *value_;
  syncScrubArea();
  update();
}

void ScrubbableNumberField::setDisplayMultiplier(double multiplier) {
  if (config_.displayMultiplier == multiplier) return;
  config_.displayMultiplier = multiplier;
  update();
}

double ScrubbableNumberField::sourceValue() const { return isDragging_ || !value_ ? liveValue_ : *value_; }

QString ScrubbableNumberField::formatted(double modelValue) const {
  // asprintf prints in the C locale whatever the user's locale.
  return QString::asprintf(config_.format.toLatin1().constData(), modelValue * config_.displayMultiplier);
}

QString ScrubbableNumberField::displayText() const {
  if (!value_ && !isDragging_) return QStringLiteral("\u2014");
  const double v = sourceValue();
  if (config_.displayTextOverride)
    if (std::optional<QString> text = config_.displayTextOverride(v)) return *text;
  return formatted(v) + config_.valueSuffix;
}

QString ScrubbableNumberField::editingText() const {
  if (!value_ && !isDragging_) return {};
  return formatted(sourceValue());
}

std::optional<double> ScrubbableNumberField::parseTypedValue(const QString& input, const Config& config) {
  static const QRegularExpression blanks(QStringLiteral("^[ \\t]+|[ \\t]+$"));
  // A sign, digits with at most one point, an optional exponent. Words
  // ("nan", "inf", "infinity") and hexadecimal never get this far.
  static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
  QString text = input;
  text.remove(blanks);
  if (!config.valueSuffix.isEmpty() && text.endsWith(config.valueSuffix)) {
    text.chop(config.valueSuffix.size());
    text.remove(blanks);
  }
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  if (!number.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const double parsed = QLocale::c().toDouble(text, &ok);
  // Overflow ("1e999") is refused rather than clamped: a non-finite value
  // must never reach a clip, and no bound is meant by it.
  if (!ok || !std::isfinite(parsed)) return std::nullopt;
  const double model = config.displayMultiplier == 0 ? parsed : parsed / config.displayMultiplier;
  if (!std::isfinite(model)) return std::nullopt;
  return std::clamp(model, config.lower, config.upper);
}

QRectF ScrubbableNumberField::valueRect() const {
  const QFontMetricsF fm(numberFont());
  return QRectF(0, 0, config_.fieldWidth + 2 * kPadX, fm.height() + 2 * kPadY);
}

QSize ScrubbableNumberField::sizeHint() const {
  QRectF box = valueRect();
  if (!config_.trailingLabel.isEmpty())
    box.setWidth(box.width() + kLabelGap + QFontMetricsF(labelFont()).horizontalAdvance(config_.trailingLabel));
  return QSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
}

void ScrubbableNumberField::resizeEvent(QResizeEvent*) {
  const QRect area = valueRect().toAlignedRect();
  scrub_->setGeometry(area);
  editor_->setGeometry(area.adjusted(int(kPadX), int(kPadY), -int(kPadX), -int(kPadY)));
}

void ScrubbableNumberField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF area = valueRect();
  if (!isEditing_) {
    p.setFont(numberFont());
    p.setPen(value_ || isDragging_ ? AppTheme::Accent::primary() : AppTheme::Text::tertiary());
    p.drawText(area.adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignRight | Qt::AlignVCenter, displayText());
  }
  if (!config_.trailingLabel.isEmpty()) {
    p.setFont(labelFont());
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QRectF(area.right() + kLabelGap, 0, width() - area.right() - kLabelGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter, config_.trailingLabel);
  }
}

void ScrubbableNumberField::syncScrubArea() { scrub_->canScrub = value_.has_value() || isDragging_; }

void ScrubbableNumberField::dragStarted() {
  dragStartValue_ = value_ ? *value_ : liveValue_;
  isDragging_ = true;
  syncScrubArea();
}

void ScrubbableNumberField::dragChanged(double dx, Qt::KeyboardModifiers modifiers) {
  double s = config_.dragSensitivity;
  if (modifiers & Qt::ShiftModifier) s *= 10;
  if (modifiers & Qt::ControlModifier) s *= 0.1;
  const double candidate = std::clamp(dragStartValue_ + dx * s / divisor(), config_.lower, config_.upper);
  if (candidate == liveValue_) return;
  liveValue_ = candidate;
  update();
  if (onChanged) onChanged(candidate);
}

void ScrubbableNumberField::dragEnded() {
  if (!isDragging_) return;
  if (onCommit) onCommit(liveValue_);
  isDragging_ = false;
  syncScrubArea();
  update();
}

void ScrubbableNumberField::beginEditing() {
  editor_->setText(editingText());
  isEditing_ = true;
  scrub_->hide();
  editor_->show();
  editor_->setFocus(Qt::MouseFocusReason);
  editor_->selectAll();
  update();
}

void ScrubbableNumberField::finishEditing(bool commit) {
  if (!isEditing_) return;
  // Ended first, so the focus change that hiding the editor causes
  // commits nothing a second time.
  isEditing_ = false;
  const QString typed = editor_->text();
  editor_->hide();
  scrub_->show();
  update();
  if (!commit) return;
  if (std::optional<double> v = parseTypedValue(typed, config_)) {
    liveValue_ = *v;
    if (onCommit) onCommit(*v);
  }
}

bool ScrubbableNumberField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      finishEditing(false);
      return true;
    }
    if (event->type() == QEvent::FocusOut) finishEditing(true);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tremvalo
