// The speaker registry as the speech tab edits it: shown colours, the
// session's waveform tints, rename, recolour and removal with their
// checkpoints, and that undo never touches the registry. Identification
// runs on cached cloud transcripts, voice-activity analyses and voice
// fingerprints that the tests write where the analysis reads them.
#include <filesystem>
#include <functional>
#include <optional>

#include <QColor>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/models/MediaAsset.h"
#include "core/models/MediaResolver.h"
#include "core/platform/cache/DiskCache.h"
#include "engine/audio/AnalysisCacheFiles.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/voice/SpeakerIdentity.h"
#include "engine/voice/VoiceActivity.h"
#include "engine/voice/VoiceStatistics.h"
#include "session/editor/StructuralFixture.h"

namespace tremvalo::test {
namespace {

struct TintCache : MediaVisualCache {
  std::map<int64_t, QColor> tints;
  std::vector<int64_t> cleared;
  void setSpeakerTints(std::map<int64_t, QColor> t) override { tints = std::move(t); }
  const std::map<int64_t, QColor>* speakerTints() const override { return &tints; }
  void clearSpeakerInMasks(int64_t id) override { cleared.push_back(id); }
  std::map<std::string, std::vector<int64_t>> masks;
  void setSpeakerMask(const std::string& ref, std::vector<int64_t> mask) override { masks[ref] = std::move(mask); }
};

class SpeakersTest : public StructuralTest {
 protected:
  SpeakersTest() : StructuralTest(std::make_unique<TintCache>()) {
    cache = static_cast<TintCache*>(&vm().mediaVisualCache());
    vm().onProjectCheckpointRequired = [this] { ++checkpoints; };
  }
  TintCache* cache = nullptr;
  int checkpoints = 0;
};

TEST_F(SpeakersTest, TheRegistryShowsItsColoursAndTintsTheWaveforms) {
  EXPECT_TRUE(vm().projectSpeakers().empty());
  EXPECT_FALSE(vm().projectFileSnapshot().speakers);  // no "speakers" key
  vm().setMarkSpeakers(true);
  vm().setSpeakerRegistry({{1, "Speaker 1", {1, 0, 0, 1}, {0.5f}}, {2, "Speaker 2", {0.2, 0.3}, {0.5f}}});
  vm().syncSpeakerColors();
  using S = EditorViewModel::ProjectSpeaker;
  EXPECT_EQ(vm().projectSpeakers(),
            (std::vector<S>{{1, "Speaker 1", {1, 0, 0, 1}}, {2, "Speaker 2", EditorViewModel::kSystemBlue}}));
  ASSERT_EQ(cache->tints.size(), 2u);
  EXPECT_FLOAT_EQ(cache->tints.at(1).alphaF(), 0.8f);
  EXPECT_EQ(cache->tints.at(1).red(), 255);

  // Recolouring keeps four values; the tint is at 0.8 whatever the opacity.
  vm().setSpeakerColor(2, {0, 1, 0, 0.3});
  EXPECT_EQ(vm().speakerRegistry()[1].color, (std::vector<double>{0, 1, 0, 0.3}));
  EXPECT_FLOAT_EQ(cache->tints.at(2).alphaF(), 0.8f);
  EXPECT_EQ(cache->tints.at(2).green(), 255);
  EXPECT_EQ(checkpoints, 1);

  vm().setMarkSpeakers(false);
  EXPECT_TRUE(cache->tints.empty());
  // The palette: blue first, a ninth speaker wraps to it.
  EXPECT_EQ(EditorViewModel::speakerPalette()[(9 - 1) % 8], EditorViewModel::kSystemBlue);
}

TEST_F(SpeakersTest, RenameAndRemove) {
  vm().setSpeakerRegistry({{1, "A", {1, 0, 0, 1}, {}}, {2, "B", {0, 0, 1, 1}, {}}});
  vm().setSpeakerAssignments({{"m1", {{"S0", 1}, {"S1", 1}, {"S2", 2}}}, {"m2", {{"S0", 1}}}});
  vm().renameSpeaker(7, "Nobody");
  EXPECT_EQ(checkpoints, 0);
  vm().renameSpeaker(1, "");
  EXPECT_EQ(vm().speakerRegistry()[0].name, "");
  EXPECT_EQ(checkpoints, 1);

  vm().removeSpeaker(1);
  EXPECT_EQ(vm().speakerRegistry().size(), 1u);
  EXPECT_EQ(vm().speakerAssignments(),
            (EditorViewModel::SpeakerAssignments{{"m1", {{"S2", 2}}}, {"m2", {}}}));
  EXPECT_EQ(cache->cleared, (std::vector<int64_t>{1}));
  EXPECT_EQ(checkpoints, 2);
  // An unknown id still asks for a checkpoint.
  vm().removeSpeaker(9);
  EXPECT_EQ(checkpoints, 3);
}

TEST_F(SpeakersTest, UndoNeverTouchesTheRegistry) {
  setTracks({trackOf("TV", ClipType::video, {clipOf("v", ClipType::video, 0, 60)})});
  vm().setSpeakerRegistry({{1, "A", {1, 0, 0, 1}, {}}});
  command([&] { vm().moveClips({{"v", 0, 30}}); });
  vm().renameSpeaker(1, "Anna");
  vm().removeSpeaker(1);
  ASSERT_TRUE(undo().undo());
  EXPECT_TRUE(vm().speakerRegistry().empty());
  EXPECT_EQ(clip("v").startFrame, 0);
}

// Two recordings: "one" with labels S0 (1.00–2.05 s) and S1 (5–7 s), "two"
// with S0 over its first 3 s in a voice close to one's S0.
class IdentifySpeakersTest : public SpeakersTest {
 protected:
  static void SetUpTestSuite() {
    cacheHome_ = new QTemporaryDir;
    if (qEnvironmentVariableIsSet("XDG_CACHE_HOME")) previousCacheHome_ = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cacheHome_->path().toUtf8());  // the transcript cache, when first made here
  }
  static void TearDownTestSuite() {
    if (previousCacheHome_)
      qputenv("XDG_CACHE_HOME", *previousCacheHome_);
    else
      qunsetenv("XDG_CACHE_HOME");
    delete cacheHome_;
    cacheHome_ = nullptr;
  }

  void SetUp() override {
    // Analyses of each test's own: its files have the names, sizes and
    // often the modification times of the previous test's, whose voice
    // fingerprints would be found.
    previousRoot_ = DiskCache::rootDirectory();
    DiskCache::setRootDirectory(files_.filePath("cache").toStdString());
    MediaManifest manifest;
    std::vector<MediaAssetRef> assets;
    for (const char* name : {"one", "two"}) {
      QFile f(files_.filePath(QString(name) + ".wav"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(name);
      f.close();
      MediaManifestEntry e;
      e.id = e.name = name;
      e.source = MediaSource::external(pathOf(name));
      manifest.entries.push_back(e);
      assets.push_back(std::make_shared<MediaAsset>(name, QUrl::fromLocalFile(QString::fromStdString(pathOf(name))),
                                                    ClipType::audio, name, 4.0));
    }
    vm().setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
    vm().setMediaAssets(std::move(assets));
    vm().setMarkSpeakers(true);
  }
  // Each test analyses into a cache root of its own: fingerprints are named
  // by media ref, size and mtime, so the next test's files of the same names
  // would otherwise be served this test's voices.
  void TearDown() override {
    std::filesystem::remove_all(DiskCache::named("SpeakerVoices").directory);
    DiskCache::setRootDirectory(previousRoot_);
  }
  std::string pathOf(const char* name) const { return files_.filePath(QString(name) + ".wav").toStdString(); }

  void cacheTranscript(const char* name, std::vector<TranscriptionWord> words) {
    TranscriptionResult r;
    r.words = std::move(words);
    QCoro::waitFor(TranscriptCache::shared().storeCloudTranscript(r, pathOf(name), std::nullopt, std::nullopt));
  }
  void cacheSpeech(const char* name, int64_t chunks, std::vector<VoiceActivity::Span> spans) {
    AnalysisCacheFiles::write(*VoiceActivity::cacheFile(pathOf(name), name),
                              VoiceActivity::toJson(VoiceActivity::Analysis{chunks, std::move(spans)}));
  }
  void cacheVoices(const char* name, const std::map<std::string, std::vector<float>>& prints) {
    Json j = Json::object();
    for (const auto& [label, v] : prints) j[label] = v;
    AnalysisCacheFiles::write(*SpeakerIdentity::cacheFile(pathOf(name), name), j);
  }
  // Voice statistics, standardised: every dimension at `at`.
  static std::vector<float> voiceAt(float at) { return std::vector<float>(VoiceStatistics::kDimensions, at); }
  // "two"'s voice `twoFromOne` from one's S0 in every dimension.
  void cacheBothFiles(float twoFromOne = 0.1f) {
    cacheTranscript("one", {{"Hi", 1.00, 1.50, "S0"}, {"there.", 1.60, 2.05, "S0"}, {"Yes", 5.0, 7.0, "S1"}});
    cacheTranscript("two", {{"Hello", 0.0, 3.0, "S0"}});
    cacheSpeech("one", 300, {{0.9, 2.2}, {4.9, 7.1}});
    cacheSpeech("two", 0, {{0.0, 3.0}});  // no chunk count: the mask follows the item's 4 s
    cacheVoices("one", {{"S0", voiceAt(0)}, {"S1", voiceAt(-3)}});
    cacheVoices("two", {{"S0", voiceAt(twoFromOne)}});
  }
  bool runFinishes() {
    return QTest::qWaitFor([&] { return !vm().speakerIdentifyPhase().has_value(); }, 10000);
  }

  QTemporaryDir files_;
  std::string previousRoot_;
  static QTemporaryDir* cacheHome_;
  static std::optional<QByteArray> previousCacheHome_;
};
QTemporaryDir* IdentifySpeakersTest::cacheHome_ = nullptr;
std::optional<QByteArray> IdentifySpeakersTest::previousCacheHome_;

std::vector<int64_t> maskOf(int64_t n, std::vector<std::tuple<int64_t, int64_t, int64_t>> runs) {
  std::vector<int64_t> m(size_t(n), -1);
  for (auto [from, to, id] : runs)
    for (int64_t i = from; i < to; ++i) m[size_t(i)] = id;
  return m;
}

TEST_F(IdentifySpeakersTest, OneVoiceInTwoFilesBecomesOneSpeaker) {
  cacheBothFiles();
  vm().identifySpeakers(false);
  EXPECT_EQ(vm().speakerIdentifyPhase(), std::optional<std::string>("Визначення спікерів…"));
  ASSERT_TRUE(runFinishes());
  EXPECT_FALSE(vm().speakerIdentifyError());

  const auto& registry = vm().speakerRegistry();
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry[0], (SpeakerRegistryEntry{1, "Speaker 1", {0.0, 122.0 / 255, 1.0, 1.0}, voiceAt(0)}));
  EXPECT_EQ(registry[1].name, "Speaker 2");  // two labels of one file never share a speaker
  EXPECT_EQ(registry[1].color, (std::vector<double>{52.0 / 255, 199.0 / 255, 89.0 / 255, 1.0}));
  EXPECT_EQ(vm().speakerAssignments(),
            (EditorViewModel::SpeakerAssignments{{"one", {{"S0", 1}, {"S1", 2}}}, {"two", {{"S0", 1}}}}));
  // 1.00 s starts at chunk 31 (31.25 down); 2.05 s ends before chunk 65
  // (64.06 up); 5–7 s is chunks 156 to 218. "two" has 4 s / 0.032 + 1 chunks.
  EXPECT_EQ(cache->masks.at("one"), maskOf(300, {{31, 65, 1}, {156, 219, 2}}));
  EXPECT_EQ(cache->masks.at("two"), maskOf(126, {{0, 94, 1}}));
  EXPECT_EQ(checkpoints, 1);
  EXPECT_EQ(cache->tints.size(), 2u);
  EXPECT_FALSE(vm().speakerIdentifyNote());  // both calls were clear

  // A second run adds nobody: both voices now match the registry.
  vm().identifySpeakers(false);
  ASSERT_TRUE(runFinishes());
  EXPECT_EQ(vm().speakerRegistry().size(), 2u);
  EXPECT_EQ(checkpoints, 1);
}

TEST_F(IdentifySpeakersTest, RefusalsAndRunsWithNothingToDo) {
  // Asking to transcribe needs a signed-in account; nothing starts.
  vm().identifySpeakers(true);
  EXPECT_EQ(vm().speakerIdentifyError(),
            std::optional<std::string>("Увійдіть, щоб користуватися хмарною транскрипцією."));
  EXPECT_FALSE(vm().speakerIdentifyPhase());

  // No cached transcripts: the run passes through and changes nothing but
  // the error, which a start clears. A run with nothing to read can finish
  // before it ever waits when its lookups win the race with the main thread
  // (seen on a loaded machine, and in a whole run of this program); then it
  // has already put its own finding there, and there is no run to be in.
  vm().identifySpeakers(false);
  if (vm().speakerIdentifyPhase()) {
    EXPECT_FALSE(vm().speakerIdentifyError());
    // A call while the run is in progress has no effect, not even on the error.
    vm().identifySpeakers(true);
    EXPECT_FALSE(vm().speakerIdentifyError());
  }
  ASSERT_TRUE(runFinishes());
  EXPECT_TRUE(vm().speakerIdentifyError() &&
              vm().speakerIdentifyError()->starts_with("Спікерів не знайдено: немає хмарних транскриптів"))
      << vm().speakerIdentifyError().value_or("no error");
  EXPECT_TRUE(vm().speakerRegistry().empty());
  EXPECT_TRUE(vm().speakerAssignments().empty());
  EXPECT_TRUE(cache->masks.empty());
  EXPECT_EQ(checkpoints, 0);
}

// A run says what it could not be sure of: a voice taken for a speaker it
// is barely like, a stored fingerprint of an earlier kind.
TEST_F(IdentifySpeakersTest, UnsureMatchesAreNoted) {
  ASSERT_EQ(SpeakerIdentity::road(), SpeakerIdentity::Road::voiceStatistics);
  cacheBothFiles(1.8f);  // similarity 0.17: over the threshold, in the band of doubt
  vm().setSpeakerRegistry({{9, "Olena", {}, std::vector<float>(12, 0.5f)}});
  vm().identifySpeakers(false);
  ASSERT_TRUE(runFinishes());
  EXPECT_EQ(vm().speakerAssignments().at("two").at("S0"), 10);
  EXPECT_EQ(vm().speakerIdentifyNote(),
            "Голоси надто близькі, щоб розрізнити їх за статистикою: голос, зарахований до Speaker 10, може бути "
            "іншою людиною. Збережені відбитки голосів (Olena) давнішого виду не порівнювались: ці голоси можуть "
            "з'явитися як нові спікери.");
  vm().setSpeakerRegistry({});
  vm().setSpeakerAssignments({});
  cacheBothFiles();
  vm().identifySpeakers(false);
  ASSERT_TRUE(runFinishes());
  EXPECT_FALSE(vm().speakerIdentifyNote());
}

// A run that matches no voice says at which step nothing was left, and
// how voices are told apart here.
TEST_F(IdentifySpeakersTest, ARunThatFindsNoSpeakersSaysWhy) {
  const std::string road = " Зіставлення голосів: " + SpeakerIdentity::roadLabel(SpeakerIdentity::road()) + ".";
  const struct {
    std::function<void()> arrange;
    std::string why;
  } rows[] = {
      {[] {}, "немає хмарних транскриптів медіа цього таймлайна — транскрибуйте їх через хмару."},
      // A transcription server's transcript: words, no labels.
      {[&] { cacheTranscript("one", {{"Hi", 1.0, 1.5, {}}, {"there.", 1.6, 2.05, {}}}); },
       "транскрипти не містять міток спікерів (їх дає лише транскрипція через акаунт Tremvalo, OpenAI-сумісний "
       "сервер транскрипції їх не дає)."},
      {[&] {
         cacheTranscript("two", {{"Hi", 1.0, 1.5, "S0"}, {"there.", 1.6, 2.05, "S0"}});
         cacheSpeech("two", 300, {{5.0, 6.0}});
       },
       "детектор мовлення не підтвердив жодної репліки спікерів."},
      // Confirmed turns, but the file holds no audio to fingerprint.
      {[&] {
         cacheTranscript("one", {{"Hi", 1.0, 1.5, "S0"}, {"there.", 1.6, 2.05, "S0"}});
         cacheSpeech("one", 300, {{0.9, 2.2}});
       },
       "замало мовлення для відбитків голосів (потрібні репліки від 1 с)."},
  };
  for (const auto& row : rows) {
    row.arrange();
    vm().identifySpeakers(false);
    ASSERT_TRUE(runFinishes());
    EXPECT_EQ(vm().speakerIdentifyError(), "Спікерів не знайдено: " + row.why + road);
    EXPECT_TRUE(vm().speakerRegistry().empty());
  }
}

}  // namespace
}  // namespace tremvalo::test
