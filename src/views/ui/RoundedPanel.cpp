#include "views/ui/RoundedPanel.h"

#include <QPainter>

namespace tremvalo {

RoundedPanel::RoundedPanel(QColor fill, QColor outline, qreal radius, qreal outlineWidth, QWidget* parent)
    : QWidget(parent), fill_(fill), outline_(outline), radius_(radius), outlineWidth_(outlineWidth) {}

void RoundedPanel::setFill(const QColor& fill) {
  fill_ = fill;
  update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal inset = outlineWidth_ / 2;
  p.setPen(outlineWidth_ > 0 ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
  p.setBrush(fill_);
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
}

}  // namespace tremvalo
