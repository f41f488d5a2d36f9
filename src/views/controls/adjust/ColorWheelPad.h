#pragma once
// The round pad of a colour wheel: the wheel picture, a faint crosshair,
// a rim and a white puck at (x, y) in the unit disc (y upwards). It keeps
// no value: a drag reports the pointer's point live and on release, a
// double click commits (0, 0). Presses outside the inscribed circle start
// nothing; pointers outside it are projected onto the rim.
//
// The picture is one 160 × 160 premultiplied RGBA bitmap made once per
// process: hue by angle (red at the right, counter-clockwise, the colour
// wheels kernel's convention), brightness and saturation growing towards
// the rim, a 0.02-wide fade outside the circle. Main thread.
#include <functional>
#include <optional>

#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tremvalo {

class ColorWheelPad : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSize = 96;
  static constexpr double kDragThreshold = 2;

  explicit ColorWheelPad(QWidget* parent = nullptr);

  void setPoint(double x, double y);
  QPointF point() const { return {x_, y_}; }
  std::function<void(double x, double y)> onChanged;
  std::function<void(double x, double y)> onCommit;

  static const QImage& wheelImage();
  // A pointer in the square's own coordinates (origin top-left, y down)
  // to a point in the unit disc.
  static QPointF pointAt(QPointF local, double side);
  // The square the wheel is drawn in, centred in the widget.
  QRectF square() const;

  QSize sizeHint() const override { return {kSize, kSize}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QPointF pointFor(QPointF widgetPosition) const;
  bool insideCircle(QPointF widgetPosition) const;

  double x_ = 0;
  double y_ = 0;
  std::optional<QPointF> pressedAt_;
  bool dragging_ = false;
};

}  // namespace tremvalo
