#include "editor/window/PlaceholderPanel.h"

#include <QPainter>

#include "ui/AppTheme.h"
#include "ui/PaintHelpers.h"

namespace tremvalo {

PlaceholderPanel::PlaceholderPanel(QString name, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
  // The name is also the object name, by which EditorWindow::panel finds the widget.
  setObjectName(name_);
  setMinimumSize(120, 80);
}

void PlaceholderPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 2-pixel inset keeps the antialiased border clear of the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  p.fillPath(paint::roundedRect(box, 8), AppTheme::Background::raised());
  p.setPen(QPen(AppTheme::Border::subtle(), 0.5));
  p.drawPath(paint::roundedRect(box, 8));
  p.setPen(AppTheme::Text::tertiary());
  p.setFont(AppTheme::systemFont(13, AppTheme::FontWeight::medium));
  p.drawText(box, Qt::AlignCenter, name_);
}

}  // namespace tremvalo
