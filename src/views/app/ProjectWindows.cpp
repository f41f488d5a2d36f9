#include "views/app/ProjectWindows.h"

#include <QWidget>

namespace tremvalo {

void WidgetWindowPresenter::show(QObject* window) {
  auto* widget = qobject_cast<QWidget*>(window);
  if (!widget) return;
  widget->show();
  widget->raise();
  widget->activateWindow();
}

void WidgetWindowPresenter::hide(QObject* window) {
  if (auto* widget = qobject_cast<QWidget*>(window)) widget->hide();
}

}  // namespace tremvalo
