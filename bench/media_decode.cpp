// Decoding 1080p H.264 to RGBA through FrameReader, the road every preview,
// export and thumbnail frame takes. FFmpeg's frame threads and swscale's
// slice threads should keep it near `ffmpeg -i f -f null -` on the same
// file; scripts/bench-media-decode runs both and prints the ratio.
//
// The file comes from TREMVALO_BENCH_MEDIA_FILE, or is made here with the
// ffmpeg command line.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/media/FrameReader.h"

extern char** environ;

using namespace tremvalo;

namespace {

std::string makeFixture() {
  static const std::string path = [] {
    if (const char* given = std::getenv("TREMVALO_BENCH_MEDIA_FILE"); given && *given) return std::string(given);
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tremvalo-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string();
    static const std::string dir = tmpl;
    std::atexit([] { std::filesystem::remove_all(dir); });
    const std::string out = dir + "/1080p.mp4";
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                     "-i", "testsrc2=size=1920x1080:rate=30", "-t", "10", "-c:v", "libx264",
                                     "-preset", "veryfast", "-pix_fmt", "yuv420p", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int status = 1;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    return status == 0 ? out : std::string();
  }();
  return path;
}

void decodeAll(benchmark::State& state, PixelFormat format) {
  const std::string path = makeFixture();
  if (path.empty()) {
    state.SkipWithError("could not make the 1080p fixture");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    auto reader = FrameReader::open(path, {.format = format, .threads = static_cast<int>(state.range(0))});
    if (!reader) {
      state.SkipWithError(reader.error().message.c_str());
      return;
    }
    while (true) {
      auto f = (*reader)->next();
      if (!f) {
        state.SkipWithError(f.error().message.c_str());
        return;
      }
      if (!*f) break;
      benchmark::DoNotOptimize((*f)->data());
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_DecodeRgba8(benchmark::State& state) { decodeAll(state, PixelFormat::rgba8); }
void BM_DecodeRgba16(benchmark::State& state) { decodeAll(state, PixelFormat::rgba16); }

// Argument: decoder and scaler threads (0 = one per core).
BENCHMARK(BM_DecodeRgba8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeRgba16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
