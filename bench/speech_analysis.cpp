// Speech and audio analysis against their peers (scripts/bench-analysis
// times the peers): the 16 kHz mono decode of a 10-minute 1080p H.264 +
// AAC file, Silero voice activity and the dead-air mask over an hour, the
// disk read of an hour's transcript, recognition of a spoken WAV, and the
// DSP beat runner.
//
// Files come from $TREMVALO_BENCH_ANALYSIS_DIR: movie.mp4 (10 min),
// hour.wav (1 h, 16 kHz mono), transcript.wav (the hour's transcript's
// source file, its transcript cached in transcripts/), speech.wav (16 kHz
// mono speech) and song.wav (a click track).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "core/platform/speech/SpeechRecognizer.h"
#include "engine/audio/AudioTrackReader.h"
#include "engine/beats/BeatDetector.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/voice/SpeechMaskStore.h"
#include "engine/voice/VoiceActivity.h"

namespace tremvalo {
namespace {

std::string file(const char* name) {
  const char* dir = std::getenv("TREMVALO_BENCH_ANALYSIS_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

const std::vector<float>& samplesOf(const char* name, int rate) {
  static std::map<std::string, std::vector<float>> cache;
  auto& s = cache[std::string(name) + std::to_string(rate)];
  if (s.empty()) s = AudioTrackReader::readMonoFloats(file(name), rate).valueOr(std::vector<float>{});
  return s;
}

void BM_Decode16k(benchmark::State& state) {
  for (auto _ : state) {
    int64_t n = 0;
    auto r = AudioTrackReader::read(file("movie.mp4"), {16000, 1, SampleLayout::interleaved}, std::nullopt,
                                    [&](AudioBuffer&& b) -> Expected<void, std::string> {
                                      n += b.frameCount;
                                      return Ok{};
                                    });
    if (!r) state.SkipWithError("decode failed");
    state.counters["seconds"] = static_cast<double>(n) / 16000;
  }
}
BENCHMARK(BM_Decode16k)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SileroHour(benchmark::State& state) {
  const auto& x = samplesOf("hour.wav", 16000);
  for (auto _ : state) {
    auto a = VoiceActivity::analyzeBlocking(x);
    if (!a) state.SkipWithError(a.error().c_str());
    else state.counters["spans"] = static_cast<double>(a->segments.size());
    state.counters["audio_s"] = static_cast<double>(x.size()) / 16000;
  }
}
BENCHMARK(BM_SileroHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeadAirHour(benchmark::State& state) {
  // An hour of 32 ms chunks: talk and pauses, with a waveform of 240,000 buckets.
  const size_t chunks = 3600 * 1000 / 32;
  std::vector<bool> speech(chunks);
  for (size_t i = 0; i < chunks; ++i) speech[i] = (i / 150) % 3 != 2;
  std::vector<float> samples(240000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = speech[i * chunks / samples.size()] ? 0.2f : 0.7f;
  for (auto _ : state) benchmark::DoNotOptimize(SpeechMaskStore::buildDeadAirMask(speech, samples));
}
BENCHMARK(BM_DeadAirHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranscriptDiskHit(benchmark::State& state) {
  for (auto _ : state) {
    auto t = TranscriptCache::diskTranscript(file("transcript.wav"), file("transcripts"));
    if (!t) state.SkipWithError("no cached transcript");
    else state.counters["words"] = static_cast<double>(t->words.size());
  }
}
BENCHMARK(BM_TranscriptDiskHit)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Recognition(benchmark::State& state) {
  const auto& x = samplesOf("speech.wav", 16000);
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) pcm[i] = static_cast<int16_t>(std::lrint(std::clamp(x[i], -1.0f, 1.0f) * 32767));
  for (auto _ : state) {
    auto r = speech::recognize(pcm, "en-US", false);
    if (!r) state.SkipWithError(r.error().c_str());
    else state.counters["results"] = static_cast<double>(r->size());
  }
}
BENCHMARK(BM_Recognition)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DspBeats(benchmark::State& state) {
  const auto& x = samplesOf("song.wav", BeatDetector::kSampleRate);
  BeatDetector::DspRunner runner;
  for (auto _ : state) {
    auto a = BeatDetector::detect(x, runner);
    if (a) state.counters["bpm"] = a->bpm;
    state.counters["audio_s"] = static_cast<double>(x.size()) / BeatDetector::kSampleRate;
  }
}
BENCHMARK(BM_DspBeats)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tremvalo

BENCHMARK_MAIN();
