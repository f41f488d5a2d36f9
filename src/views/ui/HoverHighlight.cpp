#include "views/ui/HoverHighlight.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

HoverHighlight::HoverHighlight(QWidget* view, qreal cornerRadius, bool isActive,
                               Painting painting)
    : QObject(view),
      view_(view),
      cornerRadius_(cornerRadius),
      isActive_(isActive),
      painting_(painting),
      opacity_(fillOpacity(isActive, false)) {
  fade_.setDuration(int(AppTheme::Motion::hover.count()));
  fade_.setEasingCurve(AppTheme::Motion::easeOut());
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toReal();
    if (view_) view_->update();
  });
  view->installEventFilter(this);
}

qreal HoverHighlight::fillOpacity(bool isActive, bool isHovered) {
  using namespace AppTheme::Metrics;
  if (isActive) return isHovered ? hoverActiveHovered : hoverActive;
  return isHovered ? hoverHovered : 0.0;
}

void HoverHighlight::setCornerRadius(qreal radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  if (view_) view_->update();
}

void HoverHighlight::setActive(bool active) {
  if (active == isActive_) return;
  isActive_ = active;
  fadeToState();
}

void HoverHighlight::setHovered(bool hovered) {
  if (hovered == isHovered_) return;
  isHovered_ = hovered;
  fadeToState();
}

void HoverHighlight::fadeToState() {
  const qreal target = fillOpacity(isActive_, isHovered_);
  fade_.stop();
  // A hidden view has nothing to animate; it shows the settled state.
  if (!view_ || !view_->isVisible()) {
    opacity_ = target;
    return;
  }
  fade_.setStartValue(opacity_);
  fade_.setEndValue(target);
  fade_.start();
}

QPainterPath HoverHighlight::shape(const QRectF& rect) const {
  return paint::roundedRect(rect, cornerRadius_);
}

void HoverHighlight::paint(QPainter& painter, const QRectF& rect) const {
  if (opacity_ <= 0) return;
  QColor wash(Qt::white);
  wash.setAlphaF(float(opacity_));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shape(rect), wash);
  painter.restore();
}

bool HoverHighlight::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  switch (event->type()) {
    case QEvent::Enter:
      setHovered(true);
      break;
    case QEvent::Leave:
      setHovered(false);
      break;
    case QEvent::Hide:
      // Put back on screen, the view starts unhovered and still.
      isHovered_ = false;
      fade_.stop();
      opacity_ = fillOpacity(isActive_, false);
      break;
    case QEvent::Paint:
      if (painting_ == Painting::behindContent) {
        // The widget's own paint event follows and draws over the wash.
        QPainter painter(view_);
        paint(painter, QRectF(view_->rect()));
      }
      break;
    default:
      break;
  }
  return false;
}

HoverHighlight* hoverHighlight(QWidget* view, qreal cornerRadius, bool isActive) {
  return new HoverHighlight(view, cornerRadius, isActive, HoverHighlight::Painting::behindContent);
}

}  // namespace tremvalo
