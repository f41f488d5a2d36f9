// Voice activity on the real Silero model: spans on a spoken fixture, the
// cache and its file versions, and the mask arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/platform/ml/OnnxRuntime.h"
#include "engine/voice/VoiceActivity.h"
#include "support/ShellFixtures.h"
#include "views/app/TaskWait.h"

namespace tremvalo {
namespace {
namespace fs = std::filesystem;
using testing::finished;
using VoiceActivity::Analysis;
using VoiceActivity::Span;

// A mask has one entry per chunk of 0.032 s (512 samples at 16 kHz). A span marks from its start
// over 0.032, truncated, up to but not including its end over 0.032, rounded up. So 0.05 to 0.10 s
// gives 1.5625 and 3.125, then 1 and 4, which marks chunks 1, 2 and 3.
TEST(VoiceActivityMask, ChunksCoveredBySpans) {
  struct Row {
    int64_t chunks;
    std::vector<Span> spans;
    std::vector<int> marked;
  };
  const std::vector<Row> rows = {
      {6, {{0.05, 0.10}}, {1, 2, 3}},               // 1.5625 truncates, 3.125 rounds up
      {4, {{0.07, 5.0}}, {2, 3}},                   // cut at the end
      {4, {{0.07, 0.064}}, {}},                     // an end not after its start marks nothing
      {5, {{-1, 0.03}, {0.1, 0.13}}, {0, 3, 4}},    // clamped below; overlapping spans
      {0, {{0, 1}}, {}},
  };
  for (const Row& r : rows) {
    // The mask's length comes from the chunk count, not from the spans: an end at 5.0 s must not
    // lengthen a mask of 4 chunks, and zero chunks give an empty mask.
    const std::vector<bool> mask = Analysis{r.chunks, r.spans}.mask();
    ASSERT_EQ(mask.size(), static_cast<size_t>(r.chunks));
    std::vector<int> marked;
    for (size_t i = 0; i < mask.size(); ++i)
      if (mask[i]) marked.push_back(static_cast<int>(i));
    EXPECT_EQ(marked, r.marked) << r.chunks;
  }
}

TEST(VoiceActivityHysteresis, OnsetOffsetAndMinimumDurations) {
  // Builds a probability list from runs of (chunk count, value): {5, 0.1f} is five chunks, or 0.16
  // s, at 0.1.
  const auto p = [](std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> out;
    for (auto [n, v] : runs) out.insert(out.end(), static_cast<size_t>(n), v);
    return out;
  };
  // Times in seconds, as single-precision values.
  const auto spans = [](const std::vector<float>& probabilities) {
    std::vector<std::pair<double, double>> out;
    for (const Span& s : VoiceActivity::spans(probabilities)) {
      // A start must survive the trip through float unchanged. Both times are then rounded to four
      // decimals, because 0.16f widened to double does not equal the literal 0.16 in the cases
      // below.
      EXPECT_EQ(s.start, static_cast<double>(static_cast<float>(s.start)));
      out.emplace_back(std::round(s.start * 1e4) / 1e4, std::round(s.end * 1e4) / 1e4);
    }
    return out;
  };
  using Spans = std::vector<std::pair<double, double>>;
  // 10 chunks of speech (0.32 s), then silence: one span.
  EXPECT_EQ(spans(p({{5, 0.1f}, {10, 0.9f}, {10, 0.1f}})), (Spans{{0.16, 0.48}}));
  // Between offset and onset the span goes on.
  EXPECT_EQ(spans(p({{10, 0.9f}, {5, 0.4f}, {10, 0.1f}})), (Spans{{0, 0.48}}));
  // A pause shorter than 0.1 s (3 chunks) does not split.
  EXPECT_EQ(spans(p({{10, 0.9f}, {3, 0.1f}, {10, 0.9f}, {10, 0.1f}})).size(), 1u);
  // Four quiet chunks last 0.128 s and split the speech, where three last 0.096 s and do not.
  EXPECT_EQ(spans(p({{10, 0.9f}, {4, 0.1f}, {10, 0.9f}, {10, 0.1f}})).size(), 2u);
  // Shorter than 0.25 s (7 chunks = 0.224 s) is dropped; speech to the end closes there.
  EXPECT_TRUE(spans(p({{7, 0.9f}, {10, 0.1f}})).empty());
  // Two quiet chunks put the start at 2 × 0.032 = 0.064 s, and the span closes at the end of all
  // 22 chunks, 0.704 s.
  EXPECT_EQ(spans(p({{2, 0.1f}, {20, 0.9f}})), (Spans{{0.064, 0.704}}));
  // No samples: nothing to analyse, nothing found.
  if (ml::runtimeAvailable()) EXPECT_EQ(VoiceActivity::analyzeBlocking({}).value(), Analysis{});
}

class VoiceActivityModel : public ::testing::Test {
 protected:
  // The fatal failure keeps the test body from running without the runtime. The cache root lies in
  // the test's own folder, so no result of an earlier run can answer in place of the model.
  void SetUp() override {
    if (!ml::runtimeAvailable()) GTEST_FAIL() << "ONNX Runtime not found (scripts/fetch-onnxruntime)";
    DiskCache::setRootDirectory(dir.file("cache"));
  }
  testing::TempDir dir;
};

TEST_F(VoiceActivityModel, SpansOnlyWhereSomeoneSpeaks) {
  const std::string voice = dir.file("voice.wav"), speech = dir.file("speech.wav"), mix = dir.file("mix.wav");
  ASSERT_TRUE(testing::sh("espeak-ng -w '" + voice + "' 'The quick brown fox jumps over the lazy dog and runs far away'"));
  // Padding by 5 s before cutting to 5 s makes the speech exactly 5 s long however fast it was
  // spoken; the times checked below depend on that.
  ASSERT_TRUE(testing::sh("sox '" + voice + "' -r 16000 -c 1 '" + speech + "' pad 0 5 trim 0 5"));
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + dir.file("sil.wav") + "' trim 0 1"));
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + dir.file("sine.wav") + "' synth 1 sine 440 vol 0.5"));
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + dir.file("noise.wav") + "' synth 1 whitenoise vol 0.5"));
  // The mix lasts 9 s: silence to 1 s, speech to 6 s, silence to 7 s, a tone to 8 s and noise to 9
  // s. The tone and the noise are loud but must not count as speech.
  ASSERT_TRUE(testing::sh("sox '" + dir.file("sil.wav") + "' '" + speech + "' '" + dir.file("sil.wav") + "' '" +
                          dir.file("sine.wav") + "' '" + dir.file("noise.wav") + "' '" + mix + "'"));
  auto result = finished(VoiceActivity::analysis(mix, "A1"));
  ASSERT_TRUE(result) << result.error();
  // 144,000 samples are 281.25 chunks, so the last, partial one makes 282.
  EXPECT_EQ(result->chunkCount, (9 * 16000 + 511) / 512);
  ASSERT_FALSE(result->segments.empty());
  for (const Span& s : result->segments) {
    EXPECT_GE(s.start, 1.0 - 0.1);
    EXPECT_LE(s.end, 6.0 + 0.1);
  }
  EXPECT_LE(result->segments.front().start, 1.3);
  // Cached: the same answer comes back from the file.
  const auto file = VoiceActivity::cacheFile(mix, "A1");
  // An equal second answer alone would not show that anything was stored, so the file is checked
  // first.
  ASSERT_TRUE(file && fs::exists(*file));
  EXPECT_EQ(finished(VoiceActivity::analysis(mix, "A1")).value(), *result);
}

TEST_F(VoiceActivityModel, NewFileVersionsReplaceTheirOlderFiles) {
  const std::string other = dir.file("other.wav");
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + other + "' synth 0.1 sine 300"));
  // This result is cached before the other reference's file is replaced, so that the last check
  // has something to lose.
  auto short_ = finished(VoiceActivity::analysis(other, "E1"));
  ASSERT_TRUE(short_) << short_.error();
  EXPECT_EQ(short_->chunkCount, 4);  // 1,600 samples, rounded up to whole chunks

  const std::string tone = dir.file("tone.wav");
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + tone + "' synth 1 sine 300 && touch -d @1700000000 '" + tone + "'"));
  ASSERT_TRUE(finished(VoiceActivity::analysis(tone, "T1")));
  // The name has to be taken now: after the next touch the same call gives the path for the new
  // modification time.
  const std::string older = *VoiceActivity::cacheFile(tone, "T1");
  // The samples stay the same and the modification time alone moves, by 100 s, which is enough to
  // make a new version.
  ASSERT_TRUE(testing::sh("touch -d @1700000100 '" + tone + "'"));
  ASSERT_TRUE(finished(VoiceActivity::analysis(tone, "T1")));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(*VoiceActivity::cacheFile(tone, "T1")));
  EXPECT_TRUE(fs::exists(*VoiceActivity::cacheFile(other, "E1")));  // another reference's file stays
}

TEST_F(VoiceActivityModel, ANoSoundFileFailsWithTheReadersText) {
  const std::string mp4 = dir.file("noaudio.mp4");
  ASSERT_TRUE(testing::sh("ffmpeg -nostdin -y -f lavfi -i color=c=red:s=32x32:d=1 -c:v libx264 '" + mp4 + "'"));
  auto result = finished(VoiceActivity::analysis(mp4, "V1"));
  ASSERT_FALSE(result);
  // The text carries the file's name without its folder.
  EXPECT_EQ(result.error(), "No audio track in noaudio.mp4");
}

// Without the runtime (a child run of this program with the runtime
// pointed nowhere): cached results are served, uncached ones fail.
TEST(VoiceActivityWithoutRuntime, ServesTheCacheAndFailsTheRest) {
  // The same test plays both parts. The parent run, without this variable, prepares a folder and
  // starts the program again; the child run finds the folder in the variable and does the checks.
  if (getenv("TREMVALO_TEST_CHILD")) {
    DiskCache::setRootDirectory(getenv("TREMVALO_TEST_CHILD"));
    const std::string cachedFile = std::string(getenv("TREMVALO_TEST_CHILD")) + "/tone.wav";
    EXPECT_TRUE(finished(VoiceActivity::analysis(cachedFile, "C1")));
    const std::string fresh = std::string(getenv("TREMVALO_TEST_CHILD")) + "/fresh.wav";
    auto failed = finished(VoiceActivity::analysis(fresh, "F1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "runtime missing");
    // Leaving here keeps the child from starting a child of its own.
    return;
  }
  testing::TempDir dir;
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + dir.file("tone.wav") + "' synth 1 sine 300"));
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + dir.file("fresh.wav") + "' synth 1 sine 200"));
  DiskCache::setRootDirectory(dir.path.string());
  fs::create_directories(VoiceActivity::cache().directory);
  // The entry is written by hand, so the parent needs no runtime either. The stream is a temporary
  // that closes at the end of this statement, so the file is complete before the child reads it.
  // One second is 31.25 chunks, hence 32.
  std::ofstream(*VoiceActivity::cacheFile(dir.file("tone.wav"), "C1")) << R"({"chunkCount":32,"segments":[]})";
  // The link is resolved here because inside the shell command /proc/self would be another
  // process.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The filter limits the child to this test; a failed check there gives a nonzero exit status,
  // which fails the parent too.
  EXPECT_TRUE(testing::sh("TREMVALO_TEST_CHILD='" + dir.path.string() + "' TREMVALO_ONNXRUNTIME=/nonexistent '" + self +
                          "' --gtest_filter=VoiceActivityWithoutRuntime.*"));
}

}  // namespace
}  // namespace tremvalo
