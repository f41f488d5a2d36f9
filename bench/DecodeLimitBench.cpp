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
//   bench_decode_limit --read FRAMES FILE...
//                                       and reads every sample of every
//                                       decoded picture once, on its
//                                       decoding thread: the floor of any
//                                       compose, which reads its sources
//                                       at least once
//
// Prints "frames N", "wall_s S", "fps F" (N over the wall time of the
// slowest source) and "cpu_ms_per_frame C" (user + system CPU of the whole
// process over N).
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Every byte of a decoded picture read once, 32 at a time (summed, so the
// reads are not optimised away).
uint64_t readPicture(const VideoFrame& f) {
  uint64_t sum = 0;
  const auto rowSum = [&](const uint8_t* row, int64_t bytes) {
    uint64_t lanes[4] = {};
    int64_t x = 0;
    for (; x + 32 <= bytes; x += 32)
      for (int k = 0; k < 4; ++k) {
        uint64_t w;
        std::memcpy(&w, row + x + 8 * k, sizeof w);
        lanes[k] += (w & 0x00ff00ff00ff00ffull) + ((w >> 8) & 0x00ff00ff00ff00ffull);
      }
    for (; x < bytes; ++x) sum += row[x];
    sum += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  };
  if (!f.isPlanar()) {
    for (int y = 0; y < f.height; ++y) rowSum(f.row(y), f.stride);
    return sum;
  }
  const YuvLayout& layout = *f.yuv;
  const int bytes = layout.bitDepth > 8 ? 2 : 1;
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? f.width : (f.width + (1 << layout.chromaShiftX) - 1) >> layout.chromaShiftX;
    const int h = p == 0 ? f.height : (f.height + (1 << layout.chromaShiftY) - 1) >> layout.chromaShiftY;
    for (int y = 0; y < h; ++y) rowSum(f.planeRow<uint8_t>(p, y), int64_t{w} * bytes);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const bool reads = argc > 1 && std::string(argv[1]) == "--read";
  if (reads) --argc, ++argv;
  if (argc < 3 || std::atoll(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: bench_decode_limit [--read] FRAMES FILE...\n");
    return 2;
  }
  const int64_t frames = std::atoll(argv[1]);
  const std::vector<std::string> files(argv + 2, argv + argc);
  std::atomic<uint64_t> readSum{0};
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
        if (reads) readSum.fetch_add(readPicture(**frame), std::memory_order_relaxed);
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
