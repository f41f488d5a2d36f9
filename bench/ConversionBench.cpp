// The conversions of decoded planar video that the renderer runs under
// every layer of the reference picture, alone, on one thread: A's 1080p
// 8-bit 4:2:0 planes read as working pixels where B lies over them (960 ×
// 540 from (900, 60), into rows as far apart as the renderer's band), and
// B's planes sampled at half size as drawScaledPlanes() does (the columns
// of its drawn area, the clamped ones at its edges included). Each with
// the wide (AVX2) kernels and with the plain ones, which give the same
// pixels. And a whole frame stored as packed rgba16, as the viewer's
// frames are converted. One iteration is one frame's worth; compare the variants in one
// run (these machines are noisy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "PlanarFrames.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/FrameStore.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/PlaneSampler.h"

using namespace tremvalo;

namespace {

constexpr int kW = 1920, kH = 1080;

// Smooth gradients with some noise, as a decoded picture has.
VideoFrame planarSource() {
  static const VideoFrame made = [] {
    uint32_t state = 55;
    auto noise = [&] {
      state = state * 1664525u + 1013904223u;
      return int(state >> 28);
    };
    VideoFrame f = bench::planarFrame8(kW, kH, [&](int p, int x, int y) {
      return p == 0 ? uint8_t(16 + (x * 7 + y * 3) % 200 + noise())
                    : uint8_t(40 + (x * (p + 1) + y * (3 - p)) % 170 + noise());
    });
    f.duration = MediaTime(1, 30);
    return f;
  }();
  return made;
}

// The renderer's band at 1080p is eight rows.
constexpr int kX = 900, kY = 60, kWidth = 960, kHeight = 540, kBandRows = 8;

void readUnderLayers(benchmark::State& state) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(state.range(0) != 0);
  const VideoFrame f = planarSource();
  const FrameRows rows(f, AlphaMode::straight);
  std::vector<float> band(size_t(kW) * 4 * kBandRows);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      rows.read(kX, kY + y, kWidth, band.data() + size_t(kW) * 4 * size_t(y % kBandRows) + 4 * kX);
    benchmark::DoNotOptimize(band.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  setWideKernelsEnabled(was);
}

void sampleHalfSize(benchmark::State& state) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(state.range(0) != 0);
  const VideoFrame f = planarSource();
  // The drawn area runs a pixel past the picture each side; those columns'
  // taps are clamped onto its edges.
  std::vector<PlaneSampler::Column> columns;
  for (int i = -1; i <= kWidth; ++i) {
    const double fu = 2 * (i + 0.5) - 0.5;
    const int tx = int(std::floor(fu));
    columns.push_back({std::clamp(tx, 0, kW - 1), std::clamp(tx + 1, 0, kW - 1), float(fu - tx)});
  }
  std::vector<float> out(columns.size() * 4);
  for (auto _ : state) {
    PlaneSampler sampler(f);
    sampler.setColumns(columns.data(), int(columns.size()));
    for (int y = 0; y < kHeight; ++y) {
      const int ty = 2 * y;
      sampler.row(ty, std::min(ty + 1, kH - 1), 0.5f, out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(columns.size()) * kHeight);
  setWideKernelsEnabled(was);
}

// A whole frame stored as the viewer's packed rgba16, as the renderer
// converts the picture it blended in the movie's planes.
void storeFrame(benchmark::State& state) {
  const bool was = wideKernelsEnabled();
  setWideKernelsEnabled(state.range(0) != 0);
  const VideoFrame f = planarSource();
  const FrameRows rows(f, AlphaMode::straight);
  PixelBuffer out(kW, kH, PixelFormat::rgba16);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) rows.store(0, y, kW, out.row(y), PixelFormat::rgba16);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  setWideKernelsEnabled(was);
}

// The least of the repetitions: what is left when nothing else got in the way.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(readUnderLayers)->ArgName("wide")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ComputeStatistics("min", least)->ReportAggregatesOnly();
BENCHMARK(storeFrame)->ArgName("wide")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ComputeStatistics("min", least)->ReportAggregatesOnly();
BENCHMARK(sampleHalfSize)->ArgName("wide")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(9)
    ->ComputeStatistics("min", least)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
