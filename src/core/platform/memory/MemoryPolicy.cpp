/*
 * Sets glibc's malloc options once per process and gives free heap pages back after a spell
 * without input. An event filter on the application restarts a clock at each input event it
 * recognises. A timer compares that clock with the quiet period, then stops and leaves the trim to
 * the global thread pool. The result returns as a queued call on the application object, so the
 * counters change on its thread.
 */
#include "core/platform/memory/MemoryPolicy.h"

#include <malloc.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <atomic>

namespace tremvalo {

namespace memory_policy {

namespace {
std::atomic<bool> configured{false};
}

void configureAllocator() {
  // The exchange lets one caller through, even when several arrive together.
  if (configured.exchange(true)) return;
  // A fixed threshold also keeps the trim threshold at glibc's default
  // (128 KiB) instead of twice the largest block freed so far.
  mallopt(M_MMAP_THRESHOLD, kFixedMmapThreshold);
  if (kArenaMax > 0) mallopt(M_ARENA_MAX, kArenaMax);
}

void trimNow() { malloc_trim(0); }

int64_t residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  // A line such as "VmRSS:   20480 kB" loses its label and padding, and its first word gives
  // 20480.
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
  return 0;
}

}  // namespace memory_policy

IdleTrimmer::IdleTrimmer(int quietMs, QObject* parent) : QObject(parent), quietMs_(quietMs) {
  // Checked a few times per quiet period, only while a trim is owed.
  timer_.setInterval(std::max(quietMs_ / 4, 1));
  connect(&timer_, &QTimer::timeout, this, &IdleTrimmer::check);
}

void IdleTrimmer::watch(QCoreApplication& app) { app.installEventFilter(this); }

void IdleTrimmer::noteInput() {
  sinceInput_.start();
  // Restarting a running timer would put off its next tick at every event.
  if (!timer_.isActive()) timer_.start();
}

bool IdleTrimmer::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      noteInput();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void IdleTrimmer::check() {
  // With 2000 ms the timer ticks every 500 ms, so a trim starts roughly 2000 to 2500 ms after the
  // last input.
  if (sinceInput_.elapsed() < quietMs_) return;
  timer_.stop();
  // The trimmer may be destroyed while the worker runs; the queued call then finds a null pointer
  // and does nothing.
  QPointer<IdleTrimmer> self(this);
  QThreadPool::globalInstance()->start([self] {
    QElapsedTimer took;
    took.start();
    memory_policy::trimNow();
    const double ms = double(took.nsecsElapsed()) / 1e6;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ms] {
          if (!self) return;
          ++self->trims_;
          self->lastTrimMs_ = ms;
          emit self->trimmed();
        },
        Qt::QueuedConnection);
  });
}

IdleTrimmer* installMemoryPolicy(QCoreApplication& app) {
  memory_policy::configureAllocator();
  auto* trimmer = new IdleTrimmer(IdleTrimmer::kQuietMs, &app);
  trimmer->watch(app);
  return trimmer;
}

}  // namespace tremvalo
