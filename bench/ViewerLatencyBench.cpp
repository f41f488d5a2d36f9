// Edit to the viewer's new picture on a session of 1,000 and 10,000 clips
// with the panels the window attaches (timeline, inspector, preview with
// its engine, player and system compositor), offscreen: a split at the
// playhead, the release of a 200 px move drag, a trim of the clip's end to
// the playhead, an opacity change, the undo of a split and of a move; and
// Space to the first picture of playback.
//
//   picture_ms  wall time from the edit (or Space) to the player handing
//               the viewer its first frame after it (the iteration time;
//               median_ms and p95_ms of the iterations beside the mean)
//   last_med_ms, last_p95_ms  wall time to the last frame handed to the
//               viewer before it stood still (300 ms) after the plan
//   frames      frames handed to the viewer per gesture
//   plan_ms     wall time until the whole plan is installed
//   main_ms     the main thread's CPU time over picture_ms
//   instant     share of gestures whose first picture was the single-frame
//               build
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "EditSession.h"
#include "GuiBenchmarkMain.h"
#include "core/platform/memory/MemoryPolicy.h"

using namespace tremvalo;

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

constexpr int kClipFrames = bench::kEditClipFrames;
constexpr int kPitch = bench::kEditPitch;

struct Session : bench::EditSession {
  bool ready = false;

  Session(int trackPairs, int clipsPerTrack) : EditSession(trackPairs, clipsPerTrack) {
    if (!mediaMade) return;
    ready = settle(120000);
  }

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
  double picture = 0, plan = 0, cpu = 0, frames = 0;
  int instant = 0, n = 0;
  std::vector<double> pictures, lasts;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}

// The gesture, then the event loop until the first new frame, the plan,
// and the viewer still for a while after both (its last frame).
void measure(Session& s, Figures& f, benchmark::State& state, const std::function<void()>& gesture,
             bool untilStill = true) {
  constexpr double kStillMs = 300;
  const int64_t shown0 = s.engine().player().presentedFrameCount();
  const int64_t instants0 = s.engine().instantsShown();
  QElapsedTimer wall;
  const double cpu0 = threadCpuSeconds();
  wall.start();
  gesture();
  double picture = -1, plan = -1, cpu = 0, last = -1;
  int64_t seen = shown0;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    const double now = double(wall.nsecsElapsed()) / 1e6;
    const int64_t shown = s.engine().player().presentedFrameCount();
    if (shown != seen) {
      seen = shown;
      last = now;
    }
    if (picture < 0 && shown > shown0) {
      picture = now;
      cpu = threadCpuSeconds() - cpu0;
    }
    if (plan < 0 && !s.engine().isRebuildPending()) plan = now;
    const bool both = picture >= 0 && plan >= 0;
    if ((both && (!untilStill || now - std::max(last, plan) > kStillMs)) || wall.elapsed() > 20000) loop.quit();
  });
  poll.start();
  loop.exec();
  f.picture += picture;
  f.pictures.push_back(picture);
  f.lasts.push_back(last);
  f.frames += double(seen - shown0);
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
  state.counters["last_med_ms"] = quantile(f.lasts, 0.5);
  state.counters["last_p95_ms"] = quantile(f.lasts, 0.95);
  state.counters["frames"] = f.frames / f.n;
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
enum class Gesture { split, move, trim, opacity, undo, undoMove, space };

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
      case Gesture::undoMove:
        s.timeline->inputController().mouseDown(Pointer{{from, y}, {}}, g);
        s.timeline->inputController().mouseDragged(Pointer{{from + 100, y}, {}}, g);
        s.timeline->inputController().mouseDragged(Pointer{{from + 200, y}, {}}, g);
        s.timeline->inputController().mouseUp(Pointer{{from + 200, y}, {}});
        s.settle(60000);
        measure(s, f, state, [&] { s.undo.undo(); });
        undoAfter = false;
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
        measure(s, f, state, [&] { s.vm->togglePlayback(); }, false);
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
void BM_UndoMoveToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::undoMove); }
void BM_SpaceToViewer(benchmark::State& state) { BM_EditToViewer(state, Gesture::space); }

#define VIEWER_BENCH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)
VIEWER_BENCH(BM_SplitToViewer);
VIEWER_BENCH(BM_MoveToViewer);
VIEWER_BENCH(BM_TrimToViewer);
VIEWER_BENCH(BM_OpacityToViewer);
VIEWER_BENCH(BM_UndoToViewer);
VIEWER_BENCH(BM_UndoMoveToViewer);
VIEWER_BENCH(BM_SpaceToViewer);

}  // namespace

int main(int argc, char** argv) {
  tremvalo::memory_policy::configureAllocator();
  return tremvalo::bench::runWithApplication<QApplication>(argc, argv, [] { sessions.clear(); });
}
