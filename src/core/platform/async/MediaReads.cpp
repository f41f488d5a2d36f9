#include "core/platform/async/MediaReads.h"

namespace tremvalo::async::media_reads {

QThreadPool& pool() {
  static QThreadPool* reads = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(4);
    return p;
  }();
  return *reads;
}

bool settle(std::chrono::milliseconds bound) { return pool().waitForDone(static_cast<int>(bound.count())); }

}  // namespace tremvalo::async::media_reads
