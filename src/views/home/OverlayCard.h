#pragma once
// Pieces the Home window's overlays share: the raised card they sit on and
// their wrapped plain-text labels.
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

namespace tremvalo {

// A raised rounded card with a hairline border.
class OverlayCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A word-wrapped plain-text label in `font` and `color`.
QLabel* overlayLabel(const QString& content, const QFont& font, const QColor& color);

// The overlays' light title font, tightened by half a point.
QFont overlayLightFont(int size);

}  // namespace tremvalo
