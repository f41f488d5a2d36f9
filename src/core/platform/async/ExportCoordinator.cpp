#include "core/platform/async/ExportCoordinator.h"

#include <atomic>
#include <chrono>

#include "core/platform/async/Async.h"

namespace tremvalo::ExportCoordinator {
namespace {

// Written on the main thread; visual-search indexing reads it from its workers.
std::atomic<bool> slotActive{false};

}  // namespace

bool exportActive() { return slotActive; }
void setExportActive(bool active) { slotActive = active; }

QCoro::Task<> acquire() {
  // A cancelled sleep is no reason to stop waiting.
  while (slotActive) co_await async::sleepFor(std::chrono::milliseconds(50));
  slotActive = true;
}

void release() { slotActive = false; }

}  // namespace tremvalo::ExportCoordinator
