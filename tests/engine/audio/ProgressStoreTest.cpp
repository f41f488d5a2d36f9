// The bake progress store: clamping, keys that never began or have ended,
// the mean, and the hand-over from worker threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <thread>

#include "engine/audio/DenoiseProgressStore.h"

namespace tremvalo {
namespace {

TEST(ProgressStoreTest, UpdatesClampAndIgnoreKeysThatAreNotRunning) {
  DenoiseProgressStore store;
  store.update("never", 0.5);
  EXPECT_TRUE(store.fractions().empty());
  store.begin("A");
  struct Row {
    double in, stored;
  } rows[] = {{-0.2, 0}, {1.7, 1}, {NAN, 0}, {0.25, 0.25}};
  for (const Row& r : rows) {
    store.update("A", r.in);
    EXPECT_EQ(store.fractions().at("A"), r.stored) << r.in;
  }
  store.begin("A");
  EXPECT_EQ(store.fractions().at("A"), 0);
  store.finish("A");
  store.update("A", 0.9);
  EXPECT_TRUE(store.fractions().empty());
  store.finish("unknown");
  EXPECT_EQ(store.overall(), 0);
}

TEST(ProgressStoreTest, OverallIsTheMean) {
  DenoiseProgressStore store;
  store.begin("a");
  store.begin("b");
  store.update("a", 0.25);
  store.update("b", 0.75);
  EXPECT_EQ(store.overall(), 0.5);
  store.finish("a");
  EXPECT_EQ(store.overall(), 0.75);
}

TEST(ProgressStoreTest, WorkerCallsArriveOnTheMainThreadInOrder) {
  DenoiseProgressStore& shared = DenoiseProgressStore::shared();
  QSignalSpy changed(&shared, &DenoiseProgressStore::fractionsChanged);
  std::thread worker([] {
    DenoiseProgressStore::began("M1");
    DenoiseProgressStore::report("M1", 0.4);
  });
  worker.join();
  EXPECT_TRUE(shared.fractions().empty());  // nothing until the main loop runs
  QCoreApplication::processEvents();
  EXPECT_EQ(shared.fractions().at("M1"), 0.4);
  std::thread([] { DenoiseProgressStore::ended("M1"); }).join();
  QCoreApplication::processEvents();
  EXPECT_TRUE(shared.fractions().empty());
  EXPECT_EQ(changed.count(), 3);
}

}  // namespace
}  // namespace tremvalo
