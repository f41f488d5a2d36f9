// Noise reduction (amount 0.5, as the effects matrix sets it) on an 8-bit
// 4:2:0 picture: read, filtered and stored in bands from its planes
// ("bands": the program's road for a whole layer), the same picture read
// whole into working pixels, filtered and stored ("whole": the road a
// layer took before), and the filter alone on working pixels already
// read ("kernel", and "bilateral" without the sharpening after it).
// Pictures: the viewer's half-size base (960 x 540, read at half scale)
// and 1080p. Prefix `taskset -c N` for one core, `taskset -c 0-7` for
// eight (the row pool follows the affinity). "ns/px" is the time per
// source pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PlanarFrames.h"
#include "engine/compositing/BandFilters.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/YuvStore.h"
#include "engine/compositing/kernels/EffectCatalog.h"
#include "engine/compositing/kernels/BlurFilters.h"
#include "engine/compositing/kernels/NoiseReduction.h"

using namespace tremvalo;

namespace {

// Bars over a luma ramp, chroma in blocks, under a camera's noise of a few
// levels: what the filter is for.
VideoFrame noisyFrame(int w, int h) {
  uint32_t seed = 11;
  return bench::planarFrame8(w, h, [&seed, w](int p, int x, int y) {
    seed = seed * 1103515245u + 12345u;
    const int noise = int((seed >> 26) & 15) - 8;
    const int pw = p == 0 ? w : w / 2;
    const int v =
        p == 0 ? 32 + 160 * x / pw + (((x + y) / 24) % 2 ? 24 : 0) : 128 + ((x / 40 + y / 30 + p) % 3 - 1) * 36;
    return uint8_t(std::clamp(v + noise, 16, 235));
  });
}

ResolvedEffect noiseReduction(double scale) {
  Effect e;
  e.type = "blur.noiseReduction";
  e.params["amount"].value = 0.5;
  ResolvedEffect r = resolveEffects({e}, 0).front();
  r.params.pixelScale = scale;
  return r;
}

enum Road { bands, whole, kernel, bilateral };
const char* kRoads[] = {"bands", "whole", "kernel", "bilateral"};

// Arguments: width, height (960 x 540 is read at half scale).
template <Road R>
void road(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const double scale = w < 1920 ? 0.5 : 1;
  const VideoFrame source = noisyFrame(w, h);
  const ResolvedEffect nr = noiseReduction(scale);
  RenderContext shape;
  shape.renderSize = SizeF{double(w), double(h)};
  shape.encoderLayout = *source.yuv;
  shape.encoderPool = nullptr;
  EncoderPicture picture = shape.newEncoderPicture();
  WorkingImage pixels, read;
  loadFrame(source, read, AlphaMode::straight);
  for (auto _ : state) {
    if constexpr (R == bands) {
      BandFilters::run(source, {}, nr, 2, true, picture);
    } else if constexpr (R == whole) {
      loadFrame(source, pixels, AlphaMode::straight);
      applyEffect(pixels, nr);
      storeYuvRows(pixels.row(0), pixels.rowStride(), 0, h, picture);
    } else {
      pixels.copyFrom(read);
      if constexpr (R == kernel) applyEffect(pixels, nr);
      else BlurFilters::noiseReduction(pixels, 0.05, 0, scale);
    }
    benchmark::DoNotOptimize(picture.planes[0]);
    benchmark::DoNotOptimize(pixels.row(0));
  }
  state.SetLabel(kRoads[R]);
  state.counters["ns/px"] =
      benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{960, 540}, {1920, 1080}}) b->Args({w, h});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(road, bands)->Name("bands")->Apply(sizes);
BENCHMARK_TEMPLATE(road, whole)->Name("whole")->Apply(sizes);
BENCHMARK_TEMPLATE(road, kernel)->Name("kernel")->Apply(sizes);
BENCHMARK_TEMPLATE(road, bilateral)->Name("bilateral")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
