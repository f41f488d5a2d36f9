#pragma once
// A plain rounded rectangle behind child widgets: a fill and an outline
// inside its edge. The ground of cards, code boxes and swatches.
#include <QColor>
#include <QWidget>

namespace tremvalo {

class RoundedPanel : public QWidget {
 public:
  RoundedPanel(QColor fill, QColor outline, qreal radius, qreal outlineWidth = 1, QWidget* parent = nullptr);
  void setFill(const QColor& fill);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_;
  QColor outline_;
  qreal radius_;
  qreal outlineWidth_;
};

}  // namespace tremvalo
