/*
 * Places equal cells row by row and tells Qt's layouts how high the grid is at a given width.
 * columnsFor() serves both heightForWidth() and place(), so the announced height fits the rows
 * laid out.
 */
#include "views/media/reels/AdaptiveGrid.h"

#include <algorithm>

namespace tremvalo {

AdaptiveGrid::AdaptiveGrid(int minColumn, int spacing, int cellHeight, QWidget* parent)
    : QWidget(parent), minColumn_(minColumn), spacing_(spacing), cellHeight_(cellHeight) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AdaptiveGrid::addCell(QWidget* cell) {
  cell->setParent(this);
  cells_.push_back(cell);
  place();
  updateGeometry();
}

// n columns take n * minColumn_ + (n - 1) * spacing_. With 104 and 6, a width of 214 gives 220 /
// 110 = 2 and 213 gives 1.
int AdaptiveGrid::columnsFor(int width) const { return std::max(1, (width + spacing_) / (minColumn_ + spacing_)); }

int AdaptiveGrid::heightForWidth(int width) const {
  if (cells_.empty()) return 0;
  const int columns = columnsFor(width);
  const int rows = (int(cells_.size()) + columns - 1) / columns;
  return rows * cellHeight_ + (rows - 1) * spacing_;
}

QSize AdaptiveGrid::sizeHint() const { return {minColumn_ * 2 + spacing_, heightForWidth(minColumn_ * 2 + spacing_)}; }
QSize AdaptiveGrid::minimumSizeHint() const { return {minColumn_, heightForWidth(minColumn_)}; }

void AdaptiveGrid::resizeEvent(QResizeEvent*) { place(); }

void AdaptiveGrid::place() {
  const int columns = columnsFor(width());
  // Narrower than one column, the cell keeps minColumn_ and runs past the edge.
  const int cellWidth = std::max(minColumn_, (width() - (columns - 1) * spacing_) / columns);
  for (size_t i = 0; i < cells_.size(); ++i) {
    const int row = int(i) / columns, column = int(i) % columns;
    cells_[i]->setGeometry(column * (cellWidth + spacing_), row * (cellHeight_ + spacing_), cellWidth, cellHeight_);
  }
}

}  // namespace tremvalo
