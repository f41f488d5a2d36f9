// The Adjust tab's share of a slider drag and the histogram binning.
//
// LiveMove: one live exposure move over 10 selected clips, the edit itself
// (the session's live clip change running upsertControl on each clip's
// effect list, no inspector shown). Its reference in the same run is the
// Video tab's live Scale edit over the same clips, the same session call
// with a plain field write.
//
// Binning: the luma/RGB (256 bins) and hue (96 bins) histograms of one
// 320 × 180 picture, against the colour scopes' pass over the same pixels.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "core/platform/defaults/UserDefaults.h"
#include "engine/compositing/kernels/ColorScopes.h"
#include "engine/compositing/kernels/FrameHistograms.h"
#include "session/editor/EditorViewModel.h"
#include "views/inspector/tabs/AdjustParameters.h"

using namespace tremvalo;

namespace {

struct Session {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
  std::vector<std::string> ids;

  explicit Session(int clips) {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    Timeline t;
    Track lane;
    lane.type = ClipType::video;
    for (int i = 0; i < clips; ++i) {
      Clip c;
      c.id = "c" + std::to_string(i);
      c.mediaRef = "m";
      c.startFrame = int64_t(i) * 100;
      c.durationFrames = 100;
      // A graded clip: a few effects already on it.
      c.effects = std::vector<Effect>{EffectRegistry::descriptor("color.contrast")->makeEffect(),
                                      EffectRegistry::descriptor("stylize.vignette")->makeEffect()};
      c.effects->at(0).params["amount"].value = 1.2;
      c.effects->at(1).params["amount"].value = 0.3;
      ids.push_back(c.id);
      lane.clips.push_back(c);
    }
    t.tracks = {lane};
    vm->setTimelines({t});
  }
};

void BM_LiveMove_Exposure_10Clips(benchmark::State& state) {
  Session s(10);
  const adjust::EffectControl ev{"color.exposure", "ev", {}, {}};
  double v = 0.01;
  for (auto _ : state) {
    v = v >= 2.9 ? 0.01 : v + 0.01;
    s.vm->applyClipProperties(s.ids, false, [&](Clip& c) {
      adjust::editEffects(c, [&](std::vector<Effect>& l) { adjust::upsertControl(l, ev, v); });
    });
  }
}

void BM_LiveMove_ScaleReference_10Clips(benchmark::State& state) {
  Session s(10);
  double v = 0.5;
  for (auto _ : state) {
    v = v >= 2 ? 0.5 : v + 0.01;
    s.vm->applyClipProperties(s.ids, false, [&](Clip& c) { s.vm->writeScale(c, v); });
  }
}

std::vector<uint8_t> noisePicture() {
  std::vector<uint8_t> px(size_t(320) * 180 * 4);
  std::mt19937 rng(7);
  for (auto& b : px) b = uint8_t(rng());
  return px;
}

void BM_Bin_YRGB_320x180(benchmark::State& state) {
  const auto px = noisePicture();
  for (auto _ : state) benchmark::DoNotOptimize(FrameHistograms::yrgb(px.data(), 320, 180, 320 * 4, 256));
}

void BM_Bin_Hue_320x180(benchmark::State& state) {
  const auto px = noisePicture();
  for (auto _ : state) benchmark::DoNotOptimize(FrameHistograms::hue(px.data(), 320, 180, 320 * 4, 96));
}

void BM_Bin_ScopesReference_320x180(benchmark::State& state) {
  const auto px = noisePicture();
  for (auto _ : state) benchmark::DoNotOptimize(ColorScopes::measureSamples(px.data(), 320 * 180));
}

}  // namespace

BENCHMARK(BM_LiveMove_Exposure_10Clips);
BENCHMARK(BM_LiveMove_ScaleReference_10Clips);
BENCHMARK(BM_Bin_YRGB_320x180);
BENCHMARK(BM_Bin_Hue_320x180);
BENCHMARK(BM_Bin_ScopesReference_320x180);

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
