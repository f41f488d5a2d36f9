#pragma once
// The projects' windows as the application state shows and hides them:
// widgets, shown, raised and made active together. Installed by the shell.
// Main thread.
#include "services/app/AppState.h"

namespace tremvalo {

class WidgetWindowPresenter final : public WindowPresenter {
 public:
  void show(QObject* window) override;
  void hide(QObject* window) override;
};

}  // namespace tremvalo
