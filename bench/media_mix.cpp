// Mixing 16 stereo tracks, each with a chain of volume ramps, through
// AudioMixer: decoding every source, applying the gains sample by sample
// and summing, the work of every export and loudness render. Should stay
// close to `ffmpeg -filter_complex amix=inputs=16` on the same files;
// scripts/bench-media-mix runs both and prints the ratio.
//
// The sources come from TREMVALO_BENCH_MIX_DIR (track00.wav … track15.wav),
// or are made here with the ffmpeg command line.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/media/AudioMixer.h"

extern char** environ;

using namespace tremvalo;

namespace {

constexpr int kTracks = 16;
constexpr int kSeconds = 30;

std::string trackName(int i) { return std::string("track") + (i < 10 ? "0" : "") + std::to_string(i) + ".wav"; }

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  return status == 0;
}

// The folder holding the sixteen sources.
std::string sources() {
  static const std::string dir = []() -> std::string {
    if (const char* given = std::getenv("TREMVALO_BENCH_MIX_DIR"); given && *given) return given;
    char tmpl[] = "/tmp/tremvalo-bench-mix-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    for (int i = 0; i < kTracks; ++i) {
      if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                "sine=f=" + std::to_string(220 + 55 * i) + ":r=48000:d=" + std::to_string(kSeconds), "-ac", "2",
                "-c:a", "pcm_s16le", std::string(tmpl) + "/" + trackName(i)}))
        return {};
    }
    return tmpl;
  }();
  return dir;
}

struct Setup {
  std::shared_ptr<Composition> composition = std::make_shared<Composition>();
  AudioMix mix;
  std::string error;
};

// Every track plays its file from zero, with a one-second ramp every
// second (alternately up and down), like clips with fades and keyframes.
Setup makeSetup() {
  Setup s;
  const std::string dir = sources();
  if (dir.empty()) {
    s.error = "could not make the sources";
    return s;
  }
  for (int i = 0; i < kTracks; ++i) {
    auto asset = Asset::probe(dir + "/" + trackName(i));
    if (!asset || !asset->firstTrack(TrackKind::audio)) {
      s.error = "cannot read " + trackName(i);
      return s;
    }
    auto shared = std::make_shared<const Asset>(*asset);
    CompositionTrack* t = s.composition->addTrack(TrackKind::audio);
    (void)t->insertTimeRange({MediaTime::zero(), MediaTime(kSeconds, 1)}, shared,
                             shared->firstTrack(TrackKind::audio)->streamIndex, MediaTime::zero());
    AudioMixInputParameters p(t->trackId());
    for (int r = 0; r < kSeconds; ++r) {
      const float a = (r % 2) ? 1.0f : 0.2f, b = (r % 2) ? 0.2f : 1.0f;
      p.setVolumeRamp(a / kTracks, b / kTracks, {MediaTime(r, 1), MediaTime(1, 1)});
    }
    s.mix.inputParameters.push_back(std::move(p));
  }
  return s;
}

void BM_Mix16StereoTracksWithRamps(benchmark::State& state) {
  static const Setup setup = makeSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  constexpr int64_t kBlock = 4096;
  std::vector<float> out(kBlock * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    AudioMixer mixer(setup.composition, setup.mix);
    const int64_t total = mixer.frameCount();
    for (int64_t at = 0; at < total; at += kBlock) {
      if (!mixer.render(at, std::min(kBlock, total - at), out.data())) {
        state.SkipWithError("render failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
    frames += total;
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Mix16StereoTracksWithRamps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
