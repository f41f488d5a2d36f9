// The overwrite and ripple engines on one 10,000-clip track (a 2-hour
// timeline cut every three seconds): a split in the middle, a clear over a
// tenth of the track, a ripple close after one cut and after 1,000 silence
// cuts, and the push of an insert.
//
// Machines here are noisy, so each figure is also given as a ratio against
// copying the track's clips once, measured in the same process: the copy
// the session makes anyway to hand a track to an engine. A split that
// costs about one copy stays instant however long the timeline grows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>

#include "engine/editor/OverwriteEngine.h"
#include "engine/editor/RippleEngine.h"

using namespace tremvalo;

namespace {

constexpr int64_t kClipCount = 10000;
constexpr int64_t kClipLength = 90;
constexpr int64_t kTrackLength = kClipCount * kClipLength;

std::vector<Clip> makeTrack() {
  std::vector<Clip> clips;
  clips.reserve(kClipCount);
  for (int64_t i = 0; i < kClipCount; ++i) {
    Clip c;
    c.mediaRef = "MEDIA";
    c.startFrame = i * kClipLength;
    c.durationFrames = kClipLength;
    c.trimStartFrame = 12;
    if (i % 4 == 0)
      c.opacityTrack = KeyframeTrack<double>{{{0, 0.0, Interpolation::linear}, {45, 1.0}}};
    clips.push_back(std::move(c));
  }
  return clips;
}

const std::vector<Clip>& track() {
  static const std::vector<Clip> clips = makeTrack();
  return clips;
}

using Clock = std::chrono::steady_clock;

// The cheapest of several batches, after a warm-up, as the benchmark
// library's own repetitions would settle.
double nanosPerCopy() {
  static const double ns = [] {
    constexpr int kBatches = 8;
    constexpr int kRounds = 20;
    double best = 0;
    for (int b = 0; b <= kBatches; ++b) {
      const auto start = Clock::now();
      for (int i = 0; i < kRounds; ++i) {
        std::vector<Clip> copy = track();
        benchmark::DoNotOptimize(copy);
      }
      const double perCopy = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
      if (b == 1 || (b > 1 && perCopy < best)) best = perCopy;  // batch 0 warms up
    }
    return best;
  }();
  return ns;
}

// Runs body once per iteration and reports its cost in track copies.
template <class Body>
void measure(benchmark::State& state, Body body) {
  const auto start = Clock::now();
  for (auto _ : state) body();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  state.counters["track_copies"] = ns / static_cast<double>(state.iterations()) / nanosPerCopy();
}

// As measure, for an edit in place: each iteration gets a fresh copy of the
// track, made outside the timed part (register with UseManualTime).
template <class Edit>
void measureInPlace(benchmark::State& state, Edit edit) {
  double total = 0;
  for (auto _ : state) {
    std::vector<Clip> clips = track();
    const auto start = Clock::now();
    edit(clips);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    state.SetIterationTime(ns / 1e9);
    total += ns;
    benchmark::DoNotOptimize(clips);
  }
  state.counters["track_copies"] = total / static_cast<double>(state.iterations()) / nanosPerCopy();
}

void BM_TrackCopy(benchmark::State& state) {
  measure(state, [] {
    std::vector<Clip> copy = track();
    benchmark::DoNotOptimize(copy);
  });
}
BENCHMARK(BM_TrackCopy);

// The plan alone for a cut inside the middle clip.
void BM_OverwritePlanSplit(benchmark::State& state) {
  const int64_t middle = kTrackLength / 2 + 10;
  measure(state, [&] {
    auto plan = OverwriteEngine::computeOverwrite(track(), middle, middle + 30);
    benchmark::DoNotOptimize(plan);
  });
}
BENCHMARK(BM_OverwritePlanSplit);

// Plan and cut in place: one clip in the middle split around a 30-frame
// region.
void BM_OverwriteSplit(benchmark::State& state) {
  const int64_t middle = kTrackLength / 2 + 10;
  measureInPlace(state, [&](std::vector<Clip>& clips) {
    OverwriteEngine::apply(clips, OverwriteEngine::computeOverwrite(clips, middle, middle + 30));
  });
}
BENCHMARK(BM_OverwriteSplit)->UseManualTime();

// A drop over a tenth of the track: about 1,000 clips removed, two cut.
void BM_OverwriteWideClear(benchmark::State& state) {
  const int64_t from = kTrackLength / 3 + 17;
  measureInPlace(state, [&](std::vector<Clip>& clips) {
    OverwriteEngine::apply(clips, OverwriteEngine::computeOverwrite(clips, from, from + kTrackLength / 10));
  });
}
BENCHMARK(BM_OverwriteWideClear)->UseManualTime();

// Closing one cut in the middle moves the 5,000 clips after it.
void BM_RippleCloseOneRange(benchmark::State& state) {
  const std::vector<FrameRange> ranges{{kTrackLength / 2, kTrackLength / 2 + 30}};
  measure(state, [&] {
    auto shifts = RippleEngine::computeRippleShiftsForRanges(track(), ranges);
    benchmark::DoNotOptimize(shifts);
  });
}
BENCHMARK(BM_RippleCloseOneRange);

// Silence removal: 1,000 short cuts spread over the track.
void BM_RippleCloseSilenceCuts(benchmark::State& state) {
  std::vector<FrameRange> ranges;
  for (int64_t i = 0; i < 1000; ++i) ranges.push_back({i * 900 + 40, i * 900 + 52});
  measure(state, [&] {
    auto shifts = RippleEngine::computeRippleShiftsForRanges(track(), ranges);
    benchmark::DoNotOptimize(shifts);
  });
}
BENCHMARK(BM_RippleCloseSilenceCuts);

// Deleting 100 selected clips and closing their places.
void BM_RippleCloseRemovedClips(benchmark::State& state) {
  std::set<std::string> removed;
  for (size_t i = 0; i < track().size(); i += track().size() / 100) removed.insert(track()[i].id);
  measure(state, [&] {
    auto shifts = RippleEngine::computeRippleShifts(track(), removed);
    benchmark::DoNotOptimize(shifts);
  });
}
BENCHMARK(BM_RippleCloseRemovedClips);

// An insert at the start pushes every clip.
void BM_RipplePushAll(benchmark::State& state) {
  measure(state, [&] {
    auto shifts = RippleEngine::computeRipplePush(track(), 0, 300, {});
    benchmark::DoNotOptimize(shifts);
  });
}
BENCHMARK(BM_RipplePushAll);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout << "track of " << kClipCount << " clips: one copy = " << nanosPerCopy() / 1000.0 << " us\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
