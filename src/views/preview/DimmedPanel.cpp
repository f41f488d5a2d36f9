#include "views/preview/DimmedPanel.h"

#include <QColor>
#include <QPainter>

namespace tremvalo {

DimmedPanel::DimmedPanel(QWidget* parent) : QWidget(parent) {}

void DimmedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

}  // namespace tremvalo
