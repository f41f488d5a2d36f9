// Frames per second of the compositor at 1080p: one full-frame layer, and
// three layers (a background with a privacy blur region, a turned
// picture-in-picture at 80 % in screen mode, an animated caption).
//
// Sources: with TREMVALO_BENCH_SOURCE_A and TREMVALO_BENCH_SOURCE_B set to
// video files, their decoded frames (the decoder's own planes, as the frame
// pump hands them over to this compositor); otherwise synthetic rgba16
// gradients. BM_OneLayerDecoded and BM_ThreeLayersDecoded also decode the
// files frame by frame, as a player or export does, so that they can be
// compared with an FFmpeg filter graph doing the same
// (scripts/bench-compositor); BM_DecodeBoth is that decoding alone.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QGuiApplication>

#include "core/platform/media/Compositor.h"
#include "core/platform/media/FrameReader.h"
#include "engine/compositing/CompositorInstruction.h"
#include "engine/compositing/TremvaloCompositor.h"

using namespace tremvalo;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int32_t kTrackA = 1, kTrackB = 2;
constexpr int kHeldFrames = 4;

VideoFrame gradient(int phase) {
  PixelBuffer b(kW, kH, PixelFormat::rgba16);
  for (int y = 0; y < kH; ++y) {
    auto* p = reinterpret_cast<uint16_t*>(b.row(y));
    for (int x = 0; x < kW; ++x, p += 4) {
      p[0] = uint16_t((x * 34 + phase * 997) & 0xffff);
      p[1] = uint16_t((y * 60) & 0xffff);
      p[2] = uint16_t(((x + y) * 17) & 0xffff);
      p[3] = 65535;
    }
  }
  return b.frame(MediaTime::zero(), MediaTime(1, 30));
}

const char* sourcePath(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::unique_ptr<FrameReader> openReader(const char* path) {
  FrameReaderOptions options;
  options.format = PixelFormat::rgba16;
  options.decodedPlanes = true;
  auto r = FrameReader::open(path, options);
  return r ? std::move(*r) : nullptr;
}

// A few frames of a source, decoded once.
std::vector<VideoFrame> heldFrames(const char* env, int phase) {
  std::vector<VideoFrame> frames;
  if (const char* path = sourcePath(env)) {
    if (auto reader = openReader(path))
      for (int i = 0; i < kHeldFrames; ++i)
        if (auto f = reader->next(); f && *f) frames.push_back(**f);
  }
  while (frames.empty() || frames.size() < size_t(kHeldFrames)) frames.push_back(gradient(phase + int(frames.size())));
  return frames;
}

Clip clipOf(ClipType type) {
  Clip c;
  c.mediaType = c.sourceClipType = type;
  c.durationFrames = 1 << 30;
  return c;
}

std::vector<LayerPlan> oneLayer() {
  LayerPlan base;
  base.source = LayerPlan::Source::track(kTrackA);
  base.clip = clipOf(ClipType::video);
  base.natSize = {kW, kH};
  return {base};
}

std::vector<LayerPlan> threeLayers() {
  LayerPlan base = oneLayer().front();
  BlurRegion face = BlurRegion::drawn(BlurRegion::Shape::ellipse, {0.125, 0.185, 0.25, 0.33});
  face.radius = 30;
  face.feather = 12;
  Clip blurred = *base.clip;
  blurred.blurRegions = std::vector<BlurRegion>{face};
  base.clip = blurred;

  LayerPlan pip;
  pip.source = LayerPlan::Source::track(kTrackB);
  Clip inset = clipOf(ClipType::video);
  inset.transform = {0.68, 0.4, 0.5, 0.5, 8, false, false};
  inset.opacity = 0.8;
  inset.blendMode = BlendMode::screen;
  pip.clip = inset;
  pip.natSize = {kW, kH};

  LayerPlan caption;
  caption.source = LayerPlan::Source::text();
  Clip words = clipOf(ClipType::text);
  words.textContent = "Every word of this caption pops in on its beat";
  words.textAnimation = TextAnimation{TextAnimation::Preset::wordPop, 6, std::nullopt};
  words.transform = {0.5, 0.82, 0.8, 0.16, 0, false, false};
  words.durationFrames = 90;
  caption.clip = words;
  caption.natSize = {kW, kH};
  return {base, pip, caption};
}

struct Rig {
  std::shared_ptr<TremvaloCompositor> compositor = TremvaloCompositor::make();
  std::shared_ptr<RenderContext> context = [] {
    auto c = std::make_shared<RenderContext>();
    c->renderSize = {kW, kH};
    return c;
  }();
  std::shared_ptr<CompositorInstruction> instruction;

  // `planar`: frames as the viewer asks for them (RenderContext::planarPreview).
  explicit Rig(std::vector<LayerPlan> layers, bool planar = false)
      : instruction(std::make_shared<CompositorInstruction>(
            MediaTimeRange{MediaTime::zero(), MediaTime(1 << 30, 30)}, std::move(layers), SizeF{kW, kH}, 30)) {
    context->planarPreview = planar;
  }

  std::shared_ptr<CompositionRequest> start(int64_t frame, std::unordered_map<int32_t, VideoFrame> sources) {
    auto request = std::make_shared<CompositionRequest>(MediaTime(frame % 90, 30), instruction, std::move(sources),
                                                        context);
    compositor->startRequest(request);
    return request;
  }
  static bool composed(const std::shared_ptr<CompositionRequest>& r) {
    return r->wait().status == CompositorOutcome::Status::composed;
  }
  bool compose(int64_t frame, std::unordered_map<int32_t, VideoFrame> sources) {
    return composed(start(frame, std::move(sources)));
  }
};

void reportFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// CPU seconds of every thread of the process so far: what a frame costs
// on a machine others share, where the wall time says little.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_OneLayer(benchmark::State& state) {
  Rig rig(oneLayer());
  const auto a = heldFrames("TREMVALO_BENCH_SOURCE_A", 0);
  int64_t n = 0;
  for (auto _ : state) {
    if (!rig.compose(n, {{kTrackA, a[n % a.size()]}})) state.SkipWithError("frame failed");
    ++n;
  }
  reportFps(state);
}
BENCHMARK(BM_OneLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void threeLayersHeld(benchmark::State& state, bool planar) {
  Rig rig(threeLayers(), planar);
  const auto a = heldFrames("TREMVALO_BENCH_SOURCE_A", 0);
  const auto b = heldFrames("TREMVALO_BENCH_SOURCE_B", 5);
  int64_t n = 0;
  const double cpu = processCpuSeconds();
  for (auto _ : state) {
    if (!rig.compose(n, {{kTrackA, a[n % a.size()]}, {kTrackB, b[n % b.size()]}})) state.SkipWithError("frame failed");
    ++n;
  }
  reportFps(state);
  state.counters["cpu_ms_per_frame"] = (processCpuSeconds() - cpu) * 1000 / double(std::max<int64_t>(n, 1));
}
void BM_ThreeLayers(benchmark::State& state) { threeLayersHeld(state, false); }
BENCHMARK(BM_ThreeLayers)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture as the viewer takes it: in its sources' YUV.
void BM_ThreeLayersViewer(benchmark::State& state) { threeLayersHeld(state, true); }
BENCHMARK(BM_ThreeLayersViewer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sources read frame by frame, one reader per track on a thread of its
// own (as the tracks are), from the start again at their end.
class Sources {
 public:
  bool open(benchmark::State& state, bool both = true) {
    pa_ = sourcePath("TREMVALO_BENCH_SOURCE_A");
    pb_ = both ? sourcePath("TREMVALO_BENCH_SOURCE_B") : nullptr;
    if (!pa_ || (both && !pb_)) {
      state.SkipWithError("set TREMVALO_BENCH_SOURCE_A and TREMVALO_BENCH_SOURCE_B");
      return false;
    }
    ra_ = openReader(pa_);
    if (both) rb_ = openReader(pb_);
    if (!ra_ || (both && !rb_)) state.SkipWithError("cannot open the sources");
    return ra_ && (!both || rb_);
  }
  // The next frame of each source, by track.
  std::optional<std::unordered_map<int32_t, VideoFrame>> next() {
    std::future<std::optional<VideoFrame>> second;
    if (rb_) second = std::async(std::launch::async, [this] { return nextOf(rb_, pb_); });
    auto fa = nextOf(ra_, pa_);
    std::unordered_map<int32_t, VideoFrame> frames;
    if (second.valid()) {
      auto fb = second.get();
      if (!fb) return std::nullopt;
      frames.emplace(kTrackB, std::move(*fb));
    }
    if (!fa) return std::nullopt;
    frames.emplace(kTrackA, std::move(*fa));
    return frames;
  }

 private:
  static std::optional<VideoFrame> nextOf(std::unique_ptr<FrameReader>& r, const char* path) {
    for (int attempt = 0; attempt < 2 && r; ++attempt) {
      if (auto f = r->next(); f && *f) return **f;
      r = openReader(path);
    }
    return std::nullopt;
  }
  const char* pa_ = nullptr;
  const char* pb_ = nullptr;
  std::unique_ptr<FrameReader> ra_, rb_;
};

// Decoding alone: what bounds the decoded runs below.
void BM_DecodeBoth(benchmark::State& state) {
  Sources sources;
  if (!sources.open(state)) return;
  for (auto _ : state)
    if (!sources.next()) state.SkipWithError("cannot decode the sources");
  reportFps(state);
}
BENCHMARK(BM_DecodeBoth)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding the sources as well: the next frames decode while the
// compositor draws the current one, as a player or export does.
void composeDecoded(benchmark::State& state, std::vector<LayerPlan> layers, bool both, bool planar = false) {
  Sources sources;
  if (!sources.open(state, both)) return;
  Rig rig(std::move(layers), planar);
  std::shared_ptr<CompositionRequest> inFlight;
  int64_t n = 0;
  for (auto _ : state) {
    auto frames = sources.next();
    if (inFlight && !Rig::composed(inFlight)) state.SkipWithError("frame failed");
    if (!frames) {
      state.SkipWithError("cannot decode the sources");
      break;
    }
    inFlight = rig.start(n++, std::move(*frames));
  }
  if (inFlight) Rig::composed(inFlight);
  reportFps(state);
}

void BM_OneLayerDecoded(benchmark::State& state) { composeDecoded(state, oneLayer(), false); }
BENCHMARK(BM_OneLayerDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreeLayersDecoded(benchmark::State& state) { composeDecoded(state, threeLayers(), true); }
BENCHMARK(BM_ThreeLayersDecoded)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThreeLayersDecodedViewer(benchmark::State& state) { composeDecoded(state, threeLayers(), true, true); }
BENCHMARK(BM_ThreeLayersDecodedViewer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QGuiApplication>(argc, argv); }
