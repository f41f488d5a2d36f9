#pragma once
// Runs the event loop until a main-thread task has finished and returns
// its result (QCoro::waitFor needs default-constructible results).
#include <QtTest/QTest>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tremvalo::testing {

template <class T>
T finished(QCoro::Task<T> task, int timeoutMs = 30000) {
  std::optional<T> result;
  auto done = task.then([&result](T value) { result.emplace(std::move(value)); });
  if (!QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs)) std::abort();
  return std::move(*result);
}

}  // namespace tremvalo::testing
