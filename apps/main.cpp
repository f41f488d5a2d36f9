// The program: the shell's start-up with the Home window, the editor
// window and the local MCP server, which live in libraries above the shell.
#include "agent/mcp/MCPService.h"
#include "app/Startup.h"
#include "editor/window/ProjectWindowBuilder.h"
#include "home/HomeWindowController.h"

int main(int argc, char** argv) {
  using namespace tremvalo;
  mcp::MCPService::install();
  return runApplication(argc, argv,
                        {[]() -> HomePresenter& { return HomeWindowController::shared(); }, &buildProjectWindow});
}
