// Voice switches as undoable clip edits, and the bake state they lead to:
// the activity threshold, a bake that fails for want of a model and waits
// for a switch, and a baked file already in the cache.
#include <QFile>
#include <QTest>

#include "audio/AudioEnhancer.h"
#include "editor/StructuralFixture.h"
#include "models/Effect.h"
#include "models/MediaResolver.h"
#include "project/DiskCache.h"
#include "support/CapturedStderr.h"

namespace tremvalo::test {
namespace {

// Gives each test a session whose resolver knows one external source, media-v. The source file
// exists but holds just four bytes, enough for path lookups and not for a real decode.
class VoiceTest : public StructuralTest {
 protected:
  // One cache root for the run: the audio chain fixes its folders on first use.
  static void SetUpTestSuite() {
    // Must happen before any test reaches the audio chain, hence in the suite's set-up and not in
    // SetUp(), which runs for each test.
    cacheRoot_ = new QTemporaryDir;
    DiskCache::setRootDirectory(cacheRoot_->filePath("cache").toStdString());
  }
  static void TearDownTestSuite() {
    // Deleting the QTemporaryDir also removes the folder and whatever was cached in it.
    delete cacheRoot_;
    cacheRoot_ = nullptr;
  }
  void SetUp() override {
    source_ = dir_.filePath("voice.wav").toStdString();
    QFile f(QString::fromStdString(source_));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    MediaManifest manifest;
    MediaManifestEntry e;
    e.id = "media-v";
    e.name = "voice";
    e.source = MediaSource::external(source_);
    manifest.entries.push_back(e);
    // The manifest is captured by value because the resolver outlives this function's local copy.
    vm().setMediaResolver(std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; }));
  }
  // Gives the strength in force. No value means the effect is missing or switched off, which
  // differs from 0.0, an effect that is on with no strength.
  std::optional<double> denoise(const std::string& id) {
    for (const Effect& e : clip(id).effects.value_or(std::vector<Effect>{}))
      if (e.type == "audio.denoise") return e.enabled ? e.params.at("amount").value : std::nullopt;
    return std::nullopt;
  }
  // Static so that the captureless lambda in the cache test can call it.
  static Clip withDenoise(double amount) {
    Clip c = clipOf("v", ClipType::audio, 0, 60);
    c.effects = std::vector<Effect>{Effect::make("audio.denoise", {{"amount", amount}})};
    return c;
  }
  QTemporaryDir dir_;
  std::string source_;
  static QTemporaryDir* cacheRoot_;
};
QTemporaryDir* VoiceTest::cacheRoot_ = nullptr;

TEST_F(VoiceTest, DenoiseSwitchesAndStrengths) {
  setTracks({trackOf("TA", ClipType::audio, {clipOf("v", ClipType::audio, 0, 60)})});
  const struct {
    bool enabled;
    std::optional<double> amount;
    std::optional<double> shown;  // none: off
  } rows[] = {
      {true, std::nullopt, 0.6}, {true, 1.7, 1.0}, {true, -0.2, 0.0}, {false, std::nullopt, std::nullopt},
  };
  // The rows build on one another, as each edits the same clip. No amount on a fresh clip gives
  // 0.6, while 1.7 and -0.2 are clamped to 1.0 and 0.0; the last row switches off and so leaves
  // 0.0 stored.
  for (const auto& row : rows) {
    roundTrip([&] { vm().setDenoise({"v"}, row.enabled, row.amount, "Denoise"); }, "Denoise");
    EXPECT_EQ(denoise("v"), row.shown);
  }
  // Off keeps the amount it had.
  EXPECT_EQ(clip("v").effects->front().params.at("amount").value, 0.0);
  // An id that matches no clip must not leave an empty undo step.
  expectNoStep([&] { vm().setDenoise({"nobody"}, true, 0.5, "Denoise"); });

  roundTrip([&] { vm().setVoiceDynamics({"v"}, 0.3, std::nullopt, true, "Dynamics"); }, "Dynamics");
  roundTrip([&] { vm().setRadioVoice({"v"}, true, "Radio"); }, "Radio");
  EXPECT_TRUE(clip("v").voiceChain().radio);
  // Set by the step before last: switching the radio voice on keeps the other voice settings.
  EXPECT_DOUBLE_EQ(clip("v").voiceChain().deess, 0.3);
}

// The threshold lies between the two amounts: 0.004 starts no bake and 0.005 does.
TEST_F(VoiceTest, OnlyAnActiveChainBakesAndAFailureWaitsForASwitch) {
  setTracks({trackOf("TA", ClipType::audio, {withDenoise(0.004)})});
  vm().enhancePendingDenoises();
  EXPECT_TRUE(vm().denoiseInFlight().empty());

  setTracks({trackOf("TA", ClipType::audio, {withDenoise(0.005)})});
  // Capture spans the wait as well, because the failure is logged later, while qWaitFor runs the
  // event loop. The ASSERT inside leaves just the lambda, so after a timeout the checks below
  // still run.
  const std::string log = testsupport::capturedStderr([&] {
    vm().enhancePendingDenoises();
    EXPECT_EQ(vm().denoiseInFlight().size(), 1u);
    // No speech-enhancement model here: the bake fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm().denoiseFailed().empty(); }, 20000));
  });
  EXPECT_NE(log.find("audio bake failed mediaRef=media-v: "), std::string::npos) << log;
  EXPECT_TRUE(vm().denoiseInFlight().empty());
  // The failure is remembered, so asking again does not start the same doomed bake on every pass.
  vm().enhancePendingDenoises();
  EXPECT_TRUE(vm().denoiseInFlight().empty());  // waits for a switch
  command([&] { vm().setDenoise({"v"}, true, 0.5, "Denoise"); });
  EXPECT_EQ(vm().denoiseInFlight().size(), 1u);  // switching on retried it
  // Lets the retry end before the session is torn down.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseInFlight().empty(); }, 20000));
}

TEST_F(VoiceTest, ABakedFileInTheCacheCountsAsBaked) {
  const std::optional<std::string> baked = AudioEnhancer::outputPath(source_, "media-v");
  ASSERT_TRUE(baked);
  // QFile::open creates the file but not its folders.
  QDir().mkpath(QFileInfo(QString::fromStdString(*baked)).absolutePath());
  QFile f(QString::fromStdString(*baked));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("caff");
  f.close();
  // The second clip has its own id and starts at 100, clear of the first one's 60 frames, and
  // differs in strength alone.
  setTracks({trackOf("TA", ClipType::audio, {withDenoise(0.6), [] {
                        Clip c = withDenoise(0.3);
                        c.id = "w";
                        c.startFrame = 100;
                        return c;
                      }()})});
  // Finding a finished file starts no bake and must not cost a preview rebuild, so the count is
  // compared across the call.
  const int rebuilds = engine().rebuilds;
  vm().enhancePendingDenoises();
  // Two strengths, two keys, one denoised file for both.
  EXPECT_EQ(vm().denoiseBaked().size(), 2u);
  EXPECT_TRUE(vm().denoiseInFlight().empty());
  EXPECT_EQ(engine().rebuilds, rebuilds);
  // The lookup by source and voice chain has to lead to the very file planted above.
  EXPECT_EQ(vm().bakedChainURL("media-v", clip("v").voiceChain()), baked);
}

}  // namespace
}  // namespace tremvalo::test
