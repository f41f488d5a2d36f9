// Main-thread time of one discrete edit on a session of 1,000 and 10,000
// clips with the panels the window attaches to it: the timeline, the
// inspector (a clip selected) and the preview (engine, player, system
// compositor), offscreen. One gesture is the edit itself and everything the
// main thread then does until the preview has installed its new build and
// the queued paints are done: a split at the playhead, its undo, the
// release of a 200 px move drag and its undo; and a zoom to fit (the
// whole project on screen, the toolbar's smallest zoom).
//
//   main_ms  the main thread's CPU time for the gesture (the iteration time)
//   call_ms  wall time of the edit call alone: what the input waits for
//   wait_ms  wall time until the build is installed and painted
//   paints   how many times the timeline drew its content per gesture
//   drawn    the share of the timeline's view those paints drew (1 is the
//            whole view once)
// The label names the undo step the release filed. A last benchmark gives
// the resident memory of a fresh 10,000-clip session before and after 400
// mixed gestures. Everything runs with the program's allocator settings.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>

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

// Video clips on the upper half of the tracks, each linked to its sound on
// the lower half, all cut from one short file.
struct Session : bench::EditSession {
  bool ready = false;

  Session(int trackPairs, int clipsPerTrack) : EditSession(trackPairs, clipsPerTrack) {
    if (!mediaMade) return;
    ready = waitForBuild(120000);
    waitForVisuals();
    // The working zoom (the view opened fitting the whole project), over
    // the middle of the timeline where the edits are.
    vm->setZoomScale(1);
    QCoreApplication::processEvents();
    timeline->horizontalScrollBar()->setValue(int(timeline->geometry().x(int64_t(clipsPerTrack / 2) * kPitch)) - 900);
    QCoreApplication::processEvents();
  }

  // Runs the event loop (idle, not spinning) until no build is pending,
  // then drains what is queued. It wakes when the engine installs
  // something, not on a short timer: waking every few milliseconds costs
  // the main thread time of its own, more the longer a busy machine makes
  // the build, and that time is not the program's.
  bool waitForBuild(int ms) {
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer safety;  // a build that fails installs nothing
    safety.setInterval(250);
    QObject::connect(&safety, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto a = QObject::connect(&engine(), &PreviewVideoEngine::buildInstalled, &loop, &QEventLoop::quit);
    const auto b = QObject::connect(&engine(), &PreviewVideoEngine::visualsInstalled, &loop, &QEventLoop::quit);
    while ((engine().isRebuildPending() || engine().isVisualsRefreshPending()) && t.elapsed() < ms) {
      safety.start();
      loop.exec();
    }
    QObject::disconnect(a);
    QObject::disconnect(b);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return !engine().isRebuildPending() && !engine().isVisualsRefreshPending();
  }

  // Runs the event loop until the strip and the waveform of the media are
  // made: the visual cache's revision still for half a second.
  void waitForVisuals() {
    auto* cache = dynamic_cast<MediaVisualCacheService*>(&vm->mediaVisualCache());
    if (!cache) return;
    QElapsedTimer t;
    t.start();
    int64_t seen = -1;
    QElapsedTimer still;
    still.start();
    while (t.elapsed() < 30000) {
      QEventLoop loop;
      QTimer::singleShot(50, &loop, &QEventLoop::quit);
      loop.exec();
      if (cache->visualsRevision() != seen) {
        seen = cache->visualsRevision();
        still.restart();
      } else if (still.elapsed() > 500 && seen > 0) {
        return;
      }
    }
  }

  TimelineInputController& input() { return timeline->inputController(); }
};

using Pointer = TimelineInputController::Pointer;

// One measured gesture: the call, then the wait for the preview.
struct Figures {
  double call = 0, wait = 0, cpu = 0;
  int64_t paints = 0, pixels = 0, viewPixels = 0;
  int n = 0;
};

void measure(Session& s, Figures& f, benchmark::State& state, const std::function<void()>& edit) {
  QElapsedTimer wall;
  const int64_t paints0 = s.timeline->paintCount();
  const int64_t pixels0 = s.timeline->paintedPixels();
  const double cpu0 = threadCpuSeconds();
  wall.start();
  edit();
  const double call = double(wall.nsecsElapsed()) / 1e6;
  s.waitForBuild(60000);
  const double cpu = threadCpuSeconds() - cpu0;
  f.call += call;
  f.wait += double(wall.nsecsElapsed()) / 1e6;
  f.cpu += cpu;
  f.paints += s.timeline->paintCount() - paints0;
  f.pixels += s.timeline->paintedPixels() - pixels0;
  const QSize view = s.timeline->viewport()->size() * s.timeline->viewport()->devicePixelRatioF();
  f.viewPixels += int64_t{view.width()} * view.height();
  ++f.n;
  state.SetIterationTime(cpu);
}

void report(benchmark::State& state, const Figures& f) {
  if (f.n == 0) return;
  state.counters["main_ms"] = f.cpu * 1000 / f.n;
  state.counters["call_ms"] = f.call / f.n;
  state.counters["wait_ms"] = f.wait / f.n;
  state.counters["paints"] = double(f.paints) / f.n;
  state.counters["drawn"] = f.viewPixels > 0 ? double(f.pixels) / double(f.viewPixels) : 0;
}

// One session per size for the whole run: making one costs seconds. They
// go before the application does.
std::map<int, std::unique_ptr<Session>> sessions;

Session& sessionOf(int clips) {
  auto& s = sessions[clips];
  if (!s) s = std::make_unique<Session>(5, clips / 10);
  return *s;
}

enum class Gesture { split, undoSplit, dragRelease, undoDrag, zoomToFit };

void BM_Edit(benchmark::State& state, Gesture gesture) {
  const int clips = int(state.range(0));
  Session& s = sessionOf(clips);
  if (!s.ready) {
    state.SkipWithError("session not ready (ffmpeg or the first build failed)");
    return;
  }
  const int perTrack = clips / 10;
  // The middle clip of the first lane and its sound, selected; the playhead
  // in its middle.
  const int64_t middle = perTrack / 2;
  const std::string target = "c0-" + std::to_string(middle) + "v";
  const TimelineGeometry g = s.timeline->geometry();
  // At one pixel a frame a 200 px move lands over later clips of the lane:
  // the release overwrites them.
  // Low in the clip, clear of the fade knees a selected clip shows.
  const double y = g.laneTop(0) + 34;
  Figures f;
  for (auto _ : state) {
    s.vm->setSelectedClipIds({target, "c0-" + std::to_string(middle) + "a"});
    s.vm->seekToFrame(middle * kPitch + kClipFrames / 2, PreviewSeekMode::exact);
    s.waitForBuild(60000);
    const double from = g.x(middle * kPitch + kClipFrames / 2);
    switch (gesture) {
      case Gesture::zoomToFit:
        measure(s, f, state, [&] { s.vm->setZoomScale(s.vm->minZoomScale()); });
        // Back to the working zoom over the edits, unmeasured.
        s.vm->setZoomScale(1);
        QCoreApplication::processEvents();
        s.timeline->horizontalScrollBar()->setValue(int(g.x(middle * kPitch)) - 900);
        s.waitForBuild(60000);
        continue;
      case Gesture::split: measure(s, f, state, [&] { s.vm->splitAtPlayhead(); }); break;
      case Gesture::undoSplit: s.vm->splitAtPlayhead(); s.waitForBuild(60000); measure(s, f, state, [&] { s.undo.undo(); }); continue;
      case Gesture::dragRelease:
      case Gesture::undoDrag: {
        s.input().mouseDown(Pointer{{from, y}, {}}, g);
        s.input().mouseDragged(Pointer{{from + 100, y}, {}}, g);
        s.input().mouseDragged(Pointer{{from + 200, y}, {}}, g);
        if (gesture == Gesture::dragRelease) {
          measure(s, f, state, [&] { s.input().mouseUp(Pointer{{from + 200, y}, {}}); });
          state.SetLabel(s.undo.undoActionName().toStdString());
        } else {
          s.input().mouseUp(Pointer{{from + 200, y}, {}});
          s.waitForBuild(60000);
          measure(s, f, state, [&] { s.undo.undo(); });
          continue;
        }
        break;
      }
    }
    // Back to the starting timeline, unmeasured.
    s.undo.undo();
    s.waitForBuild(60000);
  }
  report(state, f);
}

// Resident memory over 400 gestures on a session of its own: splits,
// releases of move drags, undos and redos. Each gesture stands for input
// to the program's idle trimmer.
//   opened_MiB     the session opened, drawn and showing its first frame
//                  (a second after its first build)
//   after_MiB      right after the last gesture's build; ratio = after / opened
//   idle_open_MiB, idle_MiB, idle_ratio   the same two once input has been
//                  quiet and the trimmer has run; trim_ms what that trim took
//                  (on a pool thread)

// Waits for a trim after the `before`-th.
bool waitForTrim(IdleTrimmer& trimmer, int64_t before) {
  QElapsedTimer t;
  t.start();
  while (trimmer.trims() == before && t.elapsed() < IdleTrimmer::kQuietMs + 10000) {
    QEventLoop loop;
    QObject::connect(&trimmer, &IdleTrimmer::trimmed, &loop, &QEventLoop::quit);
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return trimmer.trims() > before;
}

void BM_MemoryOver400Gestures(benchmark::State& state) {
  IdleTrimmer* trimmer = installMemoryPolicy(*QCoreApplication::instance());
  for (auto _ : state) {
    Session s(5, int(state.range(0)) / 10);
    if (!s.ready) {
      state.SkipWithError("session not ready");
      return;
    }
    // The first paints and the first frame come after the build.
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();
    const double opened = double(memory_policy::residentKiB()) / 1024;
    trimmer->noteInput();
    if (!waitForTrim(*trimmer, trimmer->trims())) state.SkipWithError("the idle trimmer did not run");
    const double idleOpen = double(memory_policy::residentKiB()) / 1024;
    const int perTrack = int(state.range(0)) / 10;
    const TimelineGeometry g = s.timeline->geometry();
    const double y = g.laneTop(0) + 34;
    int64_t trimsAtLastInput = 0;
    for (int i = 0; i < 400; ++i) {
      trimmer->noteInput();
      trimsAtLastInput = trimmer->trims();
      const int64_t at = (perTrack / 4 + (i * 7) % (perTrack / 2));
      switch (i % 5) {
        case 0:
          s.vm->setSelectedClipIds({"c0-" + std::to_string(at) + "v"});
          s.vm->seekToFrame(at * kPitch + kClipFrames / 3, PreviewSeekMode::exact);
          s.vm->splitAtPlayhead();
          break;
        case 1: {
          const double from = g.x(at * kPitch + kClipFrames / 4);
          s.input().mouseDown(Pointer{{from, y}, {}}, g);
          s.input().mouseDragged(Pointer{{from + 100, y}, {}}, g);
          s.input().mouseUp(Pointer{{from + 200, y}, {}});
          break;
        }
        case 2: s.undo.undo(); break;
        case 3: s.undo.redo(); break;
        case 4: s.undo.undo(); break;
      }
      // A user does not wait for every build: most are superseded.
      if (i % 10 == 9) s.waitForBuild(60000);
      QCoreApplication::processEvents();
    }
    s.waitForBuild(60000);
    const double after = double(memory_policy::residentKiB()) / 1024;
    if (!waitForTrim(*trimmer, trimsAtLastInput)) state.SkipWithError("the idle trimmer did not run");
    const double idle = double(memory_policy::residentKiB()) / 1024;
    state.counters["opened_MiB"] = opened;
    state.counters["after_MiB"] = after;
    state.counters["ratio"] = opened > 0 ? after / opened : 0;
    state.counters["idle_open_MiB"] = idleOpen;
    state.counters["idle_MiB"] = idle;
    state.counters["idle_ratio"] = idleOpen > 0 ? idle / idleOpen : 0;
    state.counters["trim_ms"] = trimmer->lastTrimMs();
  }
}
BENCHMARK(BM_MemoryOver400Gestures)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Split(benchmark::State& state) { BM_Edit(state, Gesture::split); }
void BM_UndoSplit(benchmark::State& state) { BM_Edit(state, Gesture::undoSplit); }
void BM_DragRelease(benchmark::State& state) { BM_Edit(state, Gesture::dragRelease); }
void BM_UndoDrag(benchmark::State& state) { BM_Edit(state, Gesture::undoDrag); }
void BM_ZoomToFit(benchmark::State& state) { BM_Edit(state, Gesture::zoomToFit); }

#define EDIT_BENCH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)
EDIT_BENCH(BM_Split);
EDIT_BENCH(BM_UndoSplit);
EDIT_BENCH(BM_DragRelease);
EDIT_BENCH(BM_UndoDrag);
EDIT_BENCH(BM_ZoomToFit);

}  // namespace

int main(int argc, char** argv) {
  tremvalo::memory_policy::configureAllocator();
  return tremvalo::bench::runWithApplication<QApplication>(argc, argv, [] { sessions.clear(); });
}
