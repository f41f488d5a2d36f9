#pragma once
// A one-pixel divider in the subtle border colour.
#include <QPalette>
#include <QWidget>

#include "views/ui/AppTheme.h"

namespace tremvalo {

inline QWidget* hairline() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, AppTheme::Border::subtle());
  line->setPalette(palette);
  return line;
}

}  // namespace tremvalo
