#pragma once
// Reads of a media file that may never return. A disk or network mount
// that stopped answering holds open(), stat() or read() in the kernel for
// as long as it likes, and no thread can be made to give up such a call.
// So the first touch of a file runs on a pool of its own, and whoever
// waits for it waits a bound: past it the caller gets no result (and says
// so), while the read keeps its worker until the kernel gives it back.
//
// Threading contract
//   - run() is called on a thread with an event loop (the main thread);
//     the future finishes with the result on the pool's thread, or with
//     none on the calling thread once the bound has passed, whichever
//     comes first.
//   - fn owns whatever it uses (captured by value): a read past its bound
//     may end long after its caller, its tool call and its project.
//   - The pool is never destroyed. A quit waits for its reads with a bound
//     of its own (settle()); a quit that still finds one running ends the
//     process without exit()'s destructors, which a read returning late
//     would run into (Startup).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

namespace tremvalo::async::media_reads {

// The pool the reads run on: a few workers, so that reads held by one
// mount leave room for others; more wait their turn within their bound.
QThreadPool& pool();

template <class F>
auto run(F fn, std::chrono::milliseconds bound) -> QFuture<std::optional<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  struct State {
    QPromise<std::optional<R>> promise;
    std::atomic<bool> settled{false};
    void settle(std::optional<R> value) {
      if (settled.exchange(true)) return;
      promise.addResult(std::move(value));
      promise.finish();
    }
  };
  auto state = std::make_shared<State>();
  state->promise.start();
  QFuture<std::optional<R>> future = state->promise.future();
  pool().start(std::function<void()>([state, fn = std::move(fn)]() mutable { state->settle(fn()); }));
  QTimer::singleShot(bound, [state] { state->settle(std::nullopt); });
  return future;
}

// Waits up to `bound` for every read to end; false when one still runs.
bool settle(std::chrono::milliseconds bound);

}  // namespace tremvalo::async::media_reads
