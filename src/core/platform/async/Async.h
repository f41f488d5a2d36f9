#pragma once
// Main-loop tasks, detached work and hand-offs back to the main thread.
//
// Tasks are QCoro::Task<> coroutines. They start at once, run on the
// thread that called them until their first suspension, and resume there
// (that thread must run a Qt event loop: the main thread, for everything
// that touches project or interface state). Dropping the Task object does
// not stop the coroutine.
//
// Lifetimes, the rule every task here follows:
//  - A coroutine keeps its parameters alive in its frame, but a lambda's
//    captures live in the lambda object, which usually dies at the first
//    co_await. Never write a capturing coroutine lambda inline. Write a
//    free function (or member) taking what it needs by value, or hand the
//    lambda to startTask(), which keeps it in its own frame until the
//    coroutine has finished.
//  - A task never holds a raw `this` that can outlive a closed project:
//    it holds a QPointer, or a CancellationToken, and checks it after
//    every co_await.
//
//  - Start detached work in its own statement and co_await the future on
//    the next: g++ 12 mishandles a capturing lambda temporary written
//    inside the co_await expression itself.
//
//   QCoro::Task<> refreshLater(QPointer<Session> session, CancellationToken token) {
//     auto work = async::runDetached([paths = session->paths()] { return scan(paths); });
//     auto found = co_await work;
//     if (token.isCancelled() || !session) co_return;
//     session->apply(found);
//   }
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"

namespace tremvalo::async {

// Runs fn on ctx's thread in a later turn of its event loop; nothing runs
// when ctx is gone by then (or is null).
template <class F>
void post(QObject* ctx, F&& fn) {
  if (ctx == nullptr) return;
  QMetaObject::invokeMethod(
      ctx,
      [guard = QPointer<QObject>(ctx), fn = std::forward<F>(fn)]() mutable {
        if (guard) fn();
      },
      Qt::QueuedConnection);
}

// Runs fn on the shared thread pool. co_await the future from a main-thread
// task (it resumes on the main thread), or attach a continuation with
// future.then(ctx, ...), which runs on ctx's thread.
template <class F>
auto runDetached(F&& fn) -> QFuture<std::invoke_result_t<std::decay_t<F>>> {
  return QtConcurrent::run(std::forward<F>(fn));
}

// Starts the coroutine that fn() returns while keeping fn (and so its
// captures) alive in this coroutine's frame until that coroutine ends.
template <class F>
auto startTask(F fn) -> std::invoke_result_t<F&> {
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&>::value_type>) {
    co_await fn();
  } else {
    co_return co_await fn();
  }
}

// co_await sleepFor(d, token): resumes on the awaiting thread after d, or
// as soon as token is cancelled (then with CancellationError; at once when
// it already was).
class [[nodiscard]] SleepAwaiter {
 public:
  SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token);
  // Moved only before it is awaited (the compiler may move the awaiter
  // into the coroutine frame); a suspended awaiter never moves.
  SleepAwaiter(SleepAwaiter&& other) noexcept;
  SleepAwaiter& operator=(SleepAwaiter&&) = delete;
  ~SleepAwaiter();

  bool await_ready() const noexcept { return token_.isCancelled(); }
  void await_suspend(std::coroutine_handle<> handle);
  Expected<void, CancellationError> await_resume();

 private:
  class Sleeper;
  std::chrono::milliseconds duration_;
  CancellationToken token_;
  Sleeper* sleeper_ = nullptr;  // lives on the awaiting thread; deleted later
  std::optional<std::stop_callback<std::function<void()>>> onCancel_;
};

inline SleepAwaiter sleepFor(std::chrono::milliseconds duration, CancellationToken token = {}) {
  return SleepAwaiter(duration, std::move(token));
}

}  // namespace tremvalo::async
