#pragma once
// The media panel's views stand on the theme's surface colour.
#include <QPalette>
#include <QWidget>

#include "ui/AppTheme.h"

namespace tremvalo {

inline void fillWithSurface(QWidget& view) {
  view.setAutoFillBackground(true);
  QPalette ground = view.palette();
  ground.setColor(QPalette::Window, AppTheme::Background::surface());
  view.setPalette(ground);
}

}  // namespace tremvalo
