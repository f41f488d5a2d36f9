/*
 * Paints a track with a thumb and turns mouse events into onChanged and onCommit. pressed_ and
 * dragging_ tell a click from a drag, and clickTimer_ holds a click back until a double click can
 * no longer follow. The pointer's value is only reported, so the thumb moves when setValue() is
 * called in answer.
 */
#include "views/controls/adjust/AdjustSlider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

AdjustSlider::AdjustSlider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  clickTimer_.setSingleShot(true);
  // A lone click jumps to where it was, unless it became a double click.
  connect(&clickTimer_, &QTimer::timeout, this, [this] {
    if (onCommit) onCommit(clickValue_);
  });
}

// Stored without limiting it to the range; fraction() limits only what is drawn.
void AdjustSlider::setValue(double value) {
  if (value_ == value) return;
  value_ = value;
  update();
}

void AdjustSlider::setRange(double lower, double upper) {
  lower_ = lower;
  upper_ = upper;
  update();
}

void AdjustSlider::setGradient(std::optional<std::vector<QColor>> gradient) {
  gradient_ = std::move(gradient);
  update();
}

double AdjustSlider::fraction() const {
  const double span = upper_ - lower_;
  // Written as a negated test so that a NaN span also ends here, along with an empty or reversed
  // range. With a range of 0 to 200, a value of 50 gives 0.25 and 300 gives 1.
  if (!(span > 0)) return 0;
  return std::clamp((value_ - lower_) / span, 0.0, 1.0);
}

// The inverse of fraction(): x = 30 on a width of 120 is t = 0.25, which in a range of -1 to 1
// gives -0.5.
double AdjustSlider::valueAt(double x, double width, double lower, double upper) {
  if (!(upper - lower > 0)) return lower;
  double t = width > 0 ? x / width : 0;
  // Catches NaN as well as a pointer left of the track.
  if (!(t >= 0)) t = 0;
  t = std::min(t, 1.0);
  return lower + t * (upper - lower);
}

void AdjustSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = width(), h = height();
  const QRectF track(0, (h - 4) / 2, w, 4);
  if (gradient_ && !gradient_->empty()) {
    QLinearGradient fill(track.topLeft(), track.topRight());
    const auto& stops = *gradient_;
    // Colours are spread evenly: three of them sit at 0, 0.5 and 1. A single one is placed at 0,
    // since dividing by size - 1 would be 0 / 0.
    for (size_t i = 0; i < stops.size(); ++i)
      fill.setColorAt(stops.size() == 1 ? 0 : double(i) / double(stops.size() - 1), stops[i]);
    p.fillPath(paint::capsule(track), fill);
  } else {
    p.fillPath(paint::capsule(track), AppTheme::Background::prominent());
    const qreal filled = std::max(w * fraction(), 0.0);
    if (filled > 0) p.fillPath(paint::capsule(QRectF(0, track.top(), filled, 4)), AppTheme::Text::tertiary());
  }
  // The thumb is centred on the value, so half of it overhangs at the ends.
  const QPointF centre(w * fraction(), h / 2);
  const AppTheme::ShadowStyle& shadow = AppTheme::Shadow::sm();
  p.setPen(Qt::NoPen);
  p.setBrush(shadow.color);
  p.drawEllipse(centre + QPointF(shadow.x, shadow.y), 5 + shadow.radius / 2, 5 + shadow.radius / 2);
  p.setBrush(AppTheme::Accent::primary());
  p.drawEllipse(centre, 5, 5);
  p.setPen(QPen(AppTheme::Border::primary(), 1));
  p.setBrush(Qt::NoBrush);
  // A pen 1 wide on radius 4.5 covers 4 to 5, so the ring stays within the thumb.
  p.drawEllipse(centre, 4.5, 4.5);
}

void AdjustSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragging_ = false;
  // Worked out at the press, because the timer commits it after the pointer may have moved on.
  clickValue_ = pointerValue(event->position().x());
}

void AdjustSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  // There is no threshold: the first move event after a press makes it a drag.
  dragging_ = true;
  // A click made just before may still be waiting; without this it would commit its value in the
  // middle of the drag.
  clickTimer_.stop();
  if (onChanged) onChanged(pointerValue(event->position().x()));
}

void AdjustSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    if (onCommit) onCommit(pointerValue(event->position().x()));
    return;
  }
  clickTimer_.start(QApplication::doubleClickInterval());
}

void AdjustSlider::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The first click's release has started the timer. Left running, it would commit the clicked
  // value after the default.
  clickTimer_.stop();
  // The second press starts no drag: its moves and release report nothing.
  pressed_ = false;
  dragging_ = false;
  if (onCommit) onCommit(defaultValue_);
}

}  // namespace tremvalo
