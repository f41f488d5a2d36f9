#pragma once
// One cell of the caption galleries: a thumbnail on a black rounded
// rectangle (its border gold while selected) above a one-line name. It
// plays its loop while hovered or selected and otherwise shows the loop's
// last frame as a still, kept until an input changes. The whole rectangle
// takes clicks. Main thread.
#include <functional>
#include <vector>

#include <QString>

#include "views/controls/captions/CaptionPreviewRender.h"

class QGridLayout;

namespace tremvalo {

class CaptionGalleryCell : public CaptionFrameView {
  Q_OBJECT
 public:
  static constexpr int kNameGap = 2;
  static constexpr int kNameHeight = 12;

  CaptionGalleryCell(QString name, QSize thumbnail, QWidget* parent = nullptr);

  const QString& name() const { return name_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHovering() const { return hovering_; }
  void setHovering(bool hovering);
  std::function<void()> onClick;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The thumbnail's rectangle in the cell.
  QRectF thumbnailRect() const;

 protected:
  bool wantsAnimation() const override;
  int64_t stillFrame() const override { return CaptionPreviewRender::loopLength(preset()) - 1; }
  QSizeF pictureSize() const override { return QSizeF(thumbnail_); }
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString name_;
  QSize thumbnail_;
  bool selected_ = false;
  bool hovering_ = false;
};

// Puts the cells into `grid`, `columns` to a row, in order.
void layOutCells(QGridLayout* grid, const std::vector<CaptionGalleryCell*>& cells, int columns);
// How many columns of at least `minimum` wide, `spacing` apart, fit `width`.
int adaptiveColumns(int width, int minimum, int spacing);

}  // namespace tremvalo
