#include "views/ui/PresenceAnimation.h"

#include <QWidget>

namespace tremvalo {

PresenceAnimation::PresenceAnimation(QWidget* view, std::chrono::milliseconds duration, const QEasingCurve& curve)
    : QObject(view), view_(view) {
  animation_.setDuration(static_cast<int>(duration.count()));
  animation_.setEasingCurve(curve);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    value_ = v.toReal();
    emit valueChanged(value_);
  });
  connect(&animation_, &QVariantAnimation::finished, this, &PresenceAnimation::finish);
}

QEasingCurve PresenceAnimation::easeInOut() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
  return curve;
}

void PresenceAnimation::setPresent(bool present) {
  const qreal target = present ? 1 : 0;
  if (present == present_ && (isRunning() || value_ == target)) return;
  present_ = present;
  animation_.stop();
  if (!view_ || !view_->isVisible()) {
    value_ = target;
    emit valueChanged(value_);
    emit settled(present_);
    return;
  }
  animation_.setStartValue(value_);
  animation_.setEndValue(target);
  animation_.start();
}

void PresenceAnimation::finish() {
  value_ = present_ ? 1 : 0;
  emit valueChanged(value_);
  emit settled(present_);
}

}  // namespace tremvalo
