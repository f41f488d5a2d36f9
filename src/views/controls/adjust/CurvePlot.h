#pragma once
// The 180-point-high plot the two curve editors share: it owns the
// pointer gestures (a drag from 3 points of movement, a double-click
// removal) and the live drag's working list, and draws the handles; the
// editor draws everything behind them and decides what a list reports as
// (CurveEditing). Main thread.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QColor>
#include <QWidget>

#include "core/models/GradeCurve.h"

class QPainter;

namespace tremvalo {

class CurvePlot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 180;

  struct Hooks {
    // The sorted list the plot shows and edits when no drag runs.
    std::function<std::vector<CurvePoint>()> displayed;
    // The identity or neutral rule: what a list is reported as.
    std::function<std::vector<CurvePoint>(std::vector<CurvePoint>)> reported;
    std::function<void(std::vector<CurvePoint>)> onChange;
    std::function<void(std::vector<CurvePoint>)> onCommit;
    // Draws histogram, grid, guides and the curve of the given list.
    std::function<void(QPainter&, QSizeF, const std::vector<CurvePoint>&)> paintPlot;
    std::function<QColor()> handleColor;
  };

  explicit CurvePlot(Hooks hooks, QWidget* parent = nullptr);

  // An editor's column: its channel picker (aligned as given), the plot
  // and the hint under it.
  static void layOutEditor(QWidget* editor, QWidget* picker, Qt::Alignment pickerAlignment, CurvePlot* plot);

  // What is drawn: the live drag's list while one runs, else displayed().
  std::vector<CurvePoint> shownPoints() const;
  bool isDragging() const { return liveDrag_.has_value(); }
  // Ends a drag without reporting (the channel changed under it).
  void cancelDrag();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QSizeF plotSize() const { return QSizeF(width(), kHeight); }

  Hooks hooks_;
  std::optional<QPointF> pressedAt_;
  bool moved_ = false;
  std::optional<std::pair<std::vector<CurvePoint>, size_t>> liveDrag_;
};

}  // namespace tremvalo
