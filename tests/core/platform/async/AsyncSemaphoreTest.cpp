#include "core/platform/async/AsyncSemaphore.h"

#include "core/platform/async/Async.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTest>
#include <qcoro/qcorotask.h>

namespace tremvalo {
namespace {

// Each job logs "<name>" when it holds a permit and "<name>!" when its
// wait failed with the cancellation error.
struct Jobs {
  AsyncSemaphore gate;
  std::vector<std::string> log;
  std::map<std::string, CancellationSource> sources;

  explicit Jobs(int64_t permits) : gate(permits) {}

  void start(const std::string& name) { job(this, name, sources[name].token()); }
  void cancel(const std::string& name) { sources[name].cancel(); }

  static QCoro::Task<> job(Jobs* jobs, std::string name, CancellationToken token) {
    auto got = co_await jobs->gate.wait(token);
    jobs->log.push_back(got ? name : name + "!");
  }
};

void settle() {
  // Resumes travel through the event loop.
  QTest::qWait(5);
  QCoreApplication::processEvents();
}

using Log = std::vector<std::string>;

TEST(AsyncSemaphoreTest, PermitsAndOrder) {
  struct Row {
    const char* name;
    int64_t permits;
    std::function<void(Jobs&)> script;
    Log log;
    int64_t permitsAfter;
    size_t waitingAfter;
  };
  const std::vector<Row> rows = {
      {"two permits: two at once, the third after a signal", 2,
       [](Jobs& j) {
         j.start("A");
         j.start("B");
         j.start("C");
         settle();
         EXPECT_EQ(j.log, (Log{"A", "B"}));
         j.gate.signal();
       },
       {"A", "B", "C"}, 0, 0},
      {"waiters are released oldest first", 0,
       [](Jobs& j) {
         for (auto n : {"A", "B", "C"}) j.start(n);
         settle();
         EXPECT_TRUE(j.log.empty());
         j.gate.signal();
         settle();
         j.gate.signal();
         j.gate.signal();
       },
       {"A", "B", "C"}, 0, 0},
      {"signal with nobody waiting is not capped", 1,
       [](Jobs& j) { j.gate.signal(); j.gate.signal(); },
       {}, 3, 0},
      {"a cancelled waiter leaves the line; the next signal goes on", 0,
       [](Jobs& j) {
         for (auto n : {"A", "B", "C"}) j.start(n);
         settle();
         j.cancel("B");
         settle();
         j.gate.signal();
         j.gate.signal();
       },
       {"B!", "A", "C"}, 0, 0},
      {"with the line empty a signal goes to the free count", 0,
       [](Jobs& j) {
         j.start("A");
         settle();
         j.cancel("A");
         settle();
         j.gate.signal();
       },
       {"A!"}, 1, 0},
      {"an already cancelled job still takes a free permit", 1,
       [](Jobs& j) { j.cancel("A"); j.start("A"); },
       {"A"}, 0, 0},
      {"an already cancelled job without a free permit fails at once", 0,
       [](Jobs& j) {
         j.cancel("A");
         j.start("A");
         EXPECT_EQ(j.gate.waiterCount(), 0u);
       },
       {"A!"}, 0, 0},
      {"cancelling after the permit was handed over changes nothing", 0,
       [](Jobs& j) {
         j.start("A");
         settle();
         j.gate.signal();  // A now holds the permit, resumed later
         j.cancel("A");
       },
       {"A"}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Jobs jobs(row.permits);
    row.script(jobs);
    settle();
    EXPECT_EQ(jobs.log, row.log);
    EXPECT_EQ(jobs.gate.permits(), row.permitsAfter);
    EXPECT_EQ(jobs.gate.waiterCount(), row.waitingAfter);
  }
}

TEST(AsyncSemaphoreTest, ResumesOnTheWaitingThreadWhateverThreadSignals) {
  Jobs jobs(0);
  QThread* resumedOn = nullptr;
  auto waiter = [](Jobs* j, QThread** out) -> QCoro::Task<> {
    (void)co_await j->gate.wait();
    *out = QThread::currentThread();
  };
  waiter(&jobs, &resumedOn);
  settle();
  std::thread([&jobs] { jobs.gate.signal(); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return resumedOn != nullptr; }, 5000));
  EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(AsyncSemaphoreTest, CancellationFromAnotherThreadWhileQueued) {
  Jobs jobs(0);
  jobs.start("A");
  jobs.start("B");
  settle();
  std::thread([&jobs] { jobs.cancel("A"); }).join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobs.log.size() == 1; }, 5000));
  jobs.gate.signal();
  settle();
  EXPECT_EQ(jobs.log, (Log{"A!", "B"}));
}

TEST(AsyncSemaphoreTest, DestroyedSemaphoreFailsItsWaiters) {
  std::vector<std::string> log;
  auto waiter = [](AsyncSemaphore* gate, std::vector<std::string>* out) -> QCoro::Task<> {
    auto got = co_await gate->wait();
    out->push_back(got ? "got" : "cancelled");
  };
  {
    AsyncSemaphore gate(0);
    waiter(&gate, &log);
    settle();
  }
  settle();
  EXPECT_EQ(log, (std::vector<std::string>{"cancelled"}));
}

TEST(AsyncSemaphoreTest, ManyJobsNeverExceedTheLimit) {
  // Two permits, jobs holding theirs across a detached step and releasing
  // from several threads.
  AsyncSemaphore gate(2);
  int running = 0, peak = 0, finished = 0;
  auto job = [](AsyncSemaphore* g, int* run, int* pk, int* fin) -> QCoro::Task<> {
    if (!co_await g->wait()) co_return;
    *pk = std::max(*pk, ++*run);
    (void)co_await async::sleepFor(std::chrono::milliseconds(2));
    --*run;
    ++*fin;
    std::thread([g] { g->signal(); }).detach();
  };
  for (int i = 0; i < 12; ++i) job(&gate, &running, &peak, &finished);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 12; }, 10000));
  EXPECT_EQ(peak, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate.permits() == 2; }, 5000));
}

}  // namespace
}  // namespace tremvalo
