#pragma once
// Everything written to standard error (file descriptor 2, so C, C++ and Qt
// writers alike) while a callable runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <string>

namespace tremvalo::testsupport {

template <class F>
std::string capturedStderr(F fn) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file.handle(), STDERR_FILENO);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  file.seek(0);
  return file.readAll().toStdString();
}

// The same, for a line written later, on a worker or from a queued call:
// after the callable, the event loop runs until `seen` holds for what has
// been written so far, or until the deadline.
template <class F, class Seen>
std::string capturedStderrUntil(F fn, Seen seen, int timeoutMs = 60000) {
  return capturedStderr([&] {
    fn();
    // Opened again by name, so that reading leaves the writers' offset alone.
    QFile written(QStringLiteral("/proc/self/fd/%1").arg(STDERR_FILENO));
    if (!written.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return;
    std::string text;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
      text += written.readAll().toStdString();
      if (seen(text) || deadline.hasExpired()) return;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
  });
}

}  // namespace tremvalo::testsupport
