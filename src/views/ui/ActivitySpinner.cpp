/*
 * Draws twelve fading spokes and turns them with a timer that runs only between the show and hide
 * events. Each tick moves phase_ on by one, wrapping after 11, and asks for a repaint;
 * paintSpokes() is static and keeps no state, so other widgets can draw the same mark with a phase
 * of their own.
 */
#include "views/ui/ActivitySpinner.h"

#include <cmath>

#include <QPainter>
#include <QTimer>

#include "views/ui/AppTheme.h"

namespace tremvalo {

ActivitySpinner::ActivitySpinner(Size size, QColor color, QWidget* parent)
    : QWidget(parent), size_(size), color_(color.isValid() ? color : AppTheme::Text::secondary()),
      timer_(new QTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, [this] {
    phase_ = (phase_ + 1) % 12;
    update();
  });
}

void ActivitySpinner::setColor(QColor color) {
  color_ = color;
  update();
}

bool ActivitySpinner::isSpinning() const { return timer_->isActive(); }

QSize ActivitySpinner::sizeHint() const {
  const int side = size_ == Size::mini ? 10 : 16;
  return {side, side};
}

void ActivitySpinner::paintSpokes(QPainter& p, QPointF centre, qreal radius, const QColor& color, int phase,
                                  qreal penWidth) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 12; ++i) {
    QColor spoke = color;
    // Opacity runs from a quarter to the whole of the colour's own alpha in eleven equal steps, so
    // a translucent colour stays translucent.
    spoke.setAlphaF(color.alphaF() * (0.25 + 0.75 * ((i + 12 - phase) % 12) / 11.0));
    p.setPen(QPen(spoke, penWidth, Qt::SolidLine, Qt::RoundCap));
    // Spokes stand 30 degrees apart, and the index grows clockwise because y points down.
    const double a = i * M_PI / 6;
    const QPointF d(std::cos(a), std::sin(a));
    p.drawLine(centre + d * radius * 0.52, centre + d * radius);
  }
  p.restore();
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const qreal side = std::min(width(), height());
  paintSpokes(p, QRectF(rect()).center(), side * 0.48, color_, phase_, size_ == Size::mini ? 1.2 : 1.5);
}

void ActivitySpinner::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  timer_->start();
}

// phase_ is kept, so the next showing goes on from the same position.
void ActivitySpinner::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  timer_->stop();
}

}  // namespace tremvalo
