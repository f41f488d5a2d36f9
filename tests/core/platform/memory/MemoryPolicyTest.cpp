// The allocator settings and the idle trim, measured by the process's own
// resident memory. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/platform/memory/MemoryPolicy.h"

namespace tremvalo {
namespace {

using memory_policy::residentKiB;

// Kept opaque to the optimiser, which would drop a malloc, memset and free
// of a block nobody reads.
void* touched(size_t bytes) {
  void* p = std::malloc(bytes);
  std::memset(p, 1, bytes);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

constexpr size_t kFrame = size_t{16} << 20;  // a 1080p rgba16 frame

// Without the settings, freeing one frame buffer raises glibc's mmap
// threshold; the next one then comes from the heap and, with a later block
// above it, stays resident once freed.
TEST(MemoryPolicyTest, AFreedFrameBufferGoesBackToTheSystem) {
  memory_policy::configureAllocator();
  std::free(touched(kFrame));
  void* frame = touched(kFrame);
  void* later = touched(64);
  const int64_t held = residentKiB();
  std::free(frame);
  EXPECT_GT(held - residentKiB(), int64_t{12} << 10);
  std::free(later);
}

// Blocks below the threshold freed between live ones stay resident until
// the trim once input has been quiet; input before then postpones it.
TEST(MemoryPolicyTest, TheIdleTrimmerGivesFreedMemoryBackOnceInputIsQuiet) {
  memory_policy::configureAllocator();
  constexpr int kQuietMs = 150;
  IdleTrimmer trimmer(kQuietMs);
  trimmer.watch(*QCoreApplication::instance());
  QObject target;
  const auto spin = [](int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
  };

  spin(3 * kQuietMs);
  EXPECT_EQ(trimmer.trims(), 0) << "no input, no trim";

  std::vector<void*> blocks;
  for (int i = 0; i < 2 * 1600; ++i) blocks.push_back(touched(i % 2 ? 64 : 64 << 10));  // 100 MB in 64 KiB blocks
  for (size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
  const int64_t freedButHeld = residentKiB();

  // Input every 50 ms for four quiet periods: no trim yet.
  QElapsedTimer typing;
  typing.start();
  while (typing.elapsed() < 4 * kQuietMs) {
    QEvent key(QEvent::KeyPress);
    QCoreApplication::sendEvent(&target, &key);
    spin(50);
  }
  EXPECT_EQ(trimmer.trims(), 0);
  EXPECT_GT(residentKiB(), freedButHeld - (int64_t{10} << 10));

  spin(kQuietMs + 2000);
  EXPECT_EQ(trimmer.trims(), 1);
  EXPECT_GT(freedButHeld - residentKiB(), int64_t{80} << 10);
  for (size_t i = 1; i < blocks.size(); i += 2) std::free(blocks[i]);
}

}  // namespace
}  // namespace tremvalo
