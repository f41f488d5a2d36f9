// The text inspector over 20 text clips: one live step of a Size scrub
// (the session's live style change and box refit, and the tab following
// it), counting the preview rebuilds it asks for (none before the
// commit), against one live step of the Video tab's scale scrub on the
// same number of clips in the same run; and building the font menu from
// the installed families.
#include <benchmark/benchmark.h>

#include "GuiBenchmarkMain.h"

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <memory>

#include "core/platform/defaults/UserDefaults.h"
#include "core/utilities/BundledFonts.h"
#include "session/editor/EditorViewModel.h"
#include "views/controls/FontPickerField.h"
#include "views/controls/ScrubbableNumberField.h"
#include "views/inspector/InspectorView.h"
#include "views/inspector/tabs/TextTab.h"

using namespace tremvalo;

namespace {

struct CountingEngine : VideoEngine {
  int rebuilds = 0;
  void rebuild() override { ++rebuilds; }
};

struct Session {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  std::unique_ptr<EditorViewModel> vm;
  std::unique_ptr<InspectorView> view;
  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();

  Session(int clips, ClipType type) {
    SessionServices services;
    services.defaults = &defaults;
    vm = std::make_unique<EditorViewModel>(std::move(services));
    vm->setVideoEngine(engine);
    Timeline t;
    std::set<std::string> ids;
    for (int i = 0; i < clips; ++i) {
      Clip c;
      c.id = "c" + std::to_string(i);
      c.mediaType = c.sourceClipType = type;
      if (type == ClipType::text) c.textContent = "Caption number " + std::to_string(i);
      else c.mediaRef = "m";
      c.durationFrames = 300;
      Track lane;
      lane.type = type;
      lane.clips = {c};
      t.tracks.push_back(lane);
      ids.insert(c.id);
    }
    vm->setTimelines({t});
    vm->setSelectedClipIds(ids);
    view = std::make_unique<InspectorView>(*vm, [] { return true; });
    view->resize(420, 900);
    view->show();
    QCoreApplication::processEvents();
  }
};

void BM_TextSizeScrubStep(benchmark::State& state) {
  Session s(20, ClipType::text);
  TextTab* tab = s.view->currentPane()->findChild<TextTab*>();
  double size = 40;
  for (auto _ : state) {
    size = size >= 200 ? 40 : size + 1;
    tab->sizeField()->onChanged(size);
  }
  state.counters["rebuilds_before_commit"] = s.engine->rebuilds;
}

void BM_VideoScaleScrubStep_Reference(benchmark::State& state) {
  Session s(20, ClipType::video);
  double scale = 0.5;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.push_back("c" + std::to_string(i));
  for (auto _ : state) {
    scale = scale >= 1.5 ? 0.5 : scale + 0.01;
    for (const std::string& id : ids) s.vm->applyScale(id, scale);
  }
}

void BM_FontMenuBuild(benchmark::State& state) {
  FontPickerField field;
  state.counters["families"] = double(BundledFonts::systemFamiliesForPicker().size());
  for (auto _ : state) {
    QMenu menu;
    field.buildMenu(menu);
    benchmark::DoNotOptimize(menu.actions().size());
  }
}

}  // namespace

BENCHMARK(BM_TextSizeScrubStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoScaleScrubStep_Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontMenuBuild)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return tremvalo::bench::runWithApplication<QApplication>(argc, argv); }
