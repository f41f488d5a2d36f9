// A layer's colour grade made in planes as export and the viewer draw it:
// one full-frame 8-bit 4:2:0 layer of textured noise composed over black
// into an encoder picture, with its grade run straight over the decoded
// levels ("levels", the program's road), through working pixels a band at
// a time ("planes", the road before), the first with the AVX2 kernels off
// ("plain"), and with no effect at all ("none": the planes copied, the
// floor both grades stand on). Grades: the bench picture's four effects,
// and exposure, the vignette, vibrance, the wheels, hue curves, curves and
// the LUT alone at the effects matrix's everyday settings, and hue curves
// that turn and lighten hues besides. Pictures: the viewer's half-size base
// (960 x 540) and 1080p. Compare rows of one run; prefix `taskset -c 0-7`
// for 8 cores (the row pool follows the process's affinity), `taskset -c N`
// for one core. "ns/px" is the time per source pixel. "lattice" times the
// LUT's lookup alone over rows of colour noise (every cell and tetrahedron
// at random), wide and plain.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "GradedPictures.h"
#include "PlanarFrames.h"
#include "engine/compositing/CompositorInstruction.h"
#include "engine/compositing/FrameRenderer.h"
#include "engine/compositing/KernelChoice.h"
#include "engine/compositing/kernels/LUTTetraKernel.h"

using namespace tremvalo;

namespace {

// Luma and chroma of colour noise over slow sweeps, as a camera's picture.
VideoFrame textured(int w, int h) {
  uint32_t state = 2024;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return int(state >> 28) - 8;
  };
  return bench::planarFrame8(w, h, [&, w, h](int p, int x, int y) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    const int base = p == 0 ? 40 + (150 * x) / pw + (30 * y) / ph : 128 + (p == 1 ? 40 : -30) * (2 * x - pw) / pw;
    return uint8_t(std::clamp(base + noise(), 16, 235));
  });
}

Effect effect(const std::string& type, std::map<std::string, double> values) {
  Effect e;
  e.type = type;
  for (auto& [k, v] : values) e.params[k].value = v;
  return e;
}

std::vector<Effect> grade(int which) {
  switch (which) {
    case 0:  // the bench picture's four-effect grade
      return {effect("color.exposure", {{"ev", 0.3}}), effect("color.contrast", {{"amount", 1.15}}),
              effect("color.saturation", {{"amount", 1.2}}),
              effect("stylize.vignette", {{"amount", -0.4}, {"midpoint", 0.5}, {"feather", 0.5}})};
    case 1:
      return {effect("color.exposure", {{"ev", 0.3}})};
    case 2:
      return {effect("stylize.vignette", {{"amount", -0.4}, {"midpoint", 0.5}, {"feather", 0.5}})};
    case 3:
      return {};
    case 9: {
      // Hue curves that also turn and lighten hues: the colour made again.
      HueCurves c;
      c.hueVsHue = c.hueVsSat = c.hueVsLum = HueCurves::defaultPoints();
      c.hueVsHue[1].y = 0.62, c.hueVsSat[2].y = 0.8, c.hueVsSat[4].y = 0.3, c.hueVsLum[3].y = 0.65;
      std::vector<Effect> list;
      c.upsert(list);
      return list;
    }
    default: {
      const char* ids[] = {"color.vibrance", "color.wheels", "color.hueCurves", "color.curves", "color.lut"};
      static const std::string lut = "/tmp/tremvalo-bench-level-grade-" + std::to_string(::getpid()) + ".cube";
      auto e = tremvalo::bench::everydayEffect(ids[which - 4], lut);
      return e ? std::vector<Effect>{*e} : std::vector<Effect>{};
    }
  }
}
const char* kNames[] = {"grade",     "exposure", "vignette", "none", "vibrance",
                        "wheels",    "hueCurves", "curves",  "lut",  "hueCurvesTurned"};

// Arguments: grade (0 four effects, 1 exposure, 2 vignette, 3 none, 4 …
// 8 vibrance, wheels, hue curves, curves, LUT, 9 hue curves that turn
// hues too), width, height.
template <bool Levels, bool Wide = true>
void compose(benchmark::State& state) {
  setWideKernelsEnabled(Wide && wideKernelsAvailable());
  FrameRenderer::setGradesFromLevels(Levels);
  const int w = int(state.range(1)), h = int(state.range(2));
  const VideoFrame source = textured(w, h);
  LayerPlan layer;
  layer.source = LayerPlan::Source::track(1);
  Clip clip;
  clip.startFrame = 0;
  clip.durationFrames = 100;
  const std::vector<Effect> effects = grade(int(state.range(0)));
  if (!effects.empty()) clip.effects = effects;
  layer.clip = std::move(clip);
  layer.natSize = SizeF{double(w), double(h)};
  RenderContext shape;
  shape.renderSize = layer.natSize;
  shape.encoderLayout = *source.yuv;
  shape.encoderPool = nullptr;
  EncoderPicture picture = shape.newEncoderPicture();
  FrameRenderer renderer;
  const std::vector<LayerPlan> layers{layer};
  for (auto _ : state) {
    renderer.compositeOverBlack(layers, picture, 0, [&](int32_t) { return &source; }, false);
    benchmark::DoNotOptimize(picture.planes[0]);
  }
  state.SetLabel(kNames[state.range(0)]);
  state.counters["ns/px"] = benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
  FrameRenderer::setGradesFromLevels(true);
  setWideKernelsEnabled(wideKernelsAvailable());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int which : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
    for (auto [w, h] : {std::pair{960, 540}, {1920, 1080}}) b->Args({which, w, h});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The LUT's lattice lookup alone ("lattice"), on one row's channels of
// colour noise at a time, as the level pass hands it its rows (each round
// copies the row in first: the lookup works in place); argument: 1 wide,
// 0 plain.
void lattice(benchmark::State& state) {
  setWideKernelsEnabled(state.range(0) && wideKernelsAvailable());
  auto table = std::make_shared<LUTLoader::CubeLUT>();
  const int n = 17;
  table->dimension = n;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        table->data.insert(table->data.end(), {std::min(1.0f, r / 16.0f * 1.05f + 0.02f), g / 16.0f,
                                               b / 16.0f * 0.92f, 1.0f});
  const auto packed = LUTTetraKernel::packed(table);
  LUTTetraKernel::Span span;
  for (float& s : span.scale) s = float(n - 1);
  constexpr int kRow = 1920;
  std::vector<float> source(3 * kRow), row(3 * kRow);
  uint32_t seed = 7;
  for (float& v : source) seed = seed * 1664525u + 1013904223u, v = float(seed >> 8) / float(1 << 24);
  for (auto _ : state) {
    row = source;
    float* const c[3] = {row.data(), row.data() + kRow, row.data() + 2 * kRow};
    LUTTetraKernel::mapPacked(*packed, span, 0.8f, c, kRow);
    benchmark::DoNotOptimize(row.data());
  }
  state.counters["ns/px"] =
      benchmark::Counter(kRow, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  setWideKernelsEnabled(wideKernelsAvailable());
}
BENCHMARK(lattice)->Arg(1)->Arg(0);

BENCHMARK_TEMPLATE(compose, true)->Name("levels")->Apply(sizes);
BENCHMARK_TEMPLATE(compose, false)->Name("planes")->Apply(sizes);
BENCHMARK_TEMPLATE(compose, true, false)->Name("plain")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
