#pragma once
// The Adjust tab's thin slider: a capsule track (a colour gradient, or a
// plain track filled up to the value) and a small accent thumb. It keeps
// no value: it draws the value it is given, reports the pointer's value
// live and on release, and commits the default on a double click.
//
//   press, move ... ──> onChanged(value at pointer) each move
//   release after a move ──> onCommit(value at release)
//   click without a move ──> onCommit(value there), once no second click came
//   double click ──> onCommit(default); onChanged is not called
//
// The value follows the pointer absolutely: t = x / w kept in 0…1, value =
// lower + t × (upper − lower); lower when upper ≤ lower. Main thread.
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace tremvalo {

class AdjustSlider : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 10;

  explicit AdjustSlider(QWidget* parent = nullptr);

  void setValue(double value);
  void setRange(double lower, double upper);
  void setGradient(std::optional<std::vector<QColor>> gradient);
  void setDefaultValue(double value) { defaultValue_ = value; }
  double value() const { return value_; }
  double lower() const { return lower_; }
  double upper() const { return upper_; }

  std::function<void(double)> onChanged;
  std::function<void(double)> onCommit;

  // Where the thumb sits, 0…1.
  double fraction() const;
  static double valueAt(double x, double width, double lower, double upper);

  QSize sizeHint() const override { return {120, kHeight}; }
  QSize minimumSizeHint() const override { return {20, kHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  double pointerValue(double x) const { return valueAt(x, width(), lower_, upper_); }

  double value_ = 0;
  double lower_ = 0;
  double upper_ = 1;
  double defaultValue_ = 0;
  std::optional<std::vector<QColor>> gradient_;
  bool pressed_ = false;
  bool dragging_ = false;
  double clickValue_ = 0;
  QTimer clickTimer_;
};

}  // namespace tremvalo
