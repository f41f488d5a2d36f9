// Prints the resource folders the program sees, one a line: the tests copy
// it into an install layout and run it from there.
#include <cstdio>

#include "core/platform/base/BundledResources.h"

int main() {
  for (const auto& root : tremvalo::BundledResources::roots()) std::printf("%s\n", root.c_str());
  return 0;
}
