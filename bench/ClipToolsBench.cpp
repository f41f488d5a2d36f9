// The clip tools against the session operations they wrap, on a timeline
// of 10,000 clips (10 tracks of 1,000): add_clips, move_clips,
// set_clip_properties (one clip's volume and opacity; 250 clips slowed at
// once) and split_clips through their handlers (checks, snapshot, edit,
// mutation delta) and the bare session edit alone; then a scan of 200
// skills. scripts/bench-clip-tools prints the ratios together
// with the peers it times itself (ffmpeg, sha256sum).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <filesystem>
#include <fstream>

#include "core/models/MediaAsset.h"
#include "core/platform/base/CNumbers.h"
#include "core/platform/media/FrameGrabber.h"
#include "core/platform/undo/UndoManager.h"
#include "core/platform/vision/FaceDetector.h"
#include "engine/audio/AudioTrackReader.h"
#include "services/agent/skills/SkillStore.h"
#include "services/agent/tools/ToolExecutor.h"
#include "session/editor/EditorViewModel.h"

using namespace tremvalo;

namespace {

constexpr int kTracks = 10;
constexpr int kClipsPerTrack = 1000;
constexpr int64_t kClipFrames = 60;

// The session keeps its undo steps as a document's does: every edit,
// the tool's and the bare one alike, files its step.
UndoManager& undoManager() {
  static UndoManager undo;
  return undo;
}

std::unique_ptr<EditorViewModel> session() {
  auto vm = std::make_unique<EditorViewModel>();
  vm->setUndoManager(&undoManager());
  Timeline t;
  t.id = "BENCH";
  t.name = "Bench";
  t.settingsConfigured = true;
  for (int ti = 0; ti < kTracks; ++ti) {
    Track track;
    track.id = "T" + std::to_string(ti);
    for (int ci = 0; ci < kClipsPerTrack; ++ci) {
      Clip c;
      c.id = "c" + std::to_string(ti) + "_" + std::to_string(ci);
      c.mediaRef = "media";
      c.startFrame = ci * kClipFrames;
      c.durationFrames = kClipFrames;
      track.clips.push_back(c);
    }
    t.tracks.push_back(track);
  }
  vm->setTimelines({t});
  vm->setActiveTimelineId("BENCH");
  vm->setMediaAssets({std::make_shared<MediaAsset>("media", QUrl::fromLocalFile("/dev/null"), ClipType::video,
                                                   "Media", 3600.0)});
  return vm;
}

EditorViewModel& shared() {
  static std::unique_ptr<EditorViewModel> vm = session();
  return *vm;
}

// Each iteration edits the middle of track 5 and is undone by a reset of
// that one track outside the timing, where the main loop's turn also ends
// (closing the step the turn filed) and the steps are let go.
template <class Edit>
void run(benchmark::State& state, Edit edit) {
  EditorViewModel& vm = shared();
  const Timeline original = vm.timeline();
  for (auto _ : state) {
    edit(vm);
    state.PauseTiming();
    QCoreApplication::sendPostedEvents();
    undoManager().removeAllActions();
    vm.setTimeline(original);
    state.ResumeTiming();
  }
}

const std::string kMiddle = "c5_500";

void BM_AddClipsTool(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) {
    ToolExecutor::addClips(vm, Json::parse(R"({"entries":[{"mediaRef":"media","trackIndex":5,"startFrame":30000,"endFrame":30030}]})"));
  });
}
void BM_AddClipsSession(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) {
    vm.withTimelineSwap("Add Clip", true, [&] {
      vm.clearRegion(5, 30000, 30030, false, {});
      // As the tool places it: with its linked sound when the media has one.
      vm.placeClip(*vm.mediaAssets().front(), 5, 30000, 30, true);
    });
  });
}
void BM_MoveClipsTool(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) {
    ToolExecutor::moveClips(vm, Json::parse(R"({"moves":[{"clipId":"c5_500","toFrame":30010}]})"));
  });
}
void BM_MoveClipsSession(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) { vm.moveClips({{kMiddle, 5, 30010}}); });
}
void BM_SetClipPropertiesTool(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) {
    ToolExecutor::setClipProperties(vm, Json::parse(R"({"clipIds":["c5_500"],"volume":0.5,"opacity":0.7})"));
  });
}
void BM_SetClipPropertiesSession(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) {
    vm.commitClipProperty(kMiddle, [](Clip& c) {
      c.volume = 0.5;
      c.opacity = 0.7;
    });
  });
}
// Every fourth clip of track 5 slowed to half speed in one step: each
// reaches over the clip after it, and the rest of the track moves on.
const std::vector<std::string>& everyFourthOfTrack5() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (int ci = 0; ci < kClipsPerTrack; ci += 4) out.push_back("c5_" + std::to_string(ci));
    return out;
  }();
  return ids;
}
void BM_SlowManyClipsTool(benchmark::State& s) {
  const Json args{{"clipIds", everyFourthOfTrack5()}, {"speed", 0.5}};
  run(s, [&](EditorViewModel& vm) { ToolExecutor::setClipProperties(vm, args); });
}
void BM_SlowManyClipsSession(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) { vm.commitClipSpeed(everyFourthOfTrack5(), 0.5); });
}
void BM_SplitClipsTool(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) {
    ToolExecutor::splitClips(vm, Json::parse(R"({"trackIndex":5,"frames":[30030]})"));
  });
}
void BM_SplitClipsSession(benchmark::State& s) {
  run(s, [](EditorViewModel& vm) { vm.splitClips({{5, 30030}}); });
}

// 200 skills in a private HOME (TREMVALO_BENCH_SKILLS_HOME, made by the
// script so that sha256sum reads the same files).
void BM_SkillScan200(benchmark::State& s) {
  const QByteArray home = qgetenv("TREMVALO_BENCH_SKILLS_HOME");
  if (home.isEmpty()) {
    s.SkipWithError("TREMVALO_BENCH_SKILLS_HOME is not set");
    return;
  }
  qputenv("HOME", home);
  for (auto _ : s) benchmark::DoNotOptimize(SkillStore::scan());
}

// Level reads over a long WAV (TREMVALO_BENCH_WAV): the whole file as
// 16 kHz mono, as the smoothing and ripple guards read their windows.
void BM_LevelRead(benchmark::State& s) {
  const QByteArray wav = qgetenv("TREMVALO_BENCH_WAV");
  if (wav.isEmpty()) {
    s.SkipWithError("TREMVALO_BENCH_WAV is not set");
    return;
  }
  for (auto _ : s) {
    auto samples = AudioTrackReader::readMonoFloats(wav.toStdString(), 16000);
    benchmark::DoNotOptimize(samples ? ToolExecutor::rmsDb(*samples) : std::nullopt);
  }
}

// One joint's face check on TREMVALO_BENCH_MP4: two stills and two detections.
void BM_JointFaceCheck(benchmark::State& s) {
  const QByteArray mp4 = qgetenv("TREMVALO_BENCH_MP4");
  if (mp4.isEmpty()) {
    s.SkipWithError("TREMVALO_BENCH_MP4 is not set");
    return;
  }
  for (auto _ : s)
    for (double at : {1.0, 1.24}) {
      auto still = FrameGrabber::grab(mp4.toStdString(), at, 0.1, 480);
      if (still) benchmark::DoNotOptimize(FaceDetector::detect(*still));
    }
}

}  // namespace

BENCHMARK(BM_LevelRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JointFaceCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddClipsTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddClipsSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveClipsTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveClipsSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetClipPropertiesTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetClipPropertiesSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowManyClipsTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowManyClipsSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitClipsTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitClipsSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkillScan200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tremvalo::keepProcessNumbersInCLocale();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
