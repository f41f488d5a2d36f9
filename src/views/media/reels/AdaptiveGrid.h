#pragma once
// A grid of equal cells: as many columns of at least `minColumn` pixels as
// the width holds, `spacing` between columns and rows, cells left-aligned
// in row order. The galleries of the reels and templates tabs use it.
#include <vector>

#include <QWidget>

namespace tremvalo {

class AdaptiveGrid : public QWidget {
 public:
  AdaptiveGrid(int minColumn, int spacing, int cellHeight, QWidget* parent = nullptr);
  void addCell(QWidget* cell);
  const std::vector<QWidget*>& cells() const { return cells_; }
  int columnsFor(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void place();
  int minColumn_;
  int spacing_;
  int cellHeight_;
  std::vector<QWidget*> cells_;
};

}  // namespace tremvalo
