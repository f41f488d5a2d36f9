// The program: the shell's start-up with the Home window and the editor
// window, which live in libraries above the shell.
#include "app/Startup.h"
#include "editor/window/ProjectWindowBuilder.h"
#include "home/HomeWindowController.h"

int main(int argc, char** argv) {
  using namespace tremvalo;
  return runApplication(argc, argv,
                        {[]() -> HomePresenter& { return HomeWindowController::shared(); }, &buildProjectWindow});
}
