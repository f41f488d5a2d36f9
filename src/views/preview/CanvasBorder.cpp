#include "views/preview/CanvasBorder.h"

#include <QPainter>
#include <QPen>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {

CanvasBorder::CanvasBorder(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(&editor) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CanvasBorder::paintEvent(QPaintEvent*) {
  if (!editor_ || editor_->canvasZoom() >= 1) return;
  QPainter p(this);
  p.setPen(QPen(QColor(255, 255, 255, 64), 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tremvalo
