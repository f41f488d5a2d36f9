// The model-less voice roads (scripts/bench-voice-fallbacks times the
// peer): the denoise bake of a 10-minute 48 kHz voice in pink noise through
// the spectral suppressor, whole (read, suppress, align, write), against
// `ffmpeg -af afftdn` on the same file; and speaker identification on 10
// minutes of two alternating voices (20 turns of 30 s, two labels) from
// the voice statistics (voice activity analysed beforehand, as it is
// cached per file), plus the statistics over all 10 minutes.
//
// Files come from $TREMVALO_BENCH_VOICE_DIR: noisy.wav and dialogue.wav
// (16 kHz mono).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "audio/AudioEnhancer.h"
#include "audio/AudioTrackReader.h"
#include "voiceanalysis/SpeakerIdentity.h"
#include "voiceanalysis/VoiceActivity.h"
#include "voiceanalysis/VoiceStatistics.h"

namespace tremvalo {
namespace {

std::string file(const char* name) {
  const char* dir = std::getenv("TREMVALO_BENCH_VOICE_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

void BM_DenoiseBake(benchmark::State& state) {
  const std::string out = file("baked.caf");
  for (auto _ : state) {
    std::filesystem::remove(out);
    auto r = AudioEnhancer::bake(file("noisy.wav"), "BENCH", out, {});
    if (!r) state.SkipWithError(r.error().description().c_str());
  }
  state.counters["road_spectral"] = AudioEnhancer::road() == AudioEnhancer::Road::spectral;
}
BENCHMARK(BM_DenoiseBake)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the event loop until the task has finished.
template <class T>
T finished(QCoro::Task<T> task) {
  std::optional<T> result;
  auto done = task.then([&result](T value) { result.emplace(std::move(value)); });
  while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return std::move(*result);
}

std::vector<SpeakerIdentity::File> dialogue() {
  std::vector<SpeakerIdentity::Turn> turns;
  for (int i = 0; i < 20; ++i) turns.push_back({i % 2 ? "B" : "A", i * 30.0, i * 30.0 + 30.0});
  return {{"DIALOGUE", file("dialogue.wav"), turns}};
}

void BM_SpeakerIdentification(benchmark::State& state) {
  const std::string cacheFile = SpeakerIdentity::cacheFile(file("dialogue.wav"), "DIALOGUE").value_or("");
  size_t speakers = 0;
  // Voice activity is cached per file: analysed once here, as a project does.
  if (!finished(VoiceActivity::analysis(file("dialogue.wav"), "DIALOGUE"))) state.counters["no_voice_activity"] = 1;
  for (auto _ : state) {
    std::filesystem::remove(cacheFile);  // fingerprint every run
    const SpeakerIdentity::Assignments found = finished(SpeakerIdentity::assignments(dialogue(), {}));
    speakers = found.newSpeakers.size();
  }
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_SpeakerIdentification)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoiceStatisticsTenMinutes(benchmark::State& state) {
  const std::vector<float> x = AudioTrackReader::readMonoFloats(file("dialogue.wav"), 16000).valueOr(std::vector<float>{});
  for (auto _ : state) benchmark::DoNotOptimize(VoiceStatistics::embed(x));
  state.counters["audio_s"] = static_cast<double>(x.size()) / 16000;
}
BENCHMARK(BM_VoiceStatisticsTenMinutes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tremvalo

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the bakes' progress store and the identification's tasks
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
