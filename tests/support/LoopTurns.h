#pragma once
// Counts the turns of this thread's event loop, one tick every 100 ms:
// a test holding a read shows with it that the window's loop went on
// turning meanwhile (about ten a second when nothing blocks it).
#include <QObject>
#include <QTimer>

namespace tremvalo::testsupport {

class LoopTurns {
 public:
  LoopTurns() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { ++count_; });
    timer_.start(100);
  }
  int count() const { return count_; }

 private:
  QTimer timer_;
  int count_ = 0;
};

}  // namespace tremvalo::testsupport
