// The audio chain against its peers: loudness (I, LRA, sample peak) of a
// 600 s stereo float file against libebur128 in the same process; the
// track reader on an hour of stereo (ffmpeg's own decode is timed by
// scripts/bench-audio); limiter and compressor speed; and the correlation
// of two hour-long envelopes over ±30 s.
//
// Files come from $TREMVALO_BENCH_AUDIO_DIR: loudness.wav (600 s, 48 kHz
// stereo float) and hour.m4a (1 h of stereo).
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "core/platform/media/Asset.h"
#include "engine/audio/AudioSyncCorrelator.h"
#include "engine/audio/AudioTrackReader.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/PeakLimiter.h"
#include "engine/audio/VoiceDynamics.h"

namespace tremvalo {
namespace {

std::string file(const char* name) {
  const char* dir = std::getenv("TREMVALO_BENCH_AUDIO_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

// The loudness file, decoded once, interleaved.
const std::vector<float>& loudnessSamples() {
  static const std::vector<float> samples = [] {
    std::vector<float> all;
    (void)AudioTrackReader::read(file("loudness.wav"), {48000, 2, SampleLayout::interleaved}, std::nullopt,
                                 [&](AudioBuffer&& b) -> Expected<void, std::string> {
                                   all.insert(all.end(), b.samples.begin(), b.samples.end());
                                   return Ok{};
                                 });
    return all;
  }();
  return samples;
}

void BM_LoudnessOurs(benchmark::State& state) {
  const auto& x = loudnessSamples();
  for (auto _ : state) {
    LoudnessNormalizer::StreamingMeter m(48000);
    m.feed(x.data(), static_cast<int64_t>(x.size() / 2));
    const double i = LoudnessNormalizer::integratedFromBlockZ(m.blockZ);
    const auto lra = m.loudnessRangeLU();
    benchmark::DoNotOptimize(i);
    benchmark::DoNotOptimize(lra);
    state.counters["I"] = i;
    state.counters["LRA"] = lra.value_or(NAN);
    state.counters["peak_dB"] = 20 * std::log10(m.peak);
  }
}

void BM_LoudnessLibebur128(benchmark::State& state) {
  const auto& x = loudnessSamples();
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
    ebur128_add_frames_float(st, x.data(), x.size() / 2);
    double i = 0, lra = 0, l = 0, r = 0;
    ebur128_loudness_global(st, &i);
    ebur128_loudness_range(st, &lra);
    ebur128_sample_peak(st, 0, &l);
    ebur128_sample_peak(st, 1, &r);
    ebur128_destroy(&st);
    state.counters["I"] = i;
    state.counters["LRA"] = lra;
    state.counters["peak_dB"] = 20 * std::log10(std::max(l, r));
  }
}

void BM_ReaderHour(benchmark::State& state) {
  for (auto _ : state) {
    int64_t frames = 0;
    auto r = AudioTrackReader::read(file("hour.m4a"), {48000, 2, SampleLayout::interleaved}, std::nullopt,
                                    [&](AudioBuffer&& b) -> Expected<void, std::string> {
                                      frames += b.frameCount;
                                      return Ok{};
                                    });
    if (!r) state.SkipWithError(r.error().text.c_str());
    state.counters["seconds"] = static_cast<double>(frames) / 48000;
  }
}

std::vector<std::vector<float>> planar() {
  const auto& x = loudnessSamples();
  std::vector<std::vector<float>> ch(2, std::vector<float>(x.size() / 2));
  for (size_t i = 0; i < x.size() / 2; ++i) {
    // Loud enough that the limiter works throughout.
    ch[0][i] = x[2 * i] * 8;
    ch[1][i] = x[2 * i + 1] * 8;
  }
  return ch;
}

void BM_Limiter(benchmark::State& state) {
  const auto source = planar();
  for (auto _ : state) {
    state.PauseTiming();
    auto ch = source;
    state.ResumeTiming();
    PeakLimiter::limit(ch, -1, 48000, 0.002, 0.06);
    benchmark::DoNotOptimize(ch[0].data());
  }
  state.counters["audio_seconds"] = static_cast<double>(source[0].size()) / 48000;
}

// The streaming form, as a master pass runs it over a whole mix.
void BM_LimiterStreaming(benchmark::State& state) {
  const auto& x = loudnessSamples();
  const int64_t n = static_cast<int64_t>(x.size() / 2);
  std::vector<float> loud(x.size()), out(x.size());
  for (size_t i = 0; i < x.size(); ++i) loud[i] = x[i] * 8;
  for (auto _ : state) {
    PeakLimiter limiter(2, std::pow(10.0f, -1.5f / 20), 96, std::exp(-1.0f / (48000 * 0.06f)));
    int64_t ready = 0;
    // In the reads a master pass makes.
    for (int64_t at = 0; at < n; at += 65536)
      ready += limiter.process(loud.data() + 2 * at, std::min<int64_t>(65536, n - at), out.data() + 2 * ready);
    ready += limiter.flush(out.data() + 2 * ready);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_seconds"] = static_cast<double>(n) / 48000;
}

void BM_Compressor(benchmark::State& state) {
  const auto source = planar();
  for (auto _ : state) {
    auto out = VoiceDynamics::compress(source[0], 0.5, 48000);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_seconds"] = static_cast<double>(source[0].size()) / 48000;
}

void BM_CorrelateHourEnvelopes(benchmark::State& state) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> ref(360000), target(360000);
  for (float& v : ref) v = u(rng);
  for (size_t i = 0; i < target.size(); ++i) target[i] = i + 1234 < ref.size() ? ref[i + 1234] : u(rng);
  for (auto _ : state) {
    auto r = AudioSyncCorrelator::correlate(ref, target, 3000, 0, 100);
    benchmark::DoNotOptimize(r);
    state.counters["lag"] = r ? static_cast<double>(r->lagHops) : NAN;
  }
}

BENCHMARK(BM_LoudnessOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoudnessLibebur128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReaderHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Limiter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LimiterStreaming)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Compressor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CorrelateHourEnvelopes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tremvalo

BENCHMARK_MAIN();
