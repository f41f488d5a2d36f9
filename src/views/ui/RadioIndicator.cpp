#include "views/ui/RadioIndicator.h"

#include <QPainter>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

RadioIndicator::RadioIndicator(bool selected, qreal size, qreal innerPadding, QWidget* parent)
    : QWidget(parent), selected_(selected), size_(size), innerPadding_(innerPadding) {
  setFixedSize(sizeHint());
}

void RadioIndicator::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

QSize RadioIndicator::sizeHint() const { return paint::ceilSize({size_, size_}); }

QRectF RadioIndicator::frame() const {
  const QRectF bounds(rect());
  return QRectF(bounds.center().x() - size_ / 2, bounds.center().y() - size_ / 2, size_, size_);
}

QRectF RadioIndicator::dotRect() const {
  if (!selected_ || 2 * innerPadding_ >= size_) return {};
  return frame().adjusted(innerPadding_, innerPadding_, -innerPadding_, -innerPadding_);
}

void RadioIndicator::paintEvent(QPaintEvent*) {
  using AppTheme::Metrics::radioRingWidth;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal inset = radioRingWidth / 2;  // the ring lies inside the circle's edge
  p.setPen(QPen(selected_ ? AppTheme::Accent::primary() : AppTheme::Text::muted(), radioRingWidth));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(frame().adjusted(inset, inset, -inset, -inset));
  const QRectF dot = dotRect();
  if (dot.isEmpty()) return;
  p.setPen(Qt::NoPen);
  p.setBrush(AppTheme::Accent::primary());
  p.drawEllipse(dot);
}

}  // namespace tremvalo
