// The timeline's pointer work per event, against a 60 Hz frame (16.7 ms):
// a marquee drag over 5,000 clips whose video and sound are linked (link
// expansion on every event), a snapping move drag over 2,000 clips, and
// the release of a move on a timeline of 10,000 clips. The reference in
// the same run walks the 5,000 clip rectangles once, the least any
// marquee event must do. scripts/bench-timeline-input prints the shares.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include "GuiBenchmarkMain.h"
#include "LinkedLanes.h"
#include "core/platform/defaults/UserDefaults.h"
#include "session/editor/EditorViewModel.h"
#include "views/timeline/TimelineView.h"

using namespace tremvalo;

namespace {

// Video clips on the upper half of the tracks, each linked to a sound clip
// on the lower half.
struct Session {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
  std::unique_ptr<TimelineView> view;
  Session(int trackPairs, int clipsPerTrack) {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    const Timeline t = bench::linkedLanes(trackPairs, clipsPerTrack, 42, 40, [](Clip& c, int) { c.trimEndFrame = 1000; });
    vm->setTimelines({t});
    vm->setZoomScale(1);
    view = std::make_unique<TimelineView>(*vm);
    view->resize(1920, 1200);
    view->updateContentSize();
  }
  TimelineInputController& input() { return view->inputController(); }
};

using Pointer = TimelineInputController::Pointer;

void BM_MarqueeEvent5000(benchmark::State& state) {
  Session s(5, 500);  // 5,000 clips: 2,500 linked pairs
  const TimelineGeometry g = s.view->geometry();
  const double below = g.contentBottom() - 5;
  s.input().mouseDown(Pointer{{21000, below}, {}}, g);  // empty area after the last clips
  double x = 0;
  for (auto _ : state) {
    x = x > 20000 ? 0 : x + 97;
    s.input().mouseDragged(Pointer{{x, 90}, {}}, g);
  }
  s.input().mouseUp(Pointer{{x, 90}, {}});
}
BENCHMARK(BM_MarqueeEvent5000)->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_ReferenceRectWalk5000(benchmark::State& state) {
  Session s(5, 500);
  const TimelineGeometry g = s.view->geometry();
  const QRectF r(0, 90, 9000, 400);
  for (auto _ : state) {
    int hits = 0;
    const Timeline& t = s.vm->activeTimeline();
    for (size_t i = 0; i < t.tracks.size(); ++i)
      for (const Clip& c : t.tracks[i].clips) hits += g.clipRect(c, static_cast<int64_t>(i)).intersects(r);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_ReferenceRectWalk5000)->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_SnappingMoveEvent2000(benchmark::State& state) {
  Session s(2, 500);  // 2,000 clips
  const TimelineGeometry g = s.view->geometry();
  s.input().mouseDown(Pointer{{20, g.laneTop(0) + 25}, {}}, g);
  double x = 20;
  for (auto _ : state) {
    x = x > 20000 ? 20 : x + 13;
    s.input().mouseDragged(Pointer{{x, g.laneTop(0) + 25}, {}}, g);
  }
  s.input().mouseUp(Pointer{{20, g.laneTop(0) + 25}, {}});
}
BENCHMARK(BM_SnappingMoveEvent2000)->Unit(benchmark::kMicrosecond)->MinTime(1);

void BM_MoveRelease10000(benchmark::State& state) {
  Session s(5, 1000);  // 10,000 clips
  const TimelineGeometry g = s.view->geometry();
  // The last clip of the first lane, moved right and back, with its sound.
  const double y = g.laneTop(0) + 25;
  double from = 999 * 42 + 20;
  for (auto _ : state) {
    const double to = from + 200;
    s.input().mouseDown(Pointer{{from, y}, {}}, g);
    s.input().mouseDragged(Pointer{{to, y}, {}}, g);
    s.input().mouseUp(Pointer{{to, y}, {}});
    state.PauseTiming();
    s.input().mouseDown(Pointer{{to, y}, {}}, g);
    s.input().mouseDragged(Pointer{{from, y}, {}}, g);
    s.input().mouseUp(Pointer{{from, y}, {}});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MoveRelease10000)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
