// Edit to the viewer's new picture on a session of 1,000 and 10,000 clips
// with the panels the window attaches (timeline, inspector, preview with
// its engine, player and system compositor), offscreen: a split at the
// playhead, the release of a 200 px move drag, a trim of the clip's end to
// the playhead, an opacity change and an undo; and Space to the first
// picture of playback.
//
//   picture_ms  wall time from the edit (or Space) to the player handing
//               the viewer its first frame after it (the iteration time;
//               median_ms and p95_ms of the iterations beside the mean)
//   plan_ms     wall time until the whole plan is installed
//   main_ms     the main thread's CPU time over picture_ms
//   instant     share of gestures whose first picture was the single-frame
//               build
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>
#include <functional>
#include <map>
#include <memory>

#include "GuiBenchmarkMain.h"
#include "LinkedLanes.h"
#include "editor/viewmodel/EditorViewModel.h"
#include "inspector/InspectorView.h"
#include "models/MediaAsset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/document/Document.h"
#include "platform/memory/MemoryPolicy.h"
#include "platform/undo/UndoManager.h"
#include "preview/PreviewVideoEngine.h"
#include "preview/PreviewView.h"
#include "timeline/MediaVisualCacheService.h"
#include "timeline/TimelineContainerView.h"
#include "timeline/TimelineView.h"

using namespace tremvalo;

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

constexpr int kClipFrames = bench::kEditClipFrames;
constexpr int kPitch = bench::kEditPitch;

struct Session {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("preferences.json")};
  UndoManager undo;
  std::unique_ptr<EditorViewModel> vm;
  std::unique_ptr<TimelineContainerView> panel;
  TimelineView* timeline = nullptr;
  std::unique_ptr<InspectorView> inspector;
  std::unique_ptr<PreviewView> preview;
  bool ready = false;

  Session(int trackPairs, int clipsPerTrack) {
    const QString media = dir.filePath("clip.mp4");
    const int rc = QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30",
                                                "-f", "lavfi", "-i", "sine=frequency=440", "-t", "4", "-pix_fmt",
                                                "yuv420p", "-shortest", media});
    if (rc != 0) return;
    SessionServices services;
    services.defaults = &defaults;
    services.mediaVisualCache = std::make_unique<MediaVisualCacheService>(DiskCache{dir.path().toStdString()});
    vm = std::make_unique<EditorViewModel>(std::move(services));
    undo.setLevelsOfUndo(Document::kUndoLevels);
    vm->setUndoManager(&undo);
    MediaManifestEntry e;
    e.id = "m";
    e.name = "clip";
    e.type = ClipType::video;
    e.source = MediaSource::external(media.toStdString());
    e.duration = 4;
    e.sourceWidth = 320;
    e.sourceHeight = 180;
    MediaManifest manifest;
    manifest.entries.push_back(e);
    vm->setMediaManifest(manifest);
    vm->setMediaAssets({std::make_shared<MediaAsset>(e, QUrl::fromLocalFile(media))});
    vm->setTimelines({bench::editBenchTimeline(trackPairs, clipsPerTrack)});
    vm->setZoomScale(1);
    panel = std::make_unique<TimelineContainerView>(*vm);
    panel->resize(2020, 600);
    panel->show();
    timeline = &panel->timelineView();
    inspector = std::make_unique<InspectorView>(*vm, [] { return true; });
    inspector->resize(420, 900);
    inspector->show();
    preview = std::make_unique<PreviewView>(*vm);
    preview->resize(960, 540);
    preview->show();
    ready = settle(120000);
  }
  ~Session() {
    inspector.reset();
    panel.reset();
    preview.reset();
    if (vm) vm->setUndoManager(nullptr);
  }

  PreviewVideoEngine& engine() const { return *preview->engine(); }

  // Until no build is pending and the player has been still a moment.
  bool settle(int ms) {
    QElapsedTimer t;
    t.start();
    int64_t seen = -1;
    QElapsedTimer still;
    still.start();
    while (t.elapsed() < ms) {
      QEventLoop loop;
      QTimer::singleShot(20, &loop, &QEventLoop::quit);
      loop.exec();
      const int64_t shown = engine().player().presentedFrameCount();
      if (engine().isRebuildPending() || shown != seen) {
        seen = shown;
        still.restart();
      } else if (still.elapsed() > 150) {
        return true;
      }
    }
    return false;
  }
};

struct Figures {
  double picture = 0, plan = 0, cpu = 0;
  int instant = 0, n = 0;
  std::vector<double> pictures;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// The gesture, then the event loop until the first new frame and the plan.
void measure(Session& s, Figures& f, benchmark::State& state, const std::function<void()>& gesture) {
  const int64_t shown0 = s.engine().player().presentedFrameCount();
  const int64_t instants0 = s.engine().instantsShown();
  QElapsedTimer wall;
  const double cpu0 = threadCpuSeconds();
  wall.start();
  gesture();
  double picture = -1, plan = -1, cpu = 0;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (picture < 0 && s.engine().player().presentedFrameCount() > shown0) {
      picture = double(wall.nsecsElapsed()) / 1e6;
      cpu = threadCpuSeconds() - cpu0;
    }
    if (plan < 0 && !s.engine().isRebuildPending()) plan = double(wall.nsecsElapsed()) / 1e6;
    if ((picture >= 0 && plan >= 0) || wall.elapsed() > 20000) loop.quit();
  });
  poll.start();
  loop.exec();
  f.picture += picture;
  f.pictures.push_back(picture);
  f.plan += plan;
  f.cpu += cpu;
  f.instant += s.engine().instantsShown() > instants0 ? 1 : 0;
  ++f.n;
  state.SetIterationTime(std::max(picture, 0.0) / 1000);
}

void report(benchmark::State& state, const Figures& f) {
  if (f.n == 0) return;
  state.counters["picture_ms"] = f.picture / f.n;
  state.counters["median_ms"] = quantile(f.pictures, 0.5);
  state.counters["p95_ms"] = quantile(f.pictures, 0.95);
  state.counters["plan_ms"] = f.plan / f.n;
  state.counters["main_ms"] = f.cpu * 1000 / f.n;
  state.counters["instant"] = double(f.instant) / f.n;
}

std::map<int, std::unique_ptr<Session>> sessions;

Session& sessionOf(int clips) {
  auto& s = sessions[clips];
  if (!s) s = std::make_unique<Session>(5, clips / 10);
  return *s;
}

using Pointer = TimelineInputController::Pointer;
enum class Gesture { split, move, trim, opacity, undo, space };

void BM_EditToViewer(benchmark::State& state, Gesture gesture) {
  const int clips = int(state.range(0));
  Session& s = sessionOf(clips);
  if (!s.ready) {
    state.SkipWithError("session not ready (ffmpeg or the first build failed)");
    return;
  }
  const int64_t middle = clips / 20;
  const std::string target = "c0-" + std::to_string(middle) + "v";
  const TimelineGeometry g = s.timeline->geometry();
  const double y = g.laneTop(0) + 34;
  Figures f;
  for (auto _ : state) {
    s.vm->setSelectedClipIds({target, "c0-" + std::to_string(middle) + "a"});
    s.vm->seekToFrame(middle * kPitch + kClipFrames / 2, PreviewSeekMode::exact);
    s.settle(60000);
    const double from = g.x(middle * kPitch + kClipFrames / 2);
    bool undoAfter = true;
    switch (gesture) {
      case Gesture::split: measure(s, f, state, [&] { s.vm->splitAtPlayhead(); }); break;
      case Gesture::move:
        s.timeline->inputController().mouseDown(Pointer{{from, y}, {}}, g);
        s.timeline->inputController().mouseDragged(Pointer{{from + 100, y}, {}}, g);
        s.timeline->inputController().mouseDragged(Pointer{{from + 200, y}, {}}, g);
        measure(s, f, state, [&] { s.timeline->inputController().mouseUp(Pointer{{from + 200, y}, {}}); });
        break;
      case Gesture::trim: measure(s, f, state, [&] { s.vm->trimEndToPlayhead(); }); break;
      case Gesture::opacity: measure(s, f, state, [&] { s.vm->commitOpacity(target, 0.5); }); break;
      case Gesture::undo:
        s.vm->splitAtPlayhead();
        s.settle(60000);
        measure(s, f, state, [&] { s.undo.undo(); });
        undoAfter = false;
        break;
      case Gesture::space:
        measure(s, f, state, [&] { s.vm->togglePlayback(); });
        s.vm->togglePlayback();
        undoAfter = false;
        break;
    }
    if (undoAfter) s.undo.undo();
    s.settle(60000);
  }
  report(state, f);
}

void BM_SplitToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::split); }
void BM_MoveToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::move); }
void BM_TrimToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::trim); }
void BM_OpacityToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::opacity); }
void BM_UndoToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::undo); }
void BM_SpaceToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::space); }

#define VIEWER_BENCH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)
VIEWER_BENCH(BM_SplitToViewer);
VIEWER_BENCH(BM_MoveToViewer);
VIEWER_BENCH(BM_TrimToViewer);
VIEWER_BENCH(BM_OpacityToViewer);
VIEWER_BENCH(BM_UndoToViewer);
VIEWER_BENCH(BM_SpaceToViewer);

}  // namespace

int main(int argc, char** argv) {
  tremvalo::memory_policy::configureAllocator();
  return tremvalo::bench::runWithApplication<QApplication>(argc, argv, [] { sessions.clear(); });
}
