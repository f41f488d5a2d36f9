#pragma once
// What the player tests share: waiting on the main loop, the frame number
// a presented picture shows, and the threads of this process.
#include <dirent.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "IoFixtures.h"
#include "core/platform/media/FrameReader.h"
#include "core/platform/media/Player.h"

namespace tremvalo::testing {

// Runs the main loop until `done` holds or `ms` pass; gives `done`.
inline bool runUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return done();
}

inline void runFor(int ms) {
  runUntil([] { return false; }, ms);
}

// The frame number of a makeNumberedFrames picture as the player shows it.
inline int frameNumberOf(const VideoFrame& frame) {
  const int x = frame.width / 2, y = frame.height / 2;
  if (frame.format == PixelFormat::rgba16) return frameNumberOfGrey(frame.pixel<uint16_t>(x, y)[0] >> 8);
  if (frame.format == PixelFormat::rgba8) return frameNumberOfGrey(frame.pixel<uint8_t>(x, y)[0]);
  return -1;
}

// Presented frame numbers, collected on the video thread.
struct ShownFrames {
  std::mutex mutex;
  std::vector<int> numbers;
  void attach(Player& player) {
    player.setVideoOutput([this](const VideoFrame& f) {
      std::lock_guard lock(mutex);
      numbers.push_back(frameNumberOf(f));
    });
  }
  int last() {
    std::lock_guard lock(mutex);
    return numbers.empty() ? -1 : numbers.back();
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return numbers.size();
  }
};

inline int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Seeks and waits for the completion; gives whether it finished.
inline bool seekAndWait(Player& player, const MediaTime& t, const MediaTime& tolerance = MediaTime::zero()) {
  std::optional<bool> finished;
  player.seek(t, tolerance, tolerance, [&](bool f) { finished = f; });
  runUntil([&] { return finished.has_value(); }, 10000);
  return finished.value_or(false);
}

}  // namespace tremvalo::testing
