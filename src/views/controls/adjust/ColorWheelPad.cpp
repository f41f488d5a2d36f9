/*
 * Draws a hue disc with a puck and converts pointer positions to points of the unit disc.
 * pressedAt_ holds a value only while a press that began inside the circle is down, and dragging_
 * turns true once the pointer has gone far enough. square() is the common base for painting, hit
 * testing and conversion, so the three agree in a widget of any shape.
 */
#include "views/controls/adjust/ColorWheelPad.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/compositing/kernels/ColorWheels.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

QImage makeWheelImage() {
  constexpr int n = 160;
  QImage image(n, n, QImage::Format_RGBA8888_Premultiplied);
  for (int i = 0; i < n; ++i) {
    uchar* row = image.scanLine(i);
    for (int j = 0; j < n; ++j) {
      uchar* px = row + 4 * j;
      // Maps pixels to the unit disc with v upwards: column 120 of row 80 is (0.5, 0), and row 0
      // is v = 1.
      const double u = (j - 80) / 80.0, v = (80 - i) / 80.0;
      const double rho0 = std::sqrt(u * u + v * v);
      // Fully transparent from here on; the fade below reaches zero at the same radius, so there
      // is no visible step.
      if (rho0 > 1.02) {
        px[0] = px[1] = px[2] = px[3] = 0;
        continue;
      }
      // The same hue table the renderer reads a wheel point with.
      const ColorWheels::RGB hue = ColorWheels::hueRGB(std::atan2(v, u) / (2 * std::numbers::pi));
      // Held at 1, so the fade outside the circle keeps the rim's colour and only its alpha drops.
      const double rho = std::min(rho0, 1.0);
      const double value = 0.5 * std::pow(rho, 1.7) + 0.08;
      const double saturation = std::pow(rho, 1.4);
      // A smooth step from 0 at radius 0.86 to 1 at the rim, blending the dark base into the pure
      // hue. At 0.93 the ratio is 0.5 and k is 0.25 × 2 = 0.5.
      double k = std::clamp((rho - 0.86) / 0.14, 0.0, 1.0);
      k = k * k * (3 - 2 * k);
      // Alpha is 1 up to the rim, then falls in a line: 0.5 at radius 1.01.
      const double a = rho0 <= 1 ? 1.0 : std::max(0.0, 1 - (rho0 - 1) / 0.02);
      for (int c = 0; c < 3; ++c) {
        const double base = value * (1 - saturation + saturation * hue[size_t(c)]);
        const double channel = base + k * (hue[size_t(c)] - base);
        // Scaled by alpha because the image format holds premultiplied colour.
        px[c] = uchar(std::clamp(channel * a * 255, 0.0, 255.0));
      }
      px[3] = uchar(std::min(a * 255, 255.0));
    }
  }
  return image;
}

}  // namespace

ColorWheelPad::ColorWheelPad(QWidget* parent) : QWidget(parent) { setFixedSize(kSize, kSize); }

const QImage& ColorWheelPad::wheelImage() {
  // Built on the first call and shared by all pads after that.
  static const QImage image = makeWheelImage();
  return image;
}

void ColorWheelPad::setPoint(double x, double y) {
  if (x_ == x && y_ == y) return;
  x_ = x;
  y_ = y;
  update();
}

QPointF ColorWheelPad::pointAt(QPointF local, double side) {
  const double r = side / 2;
  if (!(r > 0)) return {0, 0};
  // With a side of 96, the pointer (72, 48) gives (0.5, 0). The subtraction is turned round for y
  // because widget coordinates grow downwards.
  const double dx = (local.x() - r) / r, dy = (r - local.y()) / r;
  const double d = std::sqrt(dx * dx + dy * dy);
  // Dividing by the length keeps the direction: (144, 48) is (2, 0) before this and (1, 0) after.
  if (d > 1) return {dx / d, dy / d};
  return {dx, dy};
}

QRectF ColorWheelPad::square() const {
  const double s = std::min(width(), height());
  return {(width() - s) / 2, (height() - s) / 2, s, s};
}

QPointF ColorWheelPad::pointFor(QPointF widgetPosition) const {
  const QRectF sq = square();
  return pointAt(widgetPosition - sq.topLeft(), sq.width());
}

bool ColorWheelPad::insideCircle(QPointF widgetPosition) const {
  const QRectF sq = square();
  const QPointF d = widgetPosition - sq.center();
  return std::hypot(d.x(), d.y()) <= sq.width() / 2;
}

void ColorWheelPad::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF sq = square();
  const double r = sq.width() / 2;
  QPainterPath circle;
  circle.addEllipse(sq);
  p.save();
  // The clip cuts the picture and the crosshair to the circle. It is dropped again before the rim
  // and puck, as a puck on the rim reaches past the circle.
  p.setClipPath(circle);
  p.drawImage(sq, wheelImage());
  p.setPen(QPen(AppTheme::Wheels::crosshairColor(), 0.5));
  p.drawLine(QPointF(sq.left(), sq.top() + r), QPointF(sq.right(), sq.top() + r));
  p.drawLine(QPointF(sq.left() + r, sq.top()), QPointF(sq.left() + r, sq.bottom()));
  p.restore();
  p.setPen(QPen(AppTheme::Border::subtle(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(sq.adjusted(0.5, 0.5, -0.5, -0.5));
  // The stored point is drawn as it is, even outside the disc.
  const QPointF puck(sq.left() + r + r * x_, sq.top() + r - r * y_);
  const AppTheme::ShadowStyle& shadow = AppTheme::Shadow::sm();
  p.setPen(Qt::NoPen);
  p.setBrush(shadow.color);
  p.drawEllipse(puck + QPointF(shadow.x, shadow.y), 5 + shadow.radius / 2, 5 + shadow.radius / 2);
  p.setBrush(Qt::white);
  p.drawEllipse(puck, 5, 5);
  p.setPen(QPen(AppTheme::Background::base(), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(puck, 4.5, 4.5);
}

void ColorWheelPad::mousePressEvent(QMouseEvent* event) {
  // A refused press leaves pressedAt_ empty, which makes the move and release handlers ignore the
  // rest of it.
  if (event->button() != Qt::LeftButton || !insideCircle(event->position())) return;
  pressedAt_ = event->position();
  dragging_ = false;
}

void ColorWheelPad::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_) return;
  const QPointF moved = event->position() - *pressedAt_;
  // The distance counts only until the drag starts; afterwards moves near the starting point are
  // reported too. A shift of (1, 1) is about 1.41 and still below the threshold.
  if (!dragging_ && std::hypot(moved.x(), moved.y()) < kDragThreshold) return;
  dragging_ = true;
  const QPointF pt = pointFor(event->position());
  if (onChanged) onChanged(pt.x(), pt.y());
}

void ColorWheelPad::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressedAt_) return;
  pressedAt_.reset();
  // A click without a drag ends here and commits nothing.
  if (!dragging_) return;
  dragging_ = false;
  const QPointF pt = pointFor(event->position());
  if (onCommit) onCommit(pt.x(), pt.y());
}

void ColorWheelPad::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !insideCircle(event->position())) return;
  // Forgets the press, so the release that follows the double click cannot commit a point over (0,
  // 0).
  pressedAt_.reset();
  dragging_ = false;
  if (onCommit) onCommit(0, 0);
}

}  // namespace tremvalo
