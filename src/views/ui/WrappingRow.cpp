/*
 * Keeps its widgets in one box layout and flips that layout's direction to fit the width. Both a
 * resize and a layout request from a child lead to arrange().
 */
#include "views/ui/WrappingRow.h"

#include <algorithm>

#include <QEvent>
#include <QResizeEvent>

namespace tremvalo {

WrappingRow::WrappingRow(int spacing, QWidget* parent) : QWidget(parent), box_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setSpacing(spacing);
  // Narrower than the texts is fine: the row then stacks.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void WrappingRow::add(QWidget* widget, int stretch) { box_->addWidget(widget, stretch); }

// Widths of 100, 80 and 60 with a spacing of 8 give 240 + 16 = 256, so the row stacks at 255. A
// hidden widget adds neither width nor gap.
int WrappingRow::sideBySideWidth() const {
  int total = 0, shown = 0;
  for (int i = 0; i < box_->count(); ++i) {
    QWidget* w = box_->itemAt(i)->widget();
    if (!w || w->isHidden()) continue;
    total += w->sizeHint().width();
    ++shown;
  }
  return total + std::max(0, shown - 1) * box_->spacing();
}

void WrappingRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

bool WrappingRow::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) arrange();
  return QWidget::event(event);
}

void WrappingRow::arrange() {
  const auto direction = width() < sideBySideWidth() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  // Changing nothing when the direction already fits keeps layout requests from triggering one
  // another.
  if (direction == box_->direction()) return;
  box_->setDirection(direction);
  // The parent gives the stacked row its height on the next pass.
  updateGeometry();
}

}  // namespace tremvalo
