#pragma once
// Reads of a media file that may never return. A disk or network mount
// that stopped answering holds open(), stat() or read() in the kernel for
// as long as it likes, and no thread can be made to give up such a call.
// So these reads run on a pool of their own, and whoever waits for one
// waits a bound, counted from when a worker takes it up: past it the
// caller gets no answer (and says so), while the read keeps its worker
// until the kernel gives it back. A worker that has had no answer for a
// second is replaced, up to a limit, so that one hung mount does not
// stall the reads of other files.
//
// Threading contract
//   - run() and askEach() are called on the main thread; the future
//     finishes on a worker or on the main thread, whichever answers first.
//   - fn owns whatever it uses (captured by value): a read past its bound
//     may end long after its caller, its tool call and its project.
//   - A read given up while still waiting for a worker (every worker held,
//     no more allowed) never runs.
//   - The pool is never destroyed. A quit waits for its reads with a bound
//     of its own (settle()); a quit that still finds one running ends the
//     process without exit()'s destructors, which a read returning late
//     would run into (Startup).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

namespace tremvalo::async::media_reads {

// How long a file is given to answer one read before its caller says
// that it does not answer.
inline constexpr std::chrono::seconds kBound{15};

// The pool the reads run on: a few workers, and one more for each read
// that stalls.
QThreadPool& pool();

// Whether this is the thread whose loop keeps the bounds.
bool onMainThread();

namespace detail {

// Where one read stands; its worker and the watch race for the last word.
struct Watch {
  enum State : int { waiting, running, answered, givenUpWaiting, givenUpRunning };
  std::atomic<int> state{waiting};
  std::atomic<int64_t> startedMs{0};
  // Whether its worker's place was given to another while it stalls.
  enum Stall : int { moving, replaced, ended };
  std::atomic<int> stall{moving};

  // On the worker: false when the read was given up before it began.
  bool begin();
  // On the worker, once fn returned: true when its answer counts.
  bool end();
};

// Main thread: gives `watch` up `bound` after its worker took it (or
// after it was asked, when no worker can be had), calling givenUp then.
void watch(std::shared_ptr<Watch> watch, std::chrono::milliseconds bound, std::function<void()> givenUp);

}  // namespace detail

template <class F>
auto run(F fn, std::chrono::milliseconds bound) -> QFuture<std::optional<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  struct State {
    QPromise<std::optional<R>> promise;
    std::shared_ptr<detail::Watch> watch = std::make_shared<detail::Watch>();
    void settle(std::optional<R> value) {
      promise.addResult(std::move(value));
      promise.finish();
    }
  };
  auto state = std::make_shared<State>();
  state->promise.start();
  QFuture<std::optional<R>> future = state->promise.future();
  detail::watch(state->watch, bound, [state] { state->settle(std::nullopt); });
  pool().start(std::function<void()>([state, fn = std::move(fn)]() mutable {
    if (!state->watch->begin()) return;
    std::optional<R> value = fn();
    if (state->watch->end()) state->settle(std::move(value));
  }));
  return future;
}

// run() for a worker thread that may block: waits for the answer, or for
// the bound. On the main thread, whose loop keeps the bounds, fn runs
// there unbounded, as any read on that thread would.
template <class F>
auto wait(F fn, std::chrono::milliseconds bound) -> std::optional<std::invoke_result_t<F&>> {
  if (onMainThread()) return fn();
  auto future = run(std::move(fn), bound);
  future.waitForFinished();
  return future.result();
}

// What a question about one file came to.
enum class Answer : uint8_t { no, yes, none };  // none: it did not answer within its bound

// Asks ask(i) for every i < count, each on a worker with its own bound;
// the future holds every answer once the last is in or given up.
QFuture<std::vector<Answer>> askEach(size_t count, std::function<bool(size_t)> ask, std::chrono::milliseconds bound);

// The first touch of a file that may sit on a mount that stopped
// answering, as its readers would make it: whether it is there, then its
// first block. Called on a worker (run() or askEach()).
bool touch(const std::string& path);

// What a tool says of a file (by its name) that did not answer within the
// bound.
std::string notAnsweredText(const std::string& fileName);
// The file name a notAnsweredText() names, so that a window can say it in
// its own words; none for any other text.
std::optional<std::string> notAnsweredFileName(const std::string& text);

// Called from inside a long read (a strip of pictures, a whole sound
// track) that is still getting answers: its bound starts again from now.
// Does nothing on any other thread.
void beat();

// Waits up to `bound` for every read to end; false when one still runs.
bool settle(std::chrono::milliseconds bound);

}  // namespace tremvalo::async::media_reads
