/*
 * Makes the window for a project, hands it to the application state and, when telemetry runs,
 * records the opening.
 */
#include "editorwindow/ProjectWindowBuilder.h"

#include "app/AppState.h"
#include "editorwindow/EditorWindow.h"
#include "editorwindow/EditorWindowController.h"
#include "editorwindow/ProjectSettingsMismatchView.h"
#include "document/VideoProject.h"
#include "telemetry/Telemetry.h"

namespace tremvalo {

void buildProjectWindow(VideoProject& project) {
  EditorViewModel& session = project.editorViewModel();
  auto* window = new EditorWindow(project);
  // Closing does not delete the window, so it is tied to the project's end; deleteLater puts the
  // deletion off until control is back in the event loop.
  QObject::connect(&project, &QObject::destroyed, window, &QObject::deleteLater);
  new SettingsMismatchSheets(session, *window);
  window->controller()->installKeyMonitor();
  AppState::shared().projectWindowBuilt(project, window);
  if (Telemetry::didStart()) {
    Telemetry::setExtra(session.telemetrySnapshot(), "project");
    Telemetry::addBreadcrumb(TelemetryLevel::info, "project", "Project opened", session.telemetrySnapshot());
  }
}

}  // namespace tremvalo
