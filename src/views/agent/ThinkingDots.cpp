/*
 * Moves a lit dot along a row of three while the widget is shown. Each timer tick advances phase_,
 * copies the current opacities to from_ and restarts fade_, whose progress blends from_ into
 * opacity_ for paintEvent(). Showing resets to the first dot; hiding stops both clocks.
 */
#include "views/agent/ThinkingDots.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "views/agent/RowKit.h"
#include "views/ui/AppTheme.h"

namespace tremvalo::agent::panel {

ThinkingDots::ThinkingDots(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  timer_.setInterval(kTickMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ThinkingDots::tick);
  fade_.setDuration(kFadeMs);
  fade_.setEasingCurve(QEasingCurve::InOutQuad);
  fade_.setStartValue(0.0);
  fade_.setEndValue(1.0);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    const double t = v.toDouble();
    for (int i = 0; i < 3; ++i) {
      const double target = i == phase_ ? 1.0 : 0.25;
      // Halfway through, a dot going out from 1.0 stands at 1.0 + (0.25 - 1.0) * 0.5 = 0.625.
      opacity_[size_t(i)] = from_[size_t(i)] + (target - from_[size_t(i)]) * t;
    }
    update();
  });
}

void ThinkingDots::showEvent(QShowEvent*) {
  fade_.stop();
  phase_ = 0;
  opacity_ = {1.0, 0.25, 0.25};
  timer_.start();
}

void ThinkingDots::hideEvent(QHideEvent*) {
  timer_.stop();
  fade_.stop();
}

void ThinkingDots::tick() {
  phase_ = (phase_ + 1) % 3;
  // Starts from what is on screen, so a fade cut short does not jump. The stop() is needed because
  // start() does nothing on a running animation.
  from_ = opacity_;
  fade_.stop();
  fade_.start();
}

void ThinkingDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(withAlpha(AppTheme::Text::tertiary(), AppTheme::Text::tertiary().alphaF() * opacity_[size_t(i)]));
    p.drawEllipse(QRectF(i * 10.0, (height() - 5) / 2.0, 5, 5));
  }
}

}  // namespace tremvalo::agent::panel
