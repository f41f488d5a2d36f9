/*
 * Draws and animates a clickable card. The pointer's entry and exit run hover_ forward or
 * backward, each new value repaints the tile, and paintEvent derives scale, shadow and border from
 * that one progress. Subclasses fill the card through paintCard and paintAbove, which are called
 * under a clip and a shifted origin that are undone before the border is drawn.
 */
#include "views/home/HomeTile.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "views/ui/PaintHelpers.h"
#include "views/ui/ReduceMotion.h"

namespace tremvalo {

namespace {

constexpr int kHoverMs = 300;
constexpr qreal kShadeHeight = 60;

struct Shadow {
  qreal alpha;
  qreal radius;
  qreal y;
};
constexpr Shadow kRestShadow{0.20, 4, 2};
constexpr Shadow kHoverShadow{0.40, 12, 4};

// Does not clamp: a t above 1 gives a result beyond b, so t must be limited beforehand where that
// matters.
qreal mix(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

// A soft shadow: stacked, widening rounded rectangles of falling opacity.
void paintShadow(QPainter& p, const QRectF& card, qreal t) {
  const qreal alpha = mix(kRestShadow.alpha, kHoverShadow.alpha, t);
  const qreal radius = mix(kRestShadow.radius, kHoverShadow.radius, t);
  const QRectF base = card.translated(0, mix(kRestShadow.y, kHoverShadow.y, t));
  constexpr int kLayers = 6;
  for (int i = kLayers; i >= 1; --i) {
    // At full hover the outermost layer, i = 6, grows by 12, which is 6 pixels on each side, and
    // the innermost by 2. Each layer has a sixth of the alpha, 0.40 / 6 or about 0.067, so the
    // shadow is deepest where all six overlap.
    const qreal grow = radius * i / kLayers;
    QColor c(0, 0, 0);
    c.setAlphaF(alpha / kLayers);
    p.fillPath(paint::roundedRect(base.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                  HomeTile::kCornerRadius + grow / 2),
               c);
  }
}

}  // namespace

HomeTile::HomeTile(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  hover_.setStartValue(0.0);
  hover_.setEndValue(1.0);
  hover_.setDuration(kHoverMs);
  // OutBack runs past its end before settling, so with this overshoot progress peaks near 1.03
  // instead of 1.
  QEasingCurve spring(QEasingCurve::OutBack);
  spring.setOvershoot(0.9);
  hover_.setEasingCurve(spring);
  connect(&hover_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QRectF HomeTile::cardRect() const { return QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset); }

void HomeTile::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  hover_.stop();
  hover_.setDirection(hovered ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
  if (reduceMotionEnabled()) {
    hover_.setCurrentTime(hovered ? kHoverMs : 0);
  } else {
    hover_.start();
  }
  update();
  emit hoveredChanged(hovered);
}

void HomeTile::enterEvent(QEnterEvent* event) {
  setHovered(true);
  QWidget::enterEvent(event);
}

void HomeTile::leaveEvent(QEvent* event) {
  setHovered(false);
  QWidget::leaveEvent(event);
}

void HomeTile::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  QWidget::mousePressEvent(event);
}

void HomeTile::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press and a release both on the tile; dragging off before the release
  // cancels it. rect() includes the inset around the card.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click) emit clicked();
  QWidget::mouseReleaseEvent(event);
}

void HomeTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const qreal t = hoverProgress();
  const QRectF card = cardRect();
  // Takes the unclamped progress, so the card briefly swells past its final size, while shadow and
  // border are held to 0..1. A card 200 pixels wide grows by 3 on each side, which fits in the
  // 4-pixel inset.
  const qreal scale = 1 + (kHoverScale - 1) * t;
  p.translate(card.center());
  p.scale(scale, scale);
  p.translate(-card.center());
  paintShadow(p, card, std::clamp(t, 0.0, 1.0));

  const QPainterPath shape = paint::roundedRect(card, kCornerRadius);
  p.save();
  // Set before the origin moves, because shape is in the widget's coordinates.
  p.setClipPath(shape);
  p.setOpacity(cardOpacity());
  p.translate(card.topLeft());
  paintCard(p, QRectF(QPointF(0, 0), card.size()));
  p.setOpacity(1.0);
  paintAbove(p, QRectF(QPointF(0, 0), card.size()));
  p.restore();

  QColor border(255, 255, 255);
  border.setAlphaF(mix(0.06, 0.15, std::clamp(t, 0.0, 1.0)));
  p.setPen(QPen(border, 0.5));
  p.setBrush(Qt::NoBrush);
  // Moved in by 0.25, half the pen's width, so the stroke's outer side meets the card's edge.
  p.drawPath(paint::roundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius));
}

// In a card 160 high the shade covers 100 to 160, from clear to about 70 percent black (178 of
// 255).
void paintTileShade(QPainter& painter, const QRectF& card) {
  const QRectF shade(card.left(), card.bottom() - kShadeHeight, card.width(), kShadeHeight);
  QLinearGradient gradient(shade.topLeft(), shade.bottomLeft());
  gradient.setColorAt(0, QColor(0, 0, 0, 0));
  gradient.setColorAt(1, QColor(0, 0, 0, 178));
  painter.fillRect(shade, gradient);
}

}  // namespace tremvalo
