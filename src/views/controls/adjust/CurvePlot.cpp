#include "views/controls/adjust/CurvePlot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "views/controls/InspectorKit.h"
#include "views/controls/adjust/CurveEditing.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

CurvePlot::CurvePlot(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumWidth(60);
}

void CurvePlot::layOutEditor(QWidget* editor, QWidget* picker, Qt::Alignment pickerAlignment, CurvePlot* plot) {
  auto* column = new QVBoxLayout(editor);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(picker, 0, pickerAlignment);
  column->addWidget(plot);
  column->addWidget(inspectorLabel(QStringLiteral("Drag to add or shape a point \u00B7 double-click to remove"), 9,
                                   QFont::Normal, AppTheme::Text::muted()));
}

std::vector<CurvePoint> CurvePlot::shownPoints() const {
  return liveDrag_ ? liveDrag_->first : hooks_.displayed();
}

void CurvePlot::cancelDrag() {
  liveDrag_.reset();
  pressedAt_.reset();
  update();
}

void CurvePlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF size = plotSize();
  const std::vector<CurvePoint> pts = shownPoints();
  hooks_.paintPlot(p, size, pts);
  p.setPen(Qt::NoPen);
  p.setBrush(hooks_.handleColor());
  for (const CurvePoint& pt : pts) p.drawEllipse(QPointF(pt.x * size.width(), (1 - pt.y) * size.height()), 4.5, 4.5);
}

void CurvePlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position();
  moved_ = false;
}

void CurvePlot::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedAt_) return;
  const QPointF d = event->position() - *pressedAt_;
  if (!moved_ && std::hypot(d.x(), d.y()) < curveedit::kDragThreshold) return;
  moved_ = true;
  // The first movement grabs the point under the press, or adds one there.
  if (!liveDrag_) liveDrag_ = curveedit::grab(hooks_.displayed(), *pressedAt_, plotSize());
  curveedit::moveTo(liveDrag_->first, liveDrag_->second, event->position(), plotSize());
  update();
  hooks_.onChange(hooks_.reported(liveDrag_->first));
}

void CurvePlot::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_.reset();
  if (liveDrag_) {
    auto [pts, i] = std::move(*liveDrag_);
    liveDrag_.reset();
    curveedit::moveTo(pts, i, event->position(), plotSize());
    update();
    hooks_.onCommit(hooks_.reported(std::move(pts)));
  }
}

void CurvePlot::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_.reset();
  liveDrag_.reset();
  if (auto rest = curveedit::removeNearest(hooks_.displayed(), event->position(), plotSize()))
    hooks_.onCommit(hooks_.reported(std::move(*rest)));
}

}  // namespace tremvalo
