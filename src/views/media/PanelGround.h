#pragma once
// The media panel's views stand on the theme's surface colour; their
// content scrolls vertically, and a long job lays a veil over the whole tab.
#include <QColor>
#include <QFrame>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "views/ui/AppTheme.h"

namespace tremvalo {

inline void fillWithSurface(QWidget& view) {
  view.setAutoFillBackground(true);
  QPalette ground = view.palette();
  ground.setColor(QPalette::Window, AppTheme::Background::surface());
  view.setPalette(ground);
}

// A frameless vertical scroll area over a surface-coloured content widget;
// `column` receives the content's layout.
inline QScrollArea* surfaceScrollArea(QVBoxLayout*& column) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  fillWithSurface(*content);
  column = new QVBoxLayout(content);
  scroll->setWidget(content);
  return scroll;
}

// The surface colour at 80 % over a whole tab, hidden until shown; its
// layout centres what is put on it.
inline QWidget* surfaceVeil(QWidget* tab) {
  auto* veil = new QWidget(tab);
  veil->setAutoFillBackground(true);
  QPalette pal = veil->palette();
  QColor surface = AppTheme::Background::surface();
  surface.setAlphaF(0.8);
  pal.setColor(QPalette::Window, surface);
  veil->setPalette(pal);
  new QVBoxLayout(veil);
  veil->hide();
  return veil;
}

}  // namespace tremvalo
