/*
 * Makes plain-text labels, so markup in a text shows as typed, and colours whose alpha is
 * replaced, not multiplied.
 */
#include "views/agent/RowKit.h"

namespace tremvalo::agent::panel {

using rowkit::setTextColor;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  setTextColor(l, color);
  return l;
}

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

}  // namespace tremvalo::agent::panel
