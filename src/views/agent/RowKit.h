#pragma once
// The conversation rows' small kit: plain labels, fonts and colours, the
// header that takes a click and the rounded fill. Main thread.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include "views/ui/AppTheme.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo::agent::panel {

// A plain-text label in a font and colour (one line unless wrapped).
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color);
QColor withAlpha(QColor color, double alpha);

namespace rowkit {

inline QFont monospace(int px, QFont::Weight weight = QFont::Normal) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

inline QFont bodyFont() { return AppTheme::systemFont(13); }

inline void setTextColor(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

inline QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
  QLabel* l = textLabel(text, font, color);
  l->setWordWrap(true);
  return l;
}

inline QColor red() { return QColor(255, 69, 58); }

// A header whose children are drawn by layout and whose whole rectangle
// takes the click.
class PlainHeader : public QAbstractButton {
 public:
  explicit PlainHeader(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

// A widget that paints a rounded fill behind its children.
class RoundedFill : public QWidget {
 public:
  RoundedFill(QColor fill, double radius, QWidget* parent = nullptr) : QWidget(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(paint::roundedRect(QRectF(rect()), radius_), fill_);
  }

 private:
  QColor fill_;
  double radius_;
};

}  // namespace rowkit

}  // namespace tremvalo::agent::panel
