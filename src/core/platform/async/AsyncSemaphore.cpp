#include "core/platform/async/AsyncSemaphore.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include <QObject>

#include "core/platform/base/Checked.h"

namespace tremvalo {

namespace {

// Resumes a coroutine from its own thread's event loop, at most once, and
// not at all once its awaiter is gone.
class Resumer : public QObject {
 public:
  explicit Resumer(std::coroutine_handle<> handle) : handle_(handle) {}
  void disarm() { armed_ = false; }
  void resume() {
    if (!armed_) return;
    armed_ = false;
    handle_.resume();
  }

 private:
  std::coroutine_handle<> handle_;
  bool armed_ = true;
};

}  // namespace

struct AsyncSemaphore::State {
  mutable std::mutex mutex;
  int64_t permits = 0;
  int64_t nextWaiterID = 0;
  std::deque<WaitAwaiter*> waiters;  // oldest first

  void signalLocked() {
    if (waiters.empty()) {
      permits = checked::addSat(permits, 1);
      return;
    }
    WaitAwaiter* first = waiters.front();
    waiters.pop_front();
    first->queued_ = false;
    first->resumeLater(true);
  }

  void failAllLocked() {
    for (WaitAwaiter* waiter : waiters) {
      waiter->queued_ = false;
      waiter->resumeLater(false);
    }
    waiters.clear();
  }

  void cancelWaiter(int64_t id) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(waiters.begin(), waiters.end(),
                           [id](const WaitAwaiter* w) { return w->id_ == id; });
    if (it == waiters.end()) return;  // already resumed by signal()
    WaitAwaiter* waiter = *it;
    waiters.erase(it);
    waiter->queued_ = false;
    waiter->resumeLater(false);
  }
};

AsyncSemaphore::AsyncSemaphore(int64_t value) : state_(std::make_shared<State>()) {
  state_->permits = value;
}

AsyncSemaphore::~AsyncSemaphore() {
  std::lock_guard lock(state_->mutex);
  state_->failAllLocked();
}

AsyncSemaphore::WaitAwaiter AsyncSemaphore::wait(CancellationToken token) {
  return WaitAwaiter(state_, std::move(token));
}

void AsyncSemaphore::signal() {
  std::lock_guard lock(state_->mutex);
  state_->signalLocked();
}

int64_t AsyncSemaphore::permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

size_t AsyncSemaphore::waiterCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

// ---- WaitAwaiter ----

AsyncSemaphore::WaitAwaiter::WaitAwaiter(std::shared_ptr<State> state, CancellationToken token)
    : state_(std::move(state)), token_(std::move(token)) {}

AsyncSemaphore::WaitAwaiter::WaitAwaiter(WaitAwaiter&& other) noexcept
    : state_(other.state_), token_(std::move(other.token_)) {}

AsyncSemaphore::WaitAwaiter::~WaitAwaiter() {
  onCancel_.reset();
  {
    std::lock_guard lock(state_->mutex);
    auto& waiters = state_->waiters;
    if (queued_) {
      waiters.erase(std::remove(waiters.begin(), waiters.end(), this), waiters.end());
    } else if (granted_ && !resumed_) {
      // Handed a permit but destroyed before it could run: pass it on.
      state_->signalLocked();
    }
  }
  if (resumeContext_) {
    auto* resumer = static_cast<Resumer*>(resumeContext_.release());
    resumer->disarm();
    // Deferred: this may run inside the resumer's own event.
    resumer->deleteLater();
  }
}

bool AsyncSemaphore::WaitAwaiter::await_ready() {
  std::lock_guard lock(state_->mutex);
  if (state_->permits <= 0) return false;
  --state_->permits;
  granted_ = true;
  return true;
}

bool AsyncSemaphore::WaitAwaiter::await_suspend(std::coroutine_handle<> handle) {
  {
    std::lock_guard lock(state_->mutex);
    // A permit may have come back since await_ready().
    if (state_->permits > 0) {
      --state_->permits;
      granted_ = true;
      return false;
    }
    if (token_.isCancelled()) return false;  // no id used, nothing queued
    id_ = state_->nextWaiterID++;
    handle_ = handle;
    resumeContext_ = std::make_unique<Resumer>(handle);
    queued_ = true;
    state_->waiters.push_back(this);
  }
  // Registered after queueing: a cancellation from now on finds the waiter,
  // one that came earlier runs this callback at once.
  std::weak_ptr<State> weak = state_;
  int64_t id = id_;
  onCancel_.emplace(token_.native(), [weak, id] {
    if (auto state = weak.lock()) state->cancelWaiter(id);
  });
  return true;
}

Expected<void, CancellationError> AsyncSemaphore::WaitAwaiter::await_resume() {
  onCancel_.reset();
  resumed_ = true;
  if (!granted_) return unexpected(CancellationError{});
  return Ok{};
}

void AsyncSemaphore::WaitAwaiter::resumeLater(bool granted) {
  granted_ = granted;
  auto* resumer = static_cast<Resumer*>(resumeContext_.get());
  QMetaObject::invokeMethod(resumer, [resumer] { resumer->resume(); }, Qt::QueuedConnection);
}

}  // namespace tremvalo
