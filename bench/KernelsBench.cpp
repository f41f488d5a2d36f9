// The effect kernels alone on a 1080p picture of colour noise, in place,
// frame after frame as the renderer calls them; the spatial effects also
// at the viewer's 898 x 505 with the bench pictures' settings scaled to it
// (grain as the viewer reads a 1080p layer, about half its size, and as
// the planar grade calls it, eight rows at a time). Set
// TREMVALO_PLAIN_KERNELS=1 for the plain loops beside the wide ones. The motion blur's running
// sums run beside the direct mean they replaced, whose cost grows with the
// radius: compare the two in one run (these machines are noisy). Prefix
// `taskset -c 0-7` to measure on 8 cores (the row pool follows the
// process's CPU affinity).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/WorkingImage.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/ColorKernels.h"
#include "engine/compositing/kernels/DetailKernels.h"
#include "engine/compositing/kernels/HalfSizeBlur.h"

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
// The two with their blurs at whole size, as they were made before.
void BM_ViewerGlowWholeSize(benchmark::State& state) {
  setHalfSizeBlursEnabled(false);
  BM_ViewerGlow(state);
  setHalfSizeBlursEnabled(true);
}
void BM_ViewerClarityWholeSize(benchmark::State& state) {
  setHalfSizeBlursEnabled(false);
  BM_ViewerClarity(state);
  setHalfSizeBlursEnabled(true);
}
void BM_ViewerMotionBlur(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) {
    BlurFilters::motion(img, img.extent(), 10 * kViewScale, 30 * std::numbers::pi / 180);
  });
}
void BM_ViewerGaussian(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) { BlurFilters::gaussian(img, img.extent(), 6 * kViewScale); });
}
void BM_ViewerSharpen(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) { BlurFilters::sharpenLuminance(img, img.extent(), 0.4, kViewScale); });
}
void BM_ViewerNoiseReduction(benchmark::State& state) {
  viewerFrames(state, [](WorkingImage& img) { BlurFilters::noiseReduction(img, 0.05, 0.4, kViewScale); });
}
void BM_ViewerGrain(benchmark::State& state) {
  int64_t frame = 0;
  viewerFrames(state, [&](WorkingImage& img) { GrainKernel::apply(img, 0.3, 1.5, frame++, kViewScale); });
}
// Eight rows at a time, each band a picture of its own at its place in
// the layer.
void BM_ViewerGrainBands(benchmark::State& state) {
  int64_t frame = 0;
  WorkingImage band(kViewW, 8);
  viewerFrames(state, [&](WorkingImage& img) {
    for (int y0 = 0; y0 < kViewH; y0 += 8) {
      const int n = std::min(8, kViewH - y0);
      band.reset(kViewW, n);
      band.setOrigin(0, y0);
      for (int y = 0; y < n; ++y) std::copy_n(img.row(y0 + y), 4 * kViewW, band.row(y));
      GrainKernel::apply(band, 0.3, 1.5, frame, kViewScale);
      for (int y = 0; y < n; ++y) std::copy_n(band.row(y), 4 * kViewW, img.row(y0 + y));
    }
    ++frame;
  });
}
void BM_Grain(benchmark::State& state) {
  WorkingImage img = noise();
  int64_t frame = 0;
  for (auto _ : state) {
    GrainKernel::apply(img, 0.3, 1.5, frame++);
    benchmark::DoNotOptimize(img.row(0));
  }
}
BENCHMARK(BM_ViewerGaussian)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerSharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerNoiseReduction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerGrain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerGrainBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grain)->Unit(benchmark::kMillisecond)->UseRealTime();
// The bench picture's key on opaque noise (the plain loop is the key's
// earlier form, to the bit).
void BM_ChromaKey(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    WorkingImage img = noise();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) img.row(y)[4 * x + 3] = 1;
    state.ResumeTiming();
    ChromaKeyKernel::apply(img, 0.333f, 0.3f, 0.5f, 0.5f);
    benchmark::DoNotOptimize(img.row(0));
  }
}
BENCHMARK(BM_ChromaKey)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerGlow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerClarity)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerGlowWholeSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerClarityWholeSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ViewerMotionBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* plain = std::getenv("TREMVALO_PLAIN_KERNELS"); plain && *plain == '1') setWideKernelsEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
