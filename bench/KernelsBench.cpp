// The effect kernels alone on a 1080p picture of colour noise, in place,
// frame after frame as the renderer calls them; glow, clarity and the
// motion blur also at the viewer's 898 x 505 with the bench pictures'
// settings scaled to it. The motion blur's running
// sums run beside the direct mean they replaced, whose cost grows with the
// radius: compare the two in one run (these machines are noisy). Prefix
// `taskset -c 0-7` to measure on 8 cores (the row pool follows the
// process's CPU affinity).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numbers>

#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/DetailKernels.h"

using namespace tremvalo;

namespace {

constexpr int kW = 1920, kH = 1080;

WorkingImage noise(int w = kW, int h = kH) {
  WorkingImage img(w, h);
  uint32_t state = 2024;
  for (int y = 0; y < h; ++y) {
    float* p = img.row(y);
    for (int x = 0; x < w * 4; ++x) {
      state = state * 1664525u + 1013904223u;
      p[x] = static_cast<float>(state >> 8) / 16777216.0f;
    }
  }
  return img;
}

using MotionFn = void (*)(WorkingImage&, const PixelRect&, double, double);

// Arguments: radius (pixels), angle (degrees).
template <MotionFn Blur>
void motionBlur(benchmark::State& state) {
  WorkingImage img = noise();
  const double radius = static_cast<double>(state.range(0));
  const double angle = static_cast<double>(state.range(1)) * std::numbers::pi / 180;
  for (auto _ : state) {
    Blur(img, img.extent(), radius, angle);
    benchmark::DoNotOptimize(img.row(0));
  }
}

void BM_MotionBlur(benchmark::State& state) { motionBlur<BlurFilters::motion>(state); }
void BM_MotionBlurDirect(benchmark::State& state) { motionBlur<BlurFilters::motionReference>(state); }

// 45° and 0° have lines through pixel centres; 30° needs sub-lines between.
BENCHMARK(BM_MotionBlur)->Args({100, 45})->Args({100, 30})->Args({100, 0})->Args({6, 30})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MotionBlurDirect)->Args({100, 45})->Unit(benchmark::kMillisecond)->UseRealTime();

// The viewer's picture of a 1080p layer: 898 x 505, lengths times 898 / 1920.
constexpr int kViewW = 898, kViewH = 505;
constexpr double kViewScale = 898.0 / 1920;

// An opaque picture, as a movie's is, put back every frame: glow and
// clarity would drift it.
template <class F>
void viewerFrames(benchmark::State& state, F&& effect) {
  WorkingImage source = noise(kViewW, kViewH);
  for (int y = 0; y < kViewH; ++y)
    for (int x = 0; x < kViewW; ++x) source.pixel(x, y)[3] = 1;
  WorkingImage img(kViewW, kViewH);
  for (auto _ : state) {
    state.PauseTiming();
    img.copyFrom(source);
    state.ResumeTiming();
    effect(img);
    benchmark::DoNotOptimize(img.row(0));
  }
}

void BM_ViewerGlow(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) { GlowKernel::apply(img, img.extent(), 0.5, 20 * kViewScale, 0.6, 0); });
}
void BM_ViewerClarity(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) { ClarityKernel::apply(img, img.extent(), 0.3, 0); });
}
void BM_ViewerMotionBlur(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) {
    BlurFilters::motion(img, img.extent(), 10 * kViewScale, 30 * std::numbers::pi / 180);
  });
}
BENCHMARK(BM_ViewerGlow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerClarity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerMotionBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
