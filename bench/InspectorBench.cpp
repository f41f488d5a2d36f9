// The inspector's Video tab on 1 and 10 keyframed clips: what one playhead
// tick costs (and how many widgets it creates: none), and one live step of
// a Scale scrub over 10 clips (the session's live edit with its picture
// refresh, and the inspector following it). The reference in the same run
// is the same tick with no inspector shown, so the figures read as the
// inspector's share of a tick.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "core/platform/defaults/UserDefaults.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/tabs/VideoTab.h"

using namespace tremvalo;

namespace {

struct Session {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
  std::unique_ptr<InspectorView> view;

  Session(int clips, bool withInspector) {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    Timeline t;
    Track track;
    track.type = ClipType::video;
    std::set<std::string> ids;
    for (int i = 0; i < clips; ++i) {
      Clip c;
      c.id = "c" + std::to_string(i);
      c.mediaRef = "m";
      c.startFrame = 0;
      c.durationFrames = 3000;
      for (auto* track : {&c.opacityTrack, &c.rotationTrack}) {
        track->emplace();
        for (int k = 0; k < 20; ++k) (*track)->keyframes.push_back({k * 150, double(k % 2), Interpolation::smooth});
      }
      c.scaleTrack.emplace();
      for (int k = 0; k < 20; ++k) c.scaleTrack->keyframes.push_back({k * 150, {0.5 + k * 0.01, 0.5}, Interpolation::linear});
      ids.insert(c.id);
      Track lane;
      lane.type = ClipType::video;
      lane.clips = {c};
      t.tracks.push_back(lane);
    }
    vm->setTimelines({t});
    vm->setSelectedClipIds(ids);
    if (withInspector) {
      view = std::make_unique<InspectorView>(*vm, [] { return true; });
      view->resize(420, 900);
      view->show();
      QCoreApplication::processEvents();
    }
  }
};

void tick(benchmark::State& state, bool withInspector) {
  Session s(int(state.range(0)), withInspector);
  const int builds = s.view ? s.view->buildCount() : 0;
  const qsizetype widgets = s.view ? s.view->findChildren<QWidget*>().size() : 0;
  int64_t frame = 0;
  for (auto _ : state) s.vm->playheadState().setTimelineFrame(frame++ % 3000);
  if (s.view) {
    state.counters["builds_per_tick"] = double(s.view->buildCount() - builds) / double(state.iterations());
    state.counters["widgets_created"] = double(s.view->findChildren<QWidget*>().size() - widgets);
  }
}

void BM_PlayheadTick_NoInspector(benchmark::State& state) { tick(state, false); }
void BM_PlayheadTick_VideoTab(benchmark::State& state) { tick(state, true); }

void BM_ScaleScrubStep_10Clips(benchmark::State& state) {
  Session s(10, true);
  auto* tab = s.view->currentPane()->findChild<VideoTab*>();
  ScrubbableNumberField* scale = tab->scaleField();
  double v = 0.5;
  for (auto _ : state) {
    v = v >= 2 ? 0.5 : v + 0.01;
    scale->onChanged(v);  // what one drag event hands the tab
  }
}

}  // namespace

BENCHMARK(BM_PlayheadTick_NoInspector)->Arg(1)->Arg(10);
BENCHMARK(BM_PlayheadTick_VideoTab)->Arg(1)->Arg(10);
BENCHMARK(BM_ScaleScrubStep_10Clips);

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
