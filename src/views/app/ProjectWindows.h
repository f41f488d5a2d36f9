#pragma once
// The projects' windows as the application state shows and hides them:
// widgets, shown, raised and made active together. Installed by the shell.
// Main thread.
#include <QWidget>

#include "services/app/AppState.h"

namespace tremvalo {

class WidgetWindowPresenter final : public WindowPresenter {
 public:
  void show(QObject* window) override {
    auto* widget = qobject_cast<QWidget*>(window);
    if (!widget) return;
    widget->show();
    widget->raise();
    widget->activateWindow();
  }
  void hide(QObject* window) override {
    if (auto* widget = qobject_cast<QWidget*>(window)) widget->hide();
  }
};

}  // namespace tremvalo
