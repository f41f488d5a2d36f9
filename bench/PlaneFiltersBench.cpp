// Each blur's kernel alone on an 8-bit 4:2:0 picture: over its planes
// ("planes": the levels read, filtered and written, the program's road for
// the five), the same with the AVX2 kernels off ("plain"), and on a
// working picture already converted ("pixels": the kernel the road before
// ran). Filters: the
// gaussian blur (radius 6), the sharpening (0.4), the motion blur (radius
// 10 at 30°, and 100, the longest, whose cost over the planes grows with
// it), clarity (0.3) and glow (0.5, radius 20). Pictures: the viewer's
// half-size base (960 x 540) and 1080p.
// Prefix `taskset -c N` for one core, `taskset -c 0-7` for eight (the row
// pool follows the affinity). "ns/px" is the time per source pixel.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "PlanarFrames.h"
#include "engine/compositing/FrameRows.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/PlaneFilters.h"
#include "engine/compositing/kernels/EffectCatalog.h"

using namespace tremvalo;

namespace {

// Diagonal bars over a luma ramp, chroma in blocks, a little grain: edges
// for the filters to move.
VideoFrame barsFrame(int w, int h) {
  uint32_t seed = 7;
  return bench::planarFrame8(w, h, [&seed, w](int p, int x, int y) {
    seed = seed * 1103515245u + 12345u;
    const int grain = int((seed >> 27) & 7) - 4;
    const int pw = p == 0 ? w : w / 2;
    const int v =
        p == 0 ? 32 + 160 * x / pw + (((x + y) / 24) % 2 ? 24 : 0) : 128 + ((x / 40 + y / 30 + p) % 3 - 1) * 36;
    return uint8_t(std::clamp(v + grain, 16, 235));
  });
}

// The filters timed, by the bench's first argument.
struct Timed {
  const char* name;
  const char* type;
  std::vector<std::pair<const char*, double>> params;
};
const Timed kFilters[] = {
    {"gaussian", "blur.gaussian", {{"radius", 6}}},
    {"sharpen", "blur.sharpen", {{"amount", 0.4}}},
    {"motion", "blur.motion", {{"radius", 10}, {"angle", 30}}},
    {"motion100", "blur.motion", {{"radius", 100}, {"angle", 30}}},
    {"clarity", "detail.clarity", {{"clarity", 0.3}}},
    {"glow", "stylize.glow", {{"intensity", 0.5}, {"radius", 20}, {"threshold", 0.6}}},
};

std::vector<Effect> filterOf(int which) {
  Effect e;
  e.type = kFilters[which].type;
  for (const auto& [name, value] : kFilters[which].params) e.params[name].value = value;
  return {e};
}

// Arguments: filter (0 gaussian, 1 sharpen, 2 motion, 3 the motion blur at
// its longest, 4 clarity, 5 glow), width, height.
template <bool Planes, bool Wide = true>
void filter(benchmark::State& state) {
  setWideKernelsEnabled(Wide && wideKernelsAvailable());
  const int which = int(state.range(0)), w = int(state.range(1)), h = int(state.range(2));
  const VideoFrame source = barsFrame(w, h);
  const std::vector<ResolvedEffect> effects = resolveEffects(filterOf(which), 0);
  const PixelRect whole{0, 0, w, h};
  if constexpr (Planes) {
    RenderContext shape;
    shape.renderSize = SizeF{double(w), double(h)};
    shape.encoderLayout = *source.yuv;
    shape.encoderPool = nullptr;
    EncoderPicture picture = shape.newEncoderPicture();
    const std::optional<PlaneFilters> filters = PlaneFilters::make(effects, *source.yuv);
    if (!filters) return state.SkipWithError("not over planes");
    for (auto _ : state) {
      filters->run(source, picture, whole);
      benchmark::DoNotOptimize(picture.planes[0]);
    }
  } else {
    WorkingImage picture;
    loadFrame(source, picture, AlphaMode::straight);
    for (auto _ : state) {
      applyEffect(picture, effects.front(), EffectContext{});
      benchmark::DoNotOptimize(picture.row(0));
    }
  }
  state.SetLabel(kFilters[which].name);
  state.counters["ns/px"] =
      benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  setWideKernelsEnabled(wideKernelsAvailable());
}

template <int Filters>
void cases(benchmark::internal::Benchmark* b) {
  for (int which = 0; which < Filters; ++which)
    for (auto [w, h] : {std::pair{960, 540}, {1920, 1080}}) b->Args({which, w, h});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(filter, true)->Name("planes")->Apply(cases<6>);
BENCHMARK_TEMPLATE(filter, false)->Name("pixels")->Apply(cases<6>);
BENCHMARK_TEMPLATE(filter, true, false)->Name("plain")->Apply(cases<6>);

}  // namespace

BENCHMARK_MAIN();
