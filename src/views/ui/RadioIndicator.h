#pragma once
// The round mark of a single-choice list: a muted ring, or an accent ring
// around an accent dot when selected.
#include <QWidget>

namespace tremvalo {

class RadioIndicator : public QWidget {
  Q_OBJECT
 public:
  RadioIndicator(bool selected, qreal size, qreal innerPadding, QWidget* parent = nullptr);

  bool selected() const { return selected_; }
  void setSelected(bool selected);
  qreal indicatorSize() const { return size_; }
  qreal innerPadding() const { return innerPadding_; }

  // The filled centre, empty when unselected or padded away entirely.
  QRectF dotRect() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRectF frame() const;

  bool selected_;
  qreal size_;
  qreal innerPadding_;
};

}  // namespace tremvalo
