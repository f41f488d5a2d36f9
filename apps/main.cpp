#include <unistd.h>

#include <cstdio>

#include "utilities/Log.h"

int main(int argc, char** argv) {
  using namespace tremvalo;
  Log::app().notice("launch pid=" + std::to_string(::getpid()));
  // The application shell (windows, menus, Home) is not part of this build yet.
  std::fprintf(stderr, "Tremvalo Studio: the application window is not available in this build yet.\n");
  return 2;
}
