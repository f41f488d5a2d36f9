/*
 * Paints one named symbol in a button of fixed size. The setters store a value and schedule a
 * repaint; paintEvent() applies the rotation and the disabled dimming.
 */
#include "views/agent/SymbolButton.h"

#include <QAbstractButton>
#include <QPainter>
#include <QWidget>

#include <utility>

#include "views/ui/Symbols.h"

namespace tremvalo::agent::panel {

SymbolButton::SymbolButton(QString symbol, int size, QFont::Weight weight, QColor color, QSize frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(size), weight_(weight), color_(color), frame_(frame) {
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(frame);
}

void SymbolButton::setSymbol(const QString& symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void SymbolButton::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SymbolButton::setRotation(double degrees) {
  rotation_ = degrees;
  update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (rotation_ != 0) {
    // The painter turns about its origin, so the origin moves to the centre, (5, 5) in a 10 by 10
    // frame, and back; otherwise the symbol would swing out of the frame.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(rotation_);
    p.translate(-width() / 2.0, -height() / 2.0);
  }
  QColor c = color_;
  // Scales the colour's own alpha: 0.8 becomes 0.44.
  if (!isEnabled()) c.setAlphaF(c.alphaF() * 0.55f);
  symbols::paint(p, symbol_, QRectF(rect()), c, size_, weight_);
}

}  // namespace tremvalo::agent::panel
