// The session's speech-mask store: one analysis per item, stale results
// dropped, and the dead-air rule.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>
#include <qcoro/qcorofuture.h>

#include "core/platform/base/QtFileName.h"
#include "engine/voice/SpeechMaskStore.h"
#include "support/ShellFixtures.h"
#include "views/app/TaskWait.h"

namespace tremvalo {
namespace {
using VoiceActivity::Analysis;

// An analysis the test finishes by hand.
struct ManualAnalyzer : testing::ManualResults<Analysis> {
  SpeechMaskStore::Analyzer analyzer() {
    return [this](std::string, std::string) -> QCoro::Task<Expected<Analysis, std::string>> { co_return co_await next(); };
  }
};

struct StoreFixture {
  SpeechMaskStore store;
  ManualAnalyzer analysis;
  std::vector<int64_t> counts;
  int ready = 0;
  StoreFixture() {
    store.setAnalyzer(analysis.analyzer());
    store.onAnalyzingCountChange = [this](int64_t n) { counts.push_back(n); };
    store.onMaskReady = [this] { ++ready; };
  }
};

const QUrl kFile = QUrl::fromLocalFile("/media/a.wav");

TEST(SpeechMaskStoreTest, OneAnalysisPerItemAndItsCount) {
  StoreFixture f;
  f.store.generate("A", kFile);
  f.store.generate("A", kFile);
  QTest::qWait(20);
  EXPECT_EQ(f.analysis.calls, 1);
  EXPECT_EQ(f.counts, std::vector<int64_t>{1});
  f.analysis.finish(0, Analysis{40, {{0, 0.5}}});
  EXPECT_EQ(f.counts, (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(f.ready, 1);
  ASSERT_TRUE(f.store.speechMask("A"));
  EXPECT_EQ(f.store.speechMask("A")->size(), 40u);
  f.store.generate("A", kFile);  // stored: nothing runs
  QTest::qWait(20);
  EXPECT_EQ(f.analysis.calls, 1);
}

// The analysis reads the file by its own bytes, from the program's URL and
// from another program's alike: a name that is not UTF-8 gets its mask
// (else dead air stays "not ready" for good).
TEST(SpeechMaskStoreTest, TheAnalysisGetsTheFilesOwnBytes) {
  const std::string odd = "/media/caf\xe9-\xff.wav";
  for (const QUrl& url : {filename::fileUrl(odd), QUrl::fromEncoded("file:///media/caf%E9-%FF.wav")}) {
    SpeechMaskStore store;
    std::string analysed;
    store.setAnalyzer([&analysed](std::string path, std::string) -> QCoro::Task<Expected<Analysis, std::string>> {
      analysed = path;
      co_return Analysis{40, {{0, 0.5}}};
    });
    store.generate("A", url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.speechMask("A") != nullptr; }));
    EXPECT_EQ(analysed, odd);
  }
}

TEST(SpeechMaskStoreTest, AnEmptyTrackIsStoredButNotShown) {
  StoreFixture f;
  f.store.generate("E", kFile);
  QTest::qWait(20);
  f.analysis.finish(0, Analysis{});
  EXPECT_EQ(f.ready, 0);
  const std::vector<float> samples(100, 1.0f);
  EXPECT_EQ(f.store.deadAirMask("E", &samples), nullptr);
  f.store.generate("E", kFile);
  QTest::qWait(20);
  EXPECT_EQ(f.analysis.calls, 1);
}

TEST(SpeechMaskStoreTest, InvalidatingDropsTheRunningResult) {
  StoreFixture f;
  f.store.generate("A", kFile);
  QTest::qWait(20);
  f.store.invalidate("A");
  EXPECT_EQ(f.counts, (std::vector<int64_t>{1, 0}));
  f.analysis.finish(0, Analysis{40, {{0, 1}}});
  EXPECT_EQ(f.store.speechMask("A"), nullptr);
  EXPECT_EQ(f.ready, 0);
  f.store.generate("A", kFile);
  QTest::qWait(20);
  EXPECT_EQ(f.analysis.calls, 2);
  f.store.reset();  // a reset drops it as well
  f.analysis.finish(1, Analysis{40, {{0, 1}}});
  EXPECT_EQ(f.store.speechMask("A"), nullptr);
  EXPECT_EQ(f.counts, (std::vector<int64_t>{1, 0, 1, 0}));
}

TEST(SpeechMaskStoreTest, AFailureIsNotRetriedUntilInvalidated) {
  SpeechMaskStore store;
  int calls = 0;
  store.setAnalyzer([&calls](std::string, std::string) -> QCoro::Task<Expected<Analysis, std::string>> {
    ++calls;
    co_return unexpected(std::string("No audio track in a.wav"));
  });
  store.generate("A", kFile);
  QTest::qWait(20);
  store.generate("A", kFile);
  QTest::qWait(20);
  EXPECT_EQ(calls, 1);
  store.invalidate("A");
  store.generate("A", kFile);
  QTest::qWait(20);
  EXPECT_EQ(calls, 2);
}

// One waveform sample per chunk keeps the levels readable.
std::vector<int> deadChunks(const std::vector<bool>& speech, const std::vector<float>& levels) {
  std::vector<int> out;
  const auto mask = SpeechMaskStore::buildDeadAirMask(speech, levels);
  for (size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) out.push_back(static_cast<int>(i));
  return out;
}

TEST(DeadAirRule, ThresholdFollowsTheSpeechLevel) {
  struct Row {
    float speechLevel, threshold;
  };
  for (const Row& r : std::vector<Row>{{0.1f, 0.44f}, {0.3f, 0.54f}, {0.7f, 0.80f}}) {
    std::vector<bool> speech(10, true);
    speech.resize(50, false);
    std::vector<float> levels(10, r.speechLevel);
    for (float run : {r.threshold + 1e-4f, r.threshold - 1e-3f}) {
      levels.resize(10);
      levels.resize(50, run);
      const auto dead = deadChunks(speech, levels);
      if (run > r.threshold) {
        ASSERT_EQ(dead.size(), 40u - 18u) << r.speechLevel;
        EXPECT_EQ(dead.front(), 19);  // nine chunks kept after the speech
        EXPECT_EQ(dead.back(), 40);   // and nine before the end
      } else {
        EXPECT_TRUE(dead.empty()) << r.speechLevel;
      }
    }
  }
}

TEST(DeadAirRule, RunLengthsMarginsAndNoSpeech) {
  // A run of exactly 32 chunks at the threshold: 14 marked; 31: none.
  for (int run : {32, 31}) {
    std::vector<bool> speech(4, true);
    speech.resize(4 + run, false);
    speech.resize(8 + run, true);
    std::vector<float> levels(speech.size(), 0.2f);
    for (int i = 4; i < 4 + run; ++i) levels[i] = 0.9f;
    EXPECT_EQ(deadChunks(speech, levels).size(), run == 32 ? 14u : 0u);
  }
  // No speech at all: the whole file is one run.
  const std::vector<bool> silent(100, false);
  const auto all = deadChunks(silent, std::vector<float>(100, 0.56f));
  ASSERT_EQ(all.size(), 100u - 18u);
  EXPECT_EQ(all.front(), 9);
  EXPECT_TRUE(deadChunks(silent, std::vector<float>(100, 0.5f)).empty());
  // The loudest bucket of a chunk is its level: four buckets a chunk.
  std::vector<float> buckets(400, 0.9f);
  for (size_t i = 0; i < buckets.size(); i += 4) buckets[i] = 0.1f;
  EXPECT_TRUE(deadChunks(silent, buckets).empty());
}

TEST(DeadAirRule, TheMaskIsBuiltOnceFromTheFirstSamples) {
  StoreFixture f;
  f.store.generate("A", kFile);
  QTest::qWait(20);
  EXPECT_EQ(f.store.deadAirMask("A", nullptr), nullptr);
  f.analysis.finish(0, Analysis{100, {}});
  EXPECT_EQ(f.store.deadAirMask("A", nullptr), nullptr);  // no samples yet: nothing stored
  const std::vector<float> quiet(100, 0.9f), loud(100, 0.0f);
  const std::vector<bool>* first = f.store.deadAirMask("A", &quiet);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::count(first->begin(), first->end(), true), 82);
  EXPECT_EQ(f.store.deadAirMask("A", &loud), first);  // later samples are ignored
}

}  // namespace
}  // namespace tremvalo
