// Loads the model named on the command line with the real runtime, runs it
// once, prints its output and then stays alive for the given seconds, long
// enough for any background upload the runtime would start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/platform/ml/OnnxRuntime.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto session = tremvalo::ml::Session::open(argv[1]);
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    return 1;
  }
  auto out = (*session)->run({{{1, 2}, {2.0f, -4.0f}}});
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().message.c_str());
    return 1;
  }
  for (float v : out->at(0).data) std::printf("%g\n", v);
  std::fflush(stdout);
  ::sleep(static_cast<unsigned>(std::atoi(argv[2])));
  return 0;
}
