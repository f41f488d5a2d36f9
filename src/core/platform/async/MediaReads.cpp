#include "core/platform/async/MediaReads.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "core/platform/base/OpenBeneath.h"

namespace tremvalo::async::media_reads {
namespace {

constexpr int kWorkers = 4;
// Threads held in the kernel cost little, but not nothing: past this many
// stalled reads, new ones wait for a worker and are given up at their bound.
constexpr int kMostHeld = 64;
// A read with no answer for this long may be held: its place goes to another.
constexpr int64_t kStalledMs = 1000;
constexpr std::chrono::milliseconds kTick{100};

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<int> heldReads{0};
// The read this worker is in, for beat().
thread_local detail::Watch* current = nullptr;

// Workers ending held reads at once each resize the pool: the count is
// read under the lock, so the last to set it sets what is held by then,
// not a count another worker has already moved past.
void resize() {
  static std::mutex m;
  const std::lock_guard g(m);
  pool().setMaxThreadCount(kWorkers + std::clamp(heldReads.load(), 0, kMostHeld));
}

// The reads still being watched, all on the main thread.
struct Watched {
  std::shared_ptr<detail::Watch> watch;
  int64_t bound;
  int64_t askedMs;
  std::function<void()> givenUp;
};

struct Watches {
  std::vector<Watched> list;
  QTimer* timer = nullptr;

  void tick() {
    const int64_t now = nowMs();
    std::vector<std::function<void()>> due;
    std::erase_if(list, [&](Watched& w) {
      int state = w.watch->state.load();
      if (state == detail::Watch::waiting) {
        if (heldReads.load() < kMostHeld || now - w.askedMs <= w.bound) return false;
        if (!w.watch->state.compare_exchange_strong(state, detail::Watch::givenUpWaiting)) return false;
      } else if (state == detail::Watch::running) {
        const int64_t started = w.watch->startedMs.load();
        if (started == 0) return false;
        const bool pastBound = now - started > w.bound;
        int stall = detail::Watch::moving;
        if ((pastBound || now - started > kStalledMs) &&
            w.watch->stall.compare_exchange_strong(stall, detail::Watch::replaced)) {
          heldReads.fetch_add(1);
          resize();
        }
        if (!pastBound) return false;
        if (!w.watch->state.compare_exchange_strong(state, detail::Watch::givenUpRunning)) return false;
      } else {
        return true;  // answered
      }
      due.push_back(std::move(w.givenUp));
      return true;
    });
    if (list.empty()) timer->stop();
    for (auto& givenUp : due) givenUp();
  }
};

Watches& watches() {
  static Watches* w = new Watches;  // like the pool, never destroyed
  return *w;
}

}  // namespace

QThreadPool& pool() {
  static QThreadPool* reads = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(kWorkers);
    return p;
  }();
  return *reads;
}

bool onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

namespace detail {

bool Watch::begin() {
  int expected = waiting;
  if (!state.compare_exchange_strong(expected, running)) return false;
  startedMs = nowMs();
  current = this;
  return true;
}

bool Watch::end() {
  current = nullptr;
  if (stall.exchange(ended) == replaced) {
    // Its worker is free again; the place given for it is taken back.
    heldReads.fetch_sub(1);
    resize();
  }
  int expected = running;
  return state.compare_exchange_strong(expected, answered);
}

void watch(std::shared_ptr<Watch> watch, std::chrono::milliseconds bound, std::function<void()> givenUp) {
  // The watches and their timer live on the application's thread.
  if (!onMainThread()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [watch = std::move(watch), bound, givenUp = std::move(givenUp)]() mutable {
          detail::watch(std::move(watch), bound, std::move(givenUp));
        },
        Qt::QueuedConnection);
    return;
  }
  Watches& all = watches();
  if (!all.timer) {
    all.timer = new QTimer;
    all.timer->setInterval(kTick);
    QObject::connect(all.timer, &QTimer::timeout, [] { watches().tick(); });
  }
  all.list.push_back({std::move(watch), bound.count(), nowMs(), std::move(givenUp)});
  if (!all.timer->isActive()) all.timer->start();
}

}  // namespace detail

QFuture<std::vector<Answer>> askEach(size_t count, std::function<bool(size_t)> ask, std::chrono::milliseconds bound) {
  struct State {
    QPromise<std::vector<Answer>> promise;
    std::vector<Answer> answers;
    std::mutex mutex;
    size_t left;
    std::function<bool(size_t)> ask;
    void put(size_t i, Answer a) {
      std::lock_guard guard(mutex);
      answers[i] = a;
      if (--left > 0) return;
      promise.addResult(std::move(answers));
      promise.finish();
    }
  };
  auto state = std::make_shared<State>();
  state->answers.assign(count, Answer::none);
  state->left = count;
  state->ask = std::move(ask);
  state->promise.start();
  QFuture<std::vector<Answer>> future = state->promise.future();
  if (count == 0) {
    state->promise.addResult(std::vector<Answer>{});
    state->promise.finish();
    return future;
  }
  for (size_t i = 0; i < count; ++i) {
    auto w = std::make_shared<detail::Watch>();
    detail::watch(w, bound, [state, i] { state->put(i, Answer::none); });
    pool().start(std::function<void()>([state, w, i] {
      if (!w->begin()) return;
      const bool yes = state->ask(i);
      if (w->end()) state->put(i, yes ? Answer::yes : Answer::no);
    }));
  }
  return future;
}

bool touch(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  if (auto file = files::openNamed(path)) {
    char block[64 * 1024];
    [[maybe_unused]] const ssize_t n = ::pread(file->fd(), block, sizeof block, 0);
  }
  return true;
}

std::string notAnsweredText(const std::string& fileName) {
  return "The media file did not answer within " + std::to_string(kBound.count()) + " s: " + fileName +
         ". Its disk or network mount may have stopped answering; try again once it answers.";
}

std::optional<std::string> notAnsweredFileName(const std::string& text) {
  const std::string sample = notAnsweredText("\n");
  const size_t at = sample.find('\n');
  const std::string_view head(sample.data(), at), tail(sample.data() + at + 1, sample.size() - at - 1);
  if (text.size() <= head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail))
    return std::nullopt;
  return text.substr(head.size(), text.size() - head.size() - tail.size());
}

void beat() {
  if (current) current->startedMs = nowMs();
}

bool settle(std::chrono::milliseconds bound) { return pool().waitForDone(static_cast<int>(bound.count())); }

}  // namespace tremvalo::async::media_reads
