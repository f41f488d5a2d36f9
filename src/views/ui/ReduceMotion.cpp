#include "views/ui/ReduceMotion.h"

#include <atomic>

namespace tremvalo {

namespace {
std::atomic<bool> reduceMotion{false};
}

bool reduceMotionEnabled() { return reduceMotion.load(std::memory_order_relaxed); }

void setReduceMotionEnabled(bool enabled) {
  reduceMotion.store(enabled, std::memory_order_relaxed);
}

}  // namespace tremvalo
