// Sampling runs for every animated property of every layer of every
// rendered frame, so it must stay allocation-free and cheap per call.
#include <benchmark/benchmark.h>

#include "core/models/Keyframe.h"

using namespace tremvalo;

namespace {

KeyframeTrack<double> makeTrack(int n) {
  KeyframeTrack<double> t;
  for (int i = 0; i < n; ++i)
    t.upsert({i * 10, static_cast<double>(i % 7),
              static_cast<Interpolation>(i % 3)});
  return t;
}

void BM_SampleDouble(benchmark::State& state) {
  auto t = makeTrack(static_cast<int>(state.range(0)));
  const int64_t span = state.range(0) * 10;
  int64_t f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.sample(f, 0.0));
    f = (f + 7) % span;
  }
}
BENCHMARK(BM_SampleDouble)->Arg(2)->Arg(8)->Arg(64);

void BM_SamplePair(benchmark::State& state) {
  KeyframeTrack<AnimPair> t;
  for (int i = 0; i < state.range(0); ++i)
    t.upsert({i * 10, {i * 0.1, i * 0.2}, Interpolation::smooth});
  const int64_t span = state.range(0) * 10;
  int64_t f = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.sample(f, {}));
    f = (f + 7) % span;
  }
}
BENCHMARK(BM_SamplePair)->Arg(2)->Arg(8)->Arg(64);

void BM_Upsert(benchmark::State& state) {
  for (auto _ : state) {
    auto t = makeTrack(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Upsert)->Arg(8)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
