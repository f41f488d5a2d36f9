#pragma once
// One worker thread that runs jobs one at a time, in the order they were
// handed over: the stand-in for an actor or a private serial queue. State
// that only jobs touch needs no lock, because only this thread runs them.
//
// run(fn) returns a QFuture; co_await it from a main-thread task (it
// resumes on the main thread) or use future.then(ctx, ...). post(fn) is
// fire and forget. Both may be called from any thread.
//
// Destruction runs the jobs already handed over, then stops the thread.
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

class QThread;

namespace tremvalo {

class SerialExecutor {
 public:
  explicit SerialExecutor(const QString& name);
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  template <class F>
  void post(F&& job) {
    // Queued calls to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(context_, std::forward<F>(job), Qt::QueuedConnection);
  }

  template <class F>
  auto run(F fn) -> QFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    post([promise, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          promise->addResult(fn());
        }
      } catch (...) {
        promise->setException(std::current_exception());
      }
      promise->finish();
    });
    return future;
  }

  // The worker thread, for checks that code runs where it should.
  QThread* thread() const { return thread_.get(); }

 private:
  std::unique_ptr<QThread> thread_;
  QObject* context_ = nullptr;  // lives on thread_, receives the jobs
};

// An actor: State is created, used and destroyed on the executor's thread
// only, and reached only through run(), one job at a time.
template <class State>
class SerialActor {
 public:
  template <class... Args>
  explicit SerialActor(const QString& name, Args... args) : executor_(name) {
    executor_.post([this, args...]() mutable { state_.emplace(std::move(args)...); });
  }
  ~SerialActor() {
    executor_.post([this] { state_.reset(); });
  }

  template <class F>
  auto run(F fn) {
    return executor_.run([this, fn = std::move(fn)]() mutable { return fn(*state_); });
  }

 private:
  std::optional<State> state_;  // declared first: outlives the executor's last job
  SerialExecutor executor_;
};

}  // namespace tremvalo
