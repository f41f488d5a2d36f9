// Loaded into the real program (LD_PRELOAD) by tests that need a media
// file on a mount that stopped answering: holds every open and stat of a
// path containing $TREMVALO_TEST_HELD_MARKER from the program's first
// instruction, and says "held-open <path>" on standard error the first
// time it holds one.
#include <cstdlib>
#include <string>

#include "support/HeldOpens.h"

namespace {

__attribute__((constructor)) void holdOpens() {
  const char* marker = std::getenv("TREMVALO_TEST_HELD_MARKER");
  if (!marker || !*marker) return;
  // The program's own children (a desktop database update, a decoder) are
  // not held: the filter passes on to them, but they need no second one.
  ::unsetenv("LD_PRELOAD");
  tremvalo::testsupport::held_opens::state().announce = true;
  if (const std::string why = tremvalo::testsupport::held_opens::install(marker); !why.empty()) {
    const std::string line = "held-opens-unavailable " + why + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
  }
}

}  // namespace
