// The decoding limit of a picture: its video sources read by the program's
// own readers (FrameReader, in the formats the system compositor takes:
// the decoder's own planes, 16-bit RGBA where it cannot take them), each on
// a thread of its own, all at once, nothing composed. No composition, no
// compositor, no frame pump: the rate nothing composed could beat.
// scripts/bench-render and scripts/bench-preview divide their compose and
// export rates by it.
//
//   bench_decode_limit FRAMES FILE...   decodes the first FRAMES frames of
//                                       every FILE, one after another
//
// Prints "frames N", "wall_s S", "fps F" (N over the wall time of the
// slowest source) and "cpu_ms_per_frame C" (user + system CPU of the whole
// process over N).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/media/FrameReader.h"

using namespace tremvalo;

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoll(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: bench_decode_limit FRAMES FILE...\n");
    return 2;
  }
  const int64_t frames = std::atoll(argv[1]);
  const std::vector<std::string> files(argv + 2, argv + argc);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpuSeconds();
  for (const std::string& file : files) {
    threads.emplace_back([&, file] {
      FrameReaderOptions options;
      options.format = PixelFormat::rgba16;  // as the system compositor takes what has no planes it reads
      options.decodedPlanes = true;
      auto reader = FrameReader::open(file, options);
      if (!reader) {
        std::fprintf(stderr, "bench_decode_limit: %s: %s\n", file.c_str(), reader.error().message.c_str());
        failed = true;
        return;
      }
      for (int64_t k = 0; k < frames; ++k) {
        auto frame = (*reader)->next();
        if (!frame || !*frame) {
          std::fprintf(stderr, "bench_decode_limit: %s: frame %lld did not decode\n", file.c_str(), (long long)k);
          failed = true;
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuUsed = cpuSeconds() - cpu;
  if (failed) return 1;
  std::printf("frames %lld\nwall_s %.4f\nfps %.1f\ncpu_ms_per_frame %.2f\n", (long long)frames, wall,
              double(frames) / wall, cpuUsed * 1000 / double(frames));
  return 0;
}
