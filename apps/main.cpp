// The program: the shell's start-up with the Home window, the editor
// window and the local MCP server, which live in libraries above the shell.
#include "agent/mcp/MCPService.h"
#include "shell/Startup.h"
#include "editor/tour/EditorTour.h"
#include "editorwindow/ProjectWindowBuilder.h"
#include "help/StudioWindows.h"
#include "home/HomeWindowController.h"
#include "onboarding/FirstRunOnboarding.h"
#include "settings/AgentPane.h"

int main(int argc, char** argv) {
  using namespace tremvalo;
  mcp::MCPService::install();
  installStudioWindows();
  AgentPane::install();
  // Before Home shows and reads its changelog: a first launch stays a first launch.
  FirstRunOnboarding::install();
  return runApplication(argc, argv,
                        {[]() -> HomePresenter& { return HomeWindowController::shared(); }, &buildProjectWindow,
                         &makeSessionTour, &startSessionTour});
}
