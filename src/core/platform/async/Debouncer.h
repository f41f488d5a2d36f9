#pragma once
// Runs an action once the calls have stopped coming for a while: every
// schedule() restarts the wait and replaces the pending action, so a burst
// of calls ends in one run of the last action. Lives on (and runs on) the
// thread of its owner, normally the main thread; destroying it, or its
// parent, drops the pending action.
#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

namespace tremvalo {

class Debouncer : public QObject {
  Q_OBJECT

 public:
  explicit Debouncer(std::chrono::milliseconds interval, QObject* parent = nullptr);

  void schedule(std::function<void()> action);
  // Drops the pending action, if any.
  void cancel();
  bool isPending() const { return timer_.isActive(); }

  std::chrono::milliseconds interval() const { return interval_; }
  // Takes effect from the next schedule().
  void setInterval(std::chrono::milliseconds interval) { interval_ = interval; }

 private:
  void fire();

  std::chrono::milliseconds interval_;
  QTimer timer_;
  std::function<void()> action_;
};

}  // namespace tremvalo
