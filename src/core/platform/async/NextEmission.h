#pragma once
// Waiting in a task for a QObject signal.
#include <coroutine>
#include <memory>
#include <utility>

#include <QObject>
#include <QPointer>

namespace tremvalo::async {

// co_await nextEmission(sender, &Sender::signal): resumes in a later turn
// of the sender's thread (which must be the awaiting one) after the
// sender's next emission of that signal; never when the sender is
// destroyed first. Use it instead of qCoro(sender, signal): the QCoro
// release we build against delivers an emission that is still queued
// when its awaiter is gone (a second one before the first was handled)
// into the freed awaiter. Here such an emission finds nothing to resume.
template <class Sender, class Signal>
class [[nodiscard]] EmissionAwaiter {
 public:
  EmissionAwaiter(Sender* sender, Signal signal) : sender_(sender), signal_(signal) {}
  // Moved only before it is awaited (the compiler may move it into the
  // coroutine frame); a suspended awaiter never moves.
  EmissionAwaiter(EmissionAwaiter&&) noexcept = default;
  EmissionAwaiter& operator=(EmissionAwaiter&&) = delete;
  ~EmissionAwaiter() {
    if (!state_) return;
    state_->handle = {};
    QObject::disconnect(state_->connection);
  }

  bool await_ready() const noexcept { return sender_.isNull(); }
  void await_suspend(std::coroutine_handle<> handle) {
    state_ = std::make_shared<State>();
    state_->handle = handle;
    // The slot holds the state, not the awaiter: a queued call that comes
    // after the awaiter is gone only sees an empty handle.
    state_->connection = QObject::connect(
        sender_.data(), signal_, sender_.data(),
        [state = state_] {
          QObject::disconnect(state->connection);
          if (auto waiting = std::exchange(state->handle, {})) waiting.resume();
        },
        Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}

 private:
  struct State {
    std::coroutine_handle<> handle;
    QMetaObject::Connection connection;
  };
  QPointer<Sender> sender_;
  Signal signal_;
  std::shared_ptr<State> state_;
};

template <class Sender, class Signal>
EmissionAwaiter<Sender, Signal> nextEmission(Sender* sender, Signal signal) {
  return EmissionAwaiter<Sender, Signal>(sender, signal);
}

}  // namespace tremvalo::async
