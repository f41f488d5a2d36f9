// The reel pipeline's heavy steps, each against its peer in the same run
// (scripts/bench-reels prints the ratios): face sampling of a 36 s 1080p30
// segment against ffmpeg decoding it at 2.5 frames a second into 480×480;
// one Haar pass over a sampled frame; the three-frame screen analysis
// against three runs of the tesseract command; building a 60 s reel of 20
// scenes with captions.
//
//   REELS_BENCH_VIDEO  the 36 s 1080p30 file
//   REELS_BENCH_SLIDE  a 1280×720 video with text on it
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>
#include <QTemporaryDir>

#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/media/FrameGrabber.h"
#include "core/platform/undo/UndoManager.h"
#include "core/platform/vision/FaceDetector.h"
#include "services/reels/ReelBuilder.h"
#include "services/reels/ReelFrameAnalyzer.h"
#include "session/editor/EditorViewModel.h"

using namespace tremvalo;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void BM_FaceSampling36s(benchmark::State& state) {
  const ReelFrameAnalyzer::SourceInfo source{env("REELS_BENCH_VIDEO"), 1920, 1080};
  const auto readers = ReelFrameAnalyzer::defaultReaders();
  size_t frames = 0;
  for (auto _ : state) {
    auto samples = readers.sampleFaces(source, {0, 36}, CancellationToken());
    frames = samples ? samples->times.size() : 0;
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = double(frames);
  if (frames == 0) state.SkipWithError("no frames sampled");
}

void BM_HaarOneFrame(benchmark::State& state) {
  auto frame = FrameGrabber::grab(env("REELS_BENCH_VIDEO"), 10, 0.1, 480);
  if (!frame) return state.SkipWithError("no frame");
  for (auto _ : state) benchmark::DoNotOptimize(FaceDetector::detect(*frame));
}

void BM_ScreenRegionThreeFrames(benchmark::State& state) {
  const ReelFrameAnalyzer::SourceInfo source{env("REELS_BENCH_SLIDE"), 1280, 720};
  const auto readers = ReelFrameAnalyzer::defaultReaders();
  for (auto _ : state)
    benchmark::DoNotOptimize(readers.screenRegion(source, {0, 4}, {}, {"pricing"}, CancellationToken()));
}

void BM_BuildReel60s20Scenes(benchmark::State& state) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("preferences.json"));
  UndoManager undo;
  SessionServices services;
  services.defaults = &defaults;
  EditorViewModel session(std::move(services));
  session.setUndoManager(&undo);
  auto source = std::make_shared<MediaAsset>("SRC", QUrl::fromLocalFile("/bench/talk.mp4"), ClipType::video, "talk",
                                             600.0);
  source->setSourceWidth(1920);
  source->setSourceHeight(1080);
  session.setMediaAssets({source});
  ReelBuilder::Input input;
  input.asset = source;
  input.idea.title = "Ідея";
  input.idea.hook = "Три речі, які варто знати";
  static const char* vocabulary[] = {"отже", "камера", "повільно", "рухається", "поки", "ми", "говоримо", "про", "світло"};
  for (int scene = 0; scene < 20; ++scene) {
    const double lower = scene * 20.0, upper = lower + 3;
    input.idea.segments.push_back({lower, upper});
    ReelSegmentFraming::Mode mode = ReelSegmentFraming::Single{{{lower, {0.3, 0, 0.3, 1}}, {upper, {0.35, 0, 0.28, 0.9}}}};
    if (scene % 5 == 3) mode = ReelSegmentFraming::Duet{{0.2, 0.3, 0.1, 0.2}, {0.6, 0.3, 0.1, 0.2}};
    if (scene % 7 == 5) mode = ReelSegmentFraming::Fill{};
    input.framings.push_back({{{lower, upper, mode}}});
    std::string text;
    for (int w = 0; w < 9; ++w) {
      const double t = lower + w * 0.33;
      input.transcript.words.push_back({vocabulary[(scene + w) % 9], t, t + 0.28, std::nullopt});
      text += std::string(w ? " " : "") + vocabulary[(scene + w) % 9];
    }
    input.transcript.segments.push_back({text, lower, upper, std::nullopt});
  }
  for (auto _ : state) {
    auto result = ReelBuilder::build(input, session);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    QCoreApplication::processEvents();
    undo.undo();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_FaceSampling36s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HaarOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenRegionThreeFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BuildReel60s20Scenes)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
