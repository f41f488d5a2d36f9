// The program: the shell's start-up with the Home window, the editor
// window and the local MCP server, which live in libraries above the shell.
#include "app/editor/ProjectWindowBuilder.h"
#include "app/shell/Startup.h"
#include "services/mcp/MCPService.h"
#include "views/agent/DestinationQuestions.h"
#include "views/help/StudioWindows.h"
#include "views/home/HomeWindowController.h"
#include "views/onboarding/FirstRunOnboarding.h"
#include "views/settings/AgentPane.h"
#include "views/tour/EditorTour.h"

int main(int argc, char** argv) {
  using namespace tremvalo;
  mcp::MCPService::install();
  installStudioWindows();
  AgentPane::install();
  // Agent and MCP exports outside the usual folders ask in the agent panel.
  agent::panel::DestinationQuestions::install();
  // Before Home shows and reads its changelog: a first launch stays a first launch.
  FirstRunOnboarding::install();
  return runApplication(argc, argv,
                        {[]() -> HomePresenter& { return HomeWindowController::shared(); }, &buildProjectWindow,
                         &makeSessionTour, &startSessionTour});
}
