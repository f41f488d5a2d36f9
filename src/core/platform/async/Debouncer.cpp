#include "core/platform/async/Debouncer.h"

#include <utility>

namespace tremvalo {

Debouncer::Debouncer(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), interval_(interval) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, &Debouncer::fire);
}

void Debouncer::schedule(std::function<void()> action) {
  action_ = std::move(action);
  timer_.start(interval_);
}

void Debouncer::cancel() {
  timer_.stop();
  action_ = nullptr;
}

void Debouncer::fire() {
  // Taken out first: the action may schedule the next run.
  auto action = std::exchange(action_, nullptr);
  if (action) action();
}

}  // namespace tremvalo
