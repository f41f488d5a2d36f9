// Speaker identity: turns, confirmation, the windows that are read, the
// matching rules, tiny embedding models on the real runtime, and voice
// statistics telling espeak-ng voices apart without a model.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "app/TaskWait.h"
#include "support/ShellFixtures.h"
#include "support/CapturedStderr.h"
#include "TinyModels.h"
#include "voiceanalysis/SpeakerIdentity.h"
#include "voiceanalysis/VoiceStatistics.h"
#include "platform/ml/OnnxRuntime.h"
#include "utilities/BundledModels.h"

namespace tremvalo {
namespace {
namespace fs = std::filesystem;
using namespace SpeakerIdentity;
using testing::finished;

// The text is always "w", because only the label and the times matter to turns(). A nullopt makes
// a word without a speaker or without a time.
TranscriptionWord word(std::optional<std::string> speaker, std::optional<double> start, std::optional<double> end) {
  return {"w", start, end, speaker};
}

TEST(SpeakerTurns, LabelledWordsJoinAcrossShortGaps) {
  TranscriptionResult t;
  t.words = {word("A", 0.0, 0.5), word("A", 1.2, 1.6), word(std::nullopt, 1.7, 1.8), word("A", 2.7, 3.0),
             word("B", 3.1, 3.5), word("B", std::nullopt, std::nullopt)};
  // The gap from 0.5 to 1.2 is 0.7 s and is bridged; the one from 1.6 to 2.7 is 1.1 s and starts a
  // new turn. The unlabelled word in between joins nothing, and the word without times is left
  // out.
  EXPECT_EQ(turns(t), (std::vector<Turn>{{"A", 0.0, 1.6}, {"A", 2.7, 3.0}, {"B", 3.1, 3.5}}));
  EXPECT_TRUE(confirmed({{"A", 10, 12}}, {{11.8, 15}}).empty());  // 0.2 s of overlap
  EXPECT_EQ(confirmed({{"A", 10, 12}}, {{11.7, 15}}).size(), 1u);  // 0.3 s
}

TEST(SpeakerTurns, WindowsAndTheTurnsThatAreRead) {
  // A turn under one second gives no window. A turn of exactly one second loses a quarter at each
  // end, leaving 0.25 to 0.75, and a long one is cut short: 10 to 30 ends at 15.75, not 29.75.
  EXPECT_EQ(window({"A", 0, 0.99}), std::nullopt);
  const auto shortest = window({"A", 0, 1.0});
  ASSERT_TRUE(shortest);
  EXPECT_DOUBLE_EQ(shortest->lower, 0.25);
  EXPECT_DOUBLE_EQ(shortest->upper, 0.75);
  const auto longTurn = window({"A", 10, 30});
  EXPECT_DOUBLE_EQ(longTurn->upper, 15.75);
  const auto chosen = chosenTurns({{"A", 0, 5}, {"A", 10, 18}, {"A", 20, 23}, {"A", 30, 38}, {"B", 40, 40.9}});
  // The turns of "A" last 5, 8, 3 and 8 seconds. The three longest are kept, longest first and
  // equal ones in time order, so 20 to 23 drops out. The only turn of "B" lasts 0.9 s, too short
  // to read, so "B" has no entry at all.
  EXPECT_EQ(chosen.at("A"), (std::vector<Turn>{{"A", 10, 18}, {"A", 30, 38}, {"A", 0, 5}}));
  EXPECT_FALSE(chosen.count("B"));
  // The window from 1 to 5 is cut by the speech spans into 1 to 1.2, 1.5 to 1.7 and 3 to 5, and
  // only the last is long enough to keep.
  const auto parts = pieces({1, 5}, std::vector<VoiceActivity::Span>{{0, 1.2}, {1.5, 1.7}, {3, 9}});
  ASSERT_EQ(parts.size(), 1u);  // 0.2 s pieces are skipped
  EXPECT_EQ(parts[0].lower, 3);
  // Without any speech spans the whole window is read as one piece.
  EXPECT_EQ(pieces({1, 5}, std::nullopt).size(), 1u);
}

// A unit vector whose cosine with {1, 0} is the given value, so a voice can be put just above or
// below the threshold. The value must lie between -1 and 1, or the root is taken of a negative
// number.
std::vector<float> at(double cosine) { return {static_cast<float>(cosine), static_cast<float>(std::sqrt(1 - cosine * cosine))}; }

TEST(SpeakerMatching, ThresholdNewIdsAndOneLabelPerFile) {
  const std::vector<Speaker> registry = {{3, {1, 0}}, {7, {0, 1}}};
  const Assignments matched = match({{"M1", "A", at(0.4501)}}, {{3, {1, 0}}, {7, {-1, 0}}});
  EXPECT_EQ(matched.byMedia.at("M1").at("A"), 3);
  EXPECT_TRUE(matched.newSpeakers.empty());
  // A score of 0.449 no longer matches where 0.4501 did. New ids go on from the highest in the
  // registry, so after 3 come 4 and 5.
  const Assignments fresh = match({{"M1", "A", at(0.449)}, {"M1", "B", {1, 0, 0}}}, {{3, {1, 0}}});
  EXPECT_EQ(fresh.byMedia.at("M1").at("A"), 4);
  EXPECT_EQ(fresh.byMedia.at("M1").at("B"), 5);  // another length never matches
  const Assignments next = match({{"M1", "A", {0.6f, 0.8f}}}, {{3, {1, 0}}, {7, {1, 0}}});
  EXPECT_EQ(next.byMedia.at("M1").at("A"), 7);  // an equal score: the later record wins
  const Assignments none = match({{"M1", "A", {-1, 0}}}, registry);
  EXPECT_EQ(none.newSpeakers, (std::vector<Speaker>{{8, {-1, 0}}}));
  // Two files with the same two voices; never two labels of a file to one speaker.
  const Assignments two = match({{"M1", "A", {1, 0}}, {"M1", "B", {0.9f, 0.1f}}, {"M2", "A", {1, 0.05f}}, {"M2", "B", {0.95f, 0.1f}}}, {});
  // With an empty registry the ids start at 1. "A" and "B" of M1 have a cosine of about 0.99, far
  // above the threshold, and still become two speakers because they share a file.
  EXPECT_EQ(two.byMedia.at("M1"), (std::map<std::string, int64_t>{{"A", 1}, {"B", 2}}));
  EXPECT_NE(two.byMedia.at("M2").at("A"), two.byMedia.at("M2").at("B"));
  EXPECT_EQ(normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  // A zero vector has no direction and comes back unchanged instead of being divided by its zero
  // length.
  EXPECT_EQ(normalized({0, 0}), (std::vector<float>{0, 0}));
}

class SpeakerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ml::runtimeAvailable()) GTEST_FAIL() << "ONNX Runtime not found (scripts/fetch-onnxruntime)";
    DiskCache::setRootDirectory(dir.file("cache"));
    folder = BundledModels::rootDirectory() / BundledModels::folderName(BundledModels::Model::speaker);
  }
  // The model folder lies under the bundled models' root, so it is removed here to let the next
  // test start without a model.
  void TearDown() override { fs::remove_all(folder); }
  testing::TempDir dir;
  fs::path folder;
};

TEST_F(SpeakerModel, WithoutAModelVoiceStatisticsEmbedAndAMisshapenModelGivesNothing) {
  const std::string voice = dir.file("voice.wav");
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + voice + "' synth 4 sine 200 vol 0.5"));
  fs::remove_all(folder);
  EXPECT_EQ(road(), Road::voiceStatistics);
  EXPECT_EQ(embedBlocking(std::vector<float>(8000, 0.0f)).error(), "too little voiced speech");
  const Assignments found = finished(assignments({{"M1", voice, {{"A", 0, 4}}}}, {}));
  EXPECT_EQ(found.byMedia.at("M1").at("A"), 1);
  ASSERT_EQ(found.newSpeakers.size(), 1u);
  EXPECT_EQ(found.newSpeakers[0].centroid.size(), VoiceStatistics::kDimensions);
  // The file name tells which method made the fingerprints, here the voice statistics.
  EXPECT_TRUE(fs::path(*cacheFile(voice, "M1")).filename().string().ends_with("_voicestats.json"));
  EXPECT_TRUE(fs::exists(*cacheFile(voice, "M1")));
  fs::create_directories(folder);
  // The presence of a model file is enough for road() to choose the model. That this one does not
  // fit shows only when it is run: the embedding fails and the reason goes to stderr.
  ASSERT_TRUE(testing::writeTinyModel((folder / "model.onnx").string(), testing::speakerRankOne()));
  EXPECT_EQ(road(), Road::model);
  const std::string log = testsupport::capturedStderr([] { EXPECT_FALSE(embedBlocking(std::vector<float>(8000, 0.1f))); });
  EXPECT_NE(log.find("signature mismatch: input is not float [1, N]"), std::string::npos) << log;
}

TEST_F(SpeakerModel, FingerprintsAreEmbeddedMatchedAndCached) {
  fs::create_directories(folder);
  ASSERT_TRUE(testing::writeTinyModel((folder / "model.onnx").string(), testing::speakerLevel()));
  const std::string first = dir.file("first.wav"), second = dir.file("second.wav");
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + first + "' synth 8 sine 200 vol 0.5"));
  ASSERT_TRUE(testing::sh("sox -n -r 16000 -c 1 '" + second + "' synth 8 sine 300 vol 0.5"));
  // "B" speaks for only half a second, too short for a window, so it is missing from the result
  // for M1 below.
  const std::vector<File> files = {{"M1", first, {{"A", 0, 3}, {"B", 4, 4.5}}}, {"M2", second, {{"C", 1, 7}}}};
  const Assignments result = finished(assignments(files, {{5, {0, 1}}}));
  // Both voices have the same level: one fingerprint direction, so the
  // registry speaker (cosine ≈ 0.9) takes both files' labels.
  EXPECT_EQ(result.byMedia.at("M1"), (std::map<std::string, int64_t>{{"A", 5}}));
  EXPECT_EQ(result.byMedia.at("M2").at("C"), 5);
  EXPECT_TRUE(result.newSpeakers.empty());
  ASSERT_TRUE(fs::exists(*cacheFile(first, "M1")));
  // The cached fingerprints are reused without running the model (this
  // one could not run).
  ASSERT_TRUE(testing::writeTinyModel((folder / "model.onnx").string(), testing::speakerRankOne()));
  const Fingerprints cached = finished(fingerprints(first, "M1", {{"A", 0, 3}}));
  ASSERT_EQ(cached.size(), 1u);
  // The squares add up to 1, so the fingerprint read from the cache is still of unit length.
  EXPECT_NEAR(cached.at("A")[0] * cached.at("A")[0] + cached.at("A")[1] * cached.at("A")[1], 1.0, 1e-5);
}

}  // namespace
}  // namespace tremvalo

namespace tremvalo {
namespace {

// Ten sentences, one file each, spoken by espeak-ng's `voices` in turn.
std::vector<SpeakerIdentity::File> spokenTurns(const testing::TempDir& dir, const std::vector<std::string>& voices,
                                               std::vector<double>& lengths) {
  const char* lines[] = {"Good morning, and welcome to the show.", "Today we talk about editing video on Linux.",
                         "The timeline holds every clip in order.", "Our guest has built tools for twenty years.",
                         "Let us start with the first question.", "How do you keep the sound clean?",
                         "We record in a quiet room with good microphones.", "And what about noise from the street?",
                         "A denoiser helps, but it cannot fix everything.", "Thank you for joining us today."};
  std::vector<SpeakerIdentity::File> files;
  // The voices take turns by index: with two of them, the even sentences get the first voice and
  // the odd ones the second.
  for (int i = 0; i < 10; ++i) {
    const std::string path = dir.file("turn" + std::to_string(i) + ".wav");
    EXPECT_TRUE(testing::sh("espeak-ng -v '" + voices[static_cast<size_t>(i) % voices.size()] + "' -w '" + path + "' '" +
                            lines[i] + "'"));
    // The measured length serves as the end of the turn here and as the file's weight in the error
    // later. std::stod throws when soxi prints no number.
    lengths.push_back(std::stod(testing::output("soxi -D '" + path + "'")));
    // Every file uses the same label "S", so the label gives no hint of the voice and the speakers
    // can be told apart only by sound.
    files.push_back({"T" + std::to_string(i), path, {{"S", 0, lengths.back()}}});
  }
  return files;
}

TEST(SpeakerVoiceStatistics, TwoVoicesAreToldApartAndOneStaysOne) {
  testing::TempDir dir;
  DiskCache::setRootDirectory(dir.file("cache"));
  const fs::path folder = BundledModels::rootDirectory() / BundledModels::folderName(BundledModels::Model::speaker);
  fs::remove_all(folder);
  ASSERT_EQ(SpeakerIdentity::road(), SpeakerIdentity::Road::voiceStatistics);
  // The first round checks that two voices are not merged, the second that one voice is not split
  // into several speakers.
  for (const auto& voices : {std::vector<std::string>{"en", "en+f3"}, std::vector<std::string>{"en"}}) {
    SCOPED_TRACE(voices.size());
    testing::TempDir turns;
    std::vector<double> lengths;
    const std::vector<SpeakerIdentity::File> files = spokenTurns(turns, voices, lengths);
    const SpeakerIdentity::Assignments found = finished(SpeakerIdentity::assignments(files, {}));
    // Diarisation error: speech given to another speaker than the one most
    // of its voice's speech went to, each voice its own speaker.
    std::map<size_t, std::map<int64_t, double>> byVoice;
    double total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      // The length is counted before the lookup, so speech that got no speaker at all counts as
      // error too.
      total += lengths[i];
      const auto media = found.byMedia.find(files[i].mediaRef);
      if (media != found.byMedia.end()) byVoice[i % voices.size()][media->second.at("S")] += lengths[i];
    }
    double right = 0;
    std::set<int64_t> taken;
    for (const auto& [voice, speakers] : byVoice) {
      const auto best = std::max_element(speakers.begin(), speakers.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
      // A speaker can be claimed by one voice only. If both voices had been given speaker 1, just
      // one of them would count as right and the error would be near 50 %.
      if (taken.insert(best->first).second) right += best->second;
    }
    const double error = 1 - right / total;
    std::printf("speakers, %zu voice(s) over 10 turns: diarisation error %.1f %%, %zu speaker(s)\n", voices.size(),
                100 * error, found.newSpeakers.size());
    EXPECT_LE(error, 0.10);
    EXPECT_EQ(found.newSpeakers.size(), voices.size());
  }
}

}  // namespace
}  // namespace tremvalo
