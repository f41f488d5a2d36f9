/*
 * Wires a new editor window to its project, passes both to AppState, and adds telemetry last, only
 * if it has started.
 */
#include "app/editor/ProjectWindowBuilder.h"

#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "app/editor/ProjectSettingsMismatchView.h"
#include "core/telemetry/Telemetry.h"
#include "services/app/AppState.h"
#include "session/document/VideoProject.h"

namespace tremvalo {

void buildProjectWindow(VideoProject& project) {
  EditorViewModel& session = project.editorViewModel();
  auto* window = new EditorWindow(project);
  // The window goes when the project does, but deleteLater waits for the event loop, so the window
  // briefly outlives the project it refers to.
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
