#pragma once
// How the program holds on to memory it has freed (glibc malloc).
//
// Left to itself, glibc keeps freed memory for reuse: every thread that
// allocates gets an arena of its own (up to eight per core), and once a
// large block has been freed, blocks of that size no longer come from the
// system's own mappings but from the arenas, where a freed one stays
// resident. A preview build, a decoder or a composited frame on a pool
// thread thus leaves its last frame buffer (16 MB at 1080p) behind in each
// arena it touched, and resident memory grows with use, not with the
// project. The program therefore
//  - keeps blocks from kFixedMmapThreshold up in mappings of their own,
//    given back when freed (the threshold no longer rises), and
//  - hands free pages back to the system once the interface has had no
//    input for a while (IdleTrimmer), on a worker, off the main thread.
// Warm paths reuse their buffers (frame pools, decoder pools), so neither
// costs a frame's time.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>

class QCoreApplication;

namespace tremvalo {

namespace memory_policy {

constexpr int kFixedMmapThreshold = 256 << 10;
constexpr int kArenaMax = 0;  // 0: glibc's own limit

// The allocator settings above; once, first thing in main().
void configureAllocator();

// Gives the free pages of every arena back to the system now (blocking).
void trimNow();

// The process's resident memory (VmRSS) in KiB; 0 when unreadable.
int64_t residentKiB();

}  // namespace memory_policy

// Trims the heap (memory_policy::trimNow on a pool thread) once input has
// been quiet for `quietMs` after some input: a user pausing after a run of
// edits gets the memory of those edits back; a program left alone is not
// woken again. Main thread only.
class IdleTrimmer : public QObject {
  Q_OBJECT
 public:
  static constexpr int kQuietMs = 2000;

  explicit IdleTrimmer(int quietMs = kQuietMs, QObject* parent = nullptr);
  // Watches every input event of the application (mouse, wheel, key,
  // touch, tablet).
  void watch(QCoreApplication& app);
  // What an input event does: restarts the quiet period.
  void noteInput();
  // Trims finished so far, and how long the last one took.
  int64_t trims() const { return trims_; }
  double lastTrimMs() const { return lastTrimMs_; }

 signals:
  // A trim finished (on the main thread).
  void trimmed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void check();

  int quietMs_;
  QTimer timer_;
  QElapsedTimer sinceInput_;
  int64_t trims_ = 0;
  double lastTrimMs_ = 0;
};

// The program's policy: configureAllocator() (when not done yet) and an
// IdleTrimmer watching `app`, owned by it.
IdleTrimmer* installMemoryPolicy(QCoreApplication& app);

}  // namespace tremvalo
