#include "views/preview/GeneratingPanel.h"

#include <utility>

#include <QPainter>

namespace tremvalo {

GeneratingPanel::GeneratingPanel(QWidget* parent) : DimmedPanel(parent) {}

void GeneratingPanel::setBackdrop(QImage image) {
  backdrop_ = std::move(image);
  update();
}

void GeneratingPanel::paintEvent(QPaintEvent* e) {
  if (!backdrop_.isNull()) {
    QPainter p(this);
    p.setClipRect(rect());
    const QSize filled = backdrop_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect(QPoint((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled), backdrop_);
  }
  DimmedPanel::paintEvent(e);
}

}  // namespace tremvalo
