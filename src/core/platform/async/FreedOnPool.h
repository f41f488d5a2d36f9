#pragma once
// Shared values too large to free on the interface thread (a long
// timeline's build is tens of thousands of nodes): whichever holder lets go
// of one last, wherever it runs, the value is destroyed on the thread pool.
#include <memory>
#include <utility>

#include "core/platform/async/Async.h"

namespace tremvalo::async {

template <class T>
struct FreeOnPool {
  void operator()(const T* value) const {
    (void)runDetached([value] { delete value; });
  }
};

template <class T>
std::shared_ptr<const T> sharedFreedOnPool(T value) {
  return std::shared_ptr<const T>(new T(std::move(value)), FreeOnPool<T>{});
}

}  // namespace tremvalo::async
