#include "core/platform/async/Async.h"

#include <utility>

#include <QTimer>

namespace tremvalo::async {

// The timer and the resume step, on the awaiting thread. Both the timeout
// and a cancellation end up in finish(), which resumes exactly once.
class SleepAwaiter::Sleeper : public QObject {
 public:
  explicit Sleeper(std::coroutine_handle<> handle) : handle_(handle) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { finish(false); });
  }
  void start(std::chrono::milliseconds d) { timer_.start(d); }
  void finish(bool cancelled) {
    if (finished_) return;
    finished_ = true;
    cancelled_ = cancelled;
    timer_.stop();
    handle_.resume();
  }
  bool cancelled() const { return cancelled_; }

 private:
  QTimer timer_;
  std::coroutine_handle<> handle_;
  bool finished_ = false;
  bool cancelled_ = false;
};

SleepAwaiter::SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token)
    : duration_(duration), token_(std::move(token)) {}

SleepAwaiter::SleepAwaiter(SleepAwaiter&& other) noexcept
    : duration_(other.duration_),
      token_(std::move(other.token_)),
      sleeper_(std::exchange(other.sleeper_, nullptr)) {}

SleepAwaiter::~SleepAwaiter() {
  onCancel_.reset();
  // Deferred: this may run inside the sleeper's own timeout handler.
  if (sleeper_ != nullptr) sleeper_->deleteLater();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
  sleeper_ = new Sleeper(handle);
  sleeper_->start(duration_);
  // The callback may run on any thread; it only queues the resume.
  Sleeper* sleeper = sleeper_;
  onCancel_.emplace(token_.native(), [sleeper] {
    QMetaObject::invokeMethod(sleeper, [sleeper] { sleeper->finish(true); }, Qt::QueuedConnection);
  });
}

Expected<void, CancellationError> SleepAwaiter::await_resume() {
  onCancel_.reset();
  if (sleeper_ == nullptr || sleeper_->cancelled()) return unexpected(CancellationError{});
  return Ok{};
}

}  // namespace tremvalo::async
