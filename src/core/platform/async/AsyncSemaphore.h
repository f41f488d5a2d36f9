#pragma once
// A counting semaphore for asynchronous jobs: a job awaits wait() before
// its heavy part and calls signal() when done, however it ends, so that at
// most N such jobs run at once while the rest wait without holding a
// thread.
//
//   if (!co_await gate.wait(token)) co_return;   // cancelled while queued
//   ... heavy part ...
//   gate.signal();
//
// Waiters get their permit in the order they started waiting. A free
// permit is taken at once even when the token is already cancelled; with
// none free, a cancelled token fails at once, and a cancellation while
// queued takes the waiter out of the line with CancellationError. A waiter
// that got its permit keeps it whatever happens to its token afterwards.
//
// wait() and signal() may be called from any thread. A queued waiter is
// always resumed later, through the event loop of the thread it awaited
// on, never inside signal() or cancel().
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/platform/async/Cancellation.h"
#include "core/platform/base/Expected.h"

class QObject;

namespace tremvalo {

class AsyncSemaphore {
  struct State;

 public:
  explicit AsyncSemaphore(int64_t value);
  // Waiters still queued are resumed with CancellationError.
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  class [[nodiscard]] WaitAwaiter {
   public:
    WaitAwaiter(std::shared_ptr<State> state, CancellationToken token);
    // Moved only before it is awaited; a queued awaiter never moves.
    WaitAwaiter(WaitAwaiter&& other) noexcept;
    WaitAwaiter& operator=(WaitAwaiter&&) = delete;
    ~WaitAwaiter();

    bool await_ready();
    bool await_suspend(std::coroutine_handle<> handle);
    Expected<void, CancellationError> await_resume();

   private:
    friend struct AsyncSemaphore::State;
    void resumeLater(bool granted);  // called with the state locked

    std::shared_ptr<State> state_;
    CancellationToken token_;
    std::coroutine_handle<> handle_;
    std::unique_ptr<QObject> resumeContext_;  // on the awaiting thread
    std::optional<std::stop_callback<std::function<void()>>> onCancel_;
    int64_t id_ = -1;
    bool queued_ = false;
    bool granted_ = false;
    bool resumed_ = false;
  };

  WaitAwaiter wait(CancellationToken token = {});
  // Returns one permit: to the oldest waiter when there is one, else to the
  // free count (which nothing caps).
  void signal();

  int64_t permits() const;
  size_t waiterCount() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tremvalo
