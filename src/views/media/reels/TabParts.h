#pragma once
// Small pieces the reels and templates tabs build their columns from: a
// label in the theme's system font and colour, and the 0.5-point rule
// between sections.
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "views/ui/AppTheme.h"

namespace tremvalo::tabparts {

inline QLabel* text(const QString& t, int size, QFont::Weight weight, const QColor& color, bool wrap = true) {
  auto* l = new QLabel(t);
  l->setFont(AppTheme::systemFont(size, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color);
  l->setPalette(pal);
  l->setWordWrap(wrap);
  return l;
}

inline QWidget* divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, AppTheme::Border::subtle());
  line->setPalette(pal);
  return line;
}

}  // namespace tremvalo::tabparts
