#include "views/home/OverlayCard.h"

#include <QLabel>
#include <QPainter>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

void OverlayCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  p.fillPath(paint::roundedRect(box, 12), AppTheme::Background::raised());
  p.setPen(QPen(AppTheme::Border::primary(), 0.5));
  p.drawPath(paint::roundedRect(box, 12));
}

QLabel* overlayLabel(const QString& content, const QFont& font, const QColor& color) {
  auto* label = new QLabel(content);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QFont overlayLightFont(int size) {
  QFont font = AppTheme::systemFont(size, AppTheme::FontWeight::light);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
  return font;
}

}  // namespace tremvalo
