/*
 * Derives font, metrics and colours from a capsule style and draws a push button with them.
 * Measuring and painting both go through labelWidth(), so the size asked of the layout matches the
 * label that is centred later. Setters that can change the width call updateGeometry() besides
 * update(), since a repaint alone would keep the old size. While the button is busy, a timer
 * advances the spinner phase that the next paint reads.
 */
#include "views/ui/CapsuleButtonStyle.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include "views/ui/ActivitySpinner.h"
#include "views/ui/HoverHighlight.h"
#include "views/ui/PaintHelpers.h"
#include "views/ui/Symbols.h"

namespace tremvalo {

const AppTheme::Metrics::CapsuleMetrics& CapsuleButtonStyle::metrics() const {
  return size == Size::small ? AppTheme::Metrics::capsuleSmall : AppTheme::Metrics::capsuleRegular;
}

QFont CapsuleButtonStyle::font() const {
  return AppTheme::systemFont(metrics().fontSize, AppTheme::FontWeight::medium);
}

QColor CapsuleButtonStyle::labelColor() const {
  return variant == Variant::prominent ? AppTheme::Background::base()
                                       : AppTheme::Text::secondary();
}

QBrush CapsuleButtonStyle::background() const {
  if (variant == Variant::prominent) return fill.value_or(QBrush(AppTheme::Accent::primary()));
  return QBrush(AppTheme::Background::prominent());
}

// The highlight leaves painting to its owner, so paintEvent() has to call it. Its corner radius of
// 0 holds only until resizeEvent() sets the real one.
CapsuleButton::CapsuleButton(const QString& text, CapsuleButtonStyle style, QWidget* parent)
    : QAbstractButton(parent),
      style_(std::move(style)),
      hover_(new HoverHighlight(this, 0, false, HoverHighlight::Painting::byOwner)) {
  setText(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleButton::setCapsuleStyle(CapsuleButtonStyle style) {
  if (style == style_) return;
  style_ = std::move(style);
  updateGeometry();
  update();
}

void CapsuleButton::setSymbol(const QString& name) {
  if (name == symbol_) return;
  symbol_ = name;
  updateGeometry();
  update();
}

void CapsuleButton::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // The timer is made on the first busy spell and reused for later ones.
  if (busy && !spinner_) {
    spinner_ = new QTimer(this);
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
      // The timer runs on while the button is hidden, but its ticks then leave the phase alone.
      // When shown, 12 steps of 80 ms make one turn in 960 ms, with phase 11 wrapping to 0.
      if (!isVisible()) return;
      spinnerPhase_ = (spinnerPhase_ + 1) % 12;
      update();
    });
  }
  if (busy)
    spinner_->start();
  else if (spinner_)
    spinner_->stop();
  updateGeometry();
  update();
}

qreal CapsuleButton::labelWidth() const {
  qreal width = QFontMetricsF(style_.font()).horizontalAdvance(text());
  // Spinner and symbol take the same square, one font size wide. At the small size a 30-wide text
  // with either needs 30 + 10 + 4 = 44; without text the spacing is left out.
  if (busy_ || !symbol_.isEmpty()) {
    width += style_.metrics().fontSize;
    if (!text().isEmpty()) width += AppTheme::Metrics::capsuleSymbolSpacing;
  }
  return width;
}

QSize CapsuleButton::sizeHint() const {
  const auto& m = style_.metrics();
  const qreal textHeight = QFontMetricsF(style_.font()).height();
  return paint::ceilSize({labelWidth() + 2 * m.horizontalPadding,
                          textHeight + 2 * m.verticalPadding});
}

void CapsuleButton::resizeEvent(QResizeEvent* event) {
  hover_->setCornerRadius(std::min(width(), height()) / 2.0);
  QAbstractButton::resizeEvent(event);
}

bool CapsuleButton::hitButton(const QPoint& pos) const {
  // The whole capsule, padding included, presses the button; the corners
  // outside it do not.
  return paint::capsule(QRectF(rect())).contains(QPointF(pos));
}

void CapsuleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Pressing dims capsule and label together, at once.
  if (isDown()) p.setOpacity(AppTheme::Metrics::capsulePressedOpacity);

  const QRectF bounds(rect());
  p.fillPath(paint::capsule(bounds), style_.background());

  const QFont font = style_.font();
  const QColor color = style_.labelColor();
  const qreal width = labelWidth();
  qreal x = bounds.center().x() - width / 2;
  if (busy_) {
    // Twelve spokes, the leading one brightest.
    const int size = style_.metrics().fontSize;
    ActivitySpinner::paintSpokes(p, QPointF(x + size / 2.0, bounds.center().y()), size * 0.48, color, spinnerPhase_,
                                 1.5);
    x += size + AppTheme::Metrics::capsuleSymbolSpacing;
  } else if (!symbol_.isEmpty()) {
    const int size = style_.metrics().fontSize;
    symbols::paint(p, symbol_, QRectF(x, bounds.top(), size, bounds.height()), color, size,
                   AppTheme::FontWeight::medium);
    x += size + AppTheme::Metrics::capsuleSymbolSpacing;
  }
  p.setFont(font);
  p.setPen(color);
  // The rectangle runs to the capsule's right edge, not just the text's measured width, so the
  // trailing padding absorbs rounding instead of the last glyph being clipped.
  p.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());

  hover_->paint(p, bounds);
}

}  // namespace tremvalo
