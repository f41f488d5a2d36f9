/*
 * Routes requests for the settings, help and feedback windows to the shared controller of each,
 * through a class that holds no state.
 */
#include "views/help/StudioWindows.h"

#include <QApplication>

#include "services/app/AppServices.h"
#include "views/help/FeedbackWindow.h"
#include "views/help/HelpWindow.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/SkillsPane.h"

namespace tremvalo {

namespace {

class StudioWindows : public AppWindows {
 public:
  void showSettings(std::optional<SettingsTab> tab) override { SettingsWindowController::shared().show(tab); }
  void showHelp(HelpTab tab) override { HelpWindowController::shared().show(tab); }
  void showFeedback(const QString& prefill) override { FeedbackWindowController::shared().show(prefill); }
};

}  // namespace

void installStudioWindows() {
  AppWindows::setShared(std::make_unique<StudioWindows>());
  // Only a factory is passed, so no pane is built here; each call of it makes a new one.
  SettingsWindowController::registerPane(SettingsTab::skills, [] { return new SkillsPane(); });
}

}  // namespace tremvalo
