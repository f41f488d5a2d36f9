// Installs the crash log like the program does, then dies the way its
// argument says: segv, abort, fpe, bus, ill, trap or exception.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "services/app/CrashHandler.h"

int main(int argc, char** argv) {
  tremvalo::Log::bootstrap();
  const char* how = argc > 1 ? argv[1] : "";
  if (std::strcmp(how, "segv") == 0) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "exception") == 0) throw std::runtime_error("boom");
  const struct {
    const char* name;
    int signal;
  } raised[] = {{"fpe", SIGFPE}, {"bus", SIGBUS}, {"ill", SIGILL}, {"trap", SIGTRAP}};
  for (const auto& r : raised)
    if (std::strcmp(how, r.name) == 0) ::raise(r.signal);
  return 3;
}
