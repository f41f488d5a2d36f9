// Voice switches as undoable clip edits, and the bake state they lead to:
// the activity threshold, a bake that fails and waits for a switch, a baked
// file already in the cache, clips of nested timelines, two strengths baked
// once through a tiny enhancer on the real model runtime, and the spectral
// suppressor that bakes without a model, heard in the export.
#include <QFile>
#include <QProcess>
#include <QTest>

#include <atomic>

#include "core/models/Effect.h"
#include "core/models/MediaResolver.h"
#include "core/platform/cache/DiskCache.h"
#include "core/platform/ml/OnnxRuntime.h"
#include "engine/audio/AudioEnhancer.h"
#include "engine/audio/OnnxModels.h"
#include "services/export/ExportService.h"
#include "session/editor/StructuralFixture.h"
#include "support/CapturedStderr.h"

namespace tremvalo::test {
namespace {

class VoiceTest : public StructuralTest {
 protected:
  // One cache root for the run: the audio chain fixes its folders on first use.
  static void SetUpTestSuite() {
    cacheRoot_ = new QTemporaryDir;
    DiskCache::setRootDirectory(cacheRoot_->filePath("cache").toStdString());
  }
  static void TearDownTestSuite() {
    delete cacheRoot_;
    cacheRoot_ = nullptr;
  }
  void SetUp() override {
    source_ = dir_.filePath("voice.wav").toStdString();
    QFile f(QString::fromStdString(source_));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    resolveTo({"media-v"});
  }
  void TearDown() override { AudioEnhancer::setEnhancerFactory(makeOnnxEnhancer); }
  // Media ids that all name the source file.
  void resolveTo(const std::vector<std::string>& ids) {
    MediaManifest manifest;
    for (const std::string& id : ids) {
      MediaManifestEntry e;
      e.id = id;
      e.name = "voice";
      e.source = MediaSource::external(source_);
      manifest.entries.push_back(e);
    }
    resolver_ = std::make_shared<MediaResolver>([manifest] { return manifest; }, [] { return std::nullopt; });
    vm().setMediaResolver(resolver_);
  }
  std::optional<double> denoise(const std::string& id) {
    for (const Effect& e : clip(id).effects.value_or(std::vector<Effect>{}))
      if (e.type == "audio.denoise") return e.enabled ? e.params.at("amount").value : std::nullopt;
    return std::nullopt;
  }
  // Two clips of the medium, denoised at 0.6 and 0.3.
  void setTwoStrengths() {
    Clip w = withDenoise(0.3);
    w.id = "w";
    w.startFrame = 100;
    setTracks({trackOf("TA", ClipType::audio, {withDenoise(0.6), w})});
  }
  // The source becomes what ffmpeg renders of a lavfi graph.
  bool writeSource(const QString& graph) {
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", graph, "-c:a", "pcm_s16le",
                        QString::fromStdString(source_)});
    return ff.waitForFinished(30000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
  }
  // The active timeline exported as WAV, as the export sheet does.
  void exportWav(const std::string& out) {
    ExportService service;
    bool done = false;
    auto run = service.exportTimeline(active(), resolver_, {}, ExportFormat::wav, ExportResolution::r1080p,
                                      FCPXMLVersion::v1_10, FCPXMLTarget::resolve, {}, out, false, std::nullopt,
                                      std::nullopt, ExportAnalyticsContext{"manual", std::nullopt});
    auto then = run.then([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 120000));
    ASSERT_FALSE(service.error()) << *service.error();
  }
  static Clip withDenoise(double amount) {
    Clip c = clipOf("v", ClipType::audio, 0, 60);
    c.effects = std::vector<Effect>{Effect::make("audio.denoise", {{"amount", amount}})};
    return c;
  }
  QTemporaryDir dir_;
  std::string source_;
  std::shared_ptr<MediaResolver> resolver_;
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
  for (const auto& row : rows) {
    roundTrip([&] { vm().setDenoise({"v"}, row.enabled, row.amount, "Denoise"); }, "Denoise");
    EXPECT_EQ(denoise("v"), row.shown);
  }
  // Off keeps the amount it had.
  EXPECT_EQ(clip("v").effects->front().params.at("amount").value, 0.0);
  expectNoStep([&] { vm().setDenoise({"nobody"}, true, 0.5, "Denoise"); });

  roundTrip([&] { vm().setVoiceDynamics({"v"}, 0.3, std::nullopt, true, "Dynamics"); }, "Dynamics");
  roundTrip([&] { vm().setRadioVoice({"v"}, true, "Radio"); }, "Radio");
  EXPECT_TRUE(clip("v").voiceChain().radio);
  EXPECT_DOUBLE_EQ(clip("v").voiceChain().deess, 0.3);
}

TEST_F(VoiceTest, OnlyAnActiveChainBakesAndAFailureWaitsForASwitch) {
  setTracks({trackOf("TA", ClipType::audio, {withDenoise(0.004)})});
  vm().enhancePendingDenoises();
  EXPECT_TRUE(vm().denoiseInFlight().empty());

  setTracks({trackOf("TA", ClipType::audio, {withDenoise(0.005)})});
  const std::string log = testsupport::capturedStderr([&] {
    vm().enhancePendingDenoises();
    // In flight, or failed already: the bake of this stub source can fail
    // on its thread before the call returns, and is then never seen in
    // flight.
    EXPECT_EQ(vm().denoiseInFlight().size() + vm().denoiseFailed().size(), 1u);
    // The source is no sound file: the bake fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm().denoiseFailed().empty(); }, 20000));
  });
  EXPECT_NE(log.find("audio bake failed mediaRef=media-v: "), std::string::npos) << log;
  EXPECT_TRUE(vm().denoiseInFlight().empty());
  vm().enhancePendingDenoises();
  EXPECT_TRUE(vm().denoiseInFlight().empty());  // waits for a switch
  command([&] { vm().setDenoise({"v"}, true, 0.5, "Denoise"); });
  // Switching on retried it: the failure is let go of, and the new bake is
  // in flight or has failed already.
  EXPECT_EQ(vm().denoiseInFlight().size() + vm().denoiseFailed().size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseInFlight().empty(); }, 120000));
}

TEST_F(VoiceTest, ABakedFileInTheCacheCountsAsBaked) {
  const std::optional<std::string> baked = AudioEnhancer::outputPath(source_, "media-v");
  ASSERT_TRUE(baked);
  QDir().mkpath(QFileInfo(QString::fromStdString(*baked)).absolutePath());
  QFile f(QString::fromStdString(*baked));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("caff");
  f.close();
  setTwoStrengths();
  const int rebuilds = engine().rebuilds;
  vm().enhancePendingDenoises();
  // Two strengths, two keys, one denoised file for both, found once the
  // source and the cache answered on the media reads.
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseBaked().size() == 2u; }, 20000));
  EXPECT_TRUE(vm().denoiseInFlight().empty());
  EXPECT_TRUE(vm().denoiseFailed().empty());
  EXPECT_EQ(engine().rebuilds, rebuilds);
  EXPECT_EQ(vm().bakedChainURL("media-v", clip("v").voiceChain()), baked);
}

TEST_F(VoiceTest, ClipsOfNestedTimelinesBakeDownToEightLevels) {
  resolveTo({"media-v", "n1", "n8", "n9"});
  const struct {
    int depth;
    size_t bakes;
  } rows[] = {{1, 1}, {8, 1}, {9, 0}};
  for (const auto& row : rows) {
    // A plays N1, N1 plays N2, …; the voice clip lies in N<depth>.
    auto nest = [](int level) {
      Clip c = clipOf("s" + std::to_string(level), ClipType::video, 0, 60);
      c.sourceClipType = ClipType::sequence;
      c.mediaRef = "N" + std::to_string(level + 1);
      return c;
    };
    Timeline a;
    a.id = "A";
    a.tracks = {trackOf("TV0", ClipType::video, {nest(0)})};
    std::vector<Timeline> all{a};
    for (int level = 1; level <= row.depth; ++level) {
      Timeline n;
      n.id = "N" + std::to_string(level);
      if (level < row.depth) {
        n.tracks = {trackOf("TV" + std::to_string(level), ClipType::video, {nest(level)})};
      } else {
        Clip voice = withDenoise(0.6);
        voice.mediaRef = "n" + std::to_string(row.depth);
        n.tracks = {trackOf("TA", ClipType::audio, {voice})};
      }
      all.push_back(n);
    }
    vm().setTimelines(all);
    vm().setActiveTimelineId("A");
    vm().enhancePendingDenoises();
    // Asked for: in flight, or through already (as above).
    const std::string key = "n" + std::to_string(row.depth) + "|dn60";
    const bool asked = vm().denoiseInFlight().contains(key) || vm().denoiseFailed().contains(key) ||
                       vm().denoiseBaked().contains(key);
    EXPECT_EQ(asked, row.bakes == 1) << row.depth;
    EXPECT_LE(vm().denoiseInFlight().size(), row.bakes) << row.depth;
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseInFlight().empty(); }, 120000));
  }
}

// The first channel of a file of `channels` channels, decoded at 48 kHz.
std::vector<float> firstChannel(const QString& path, int channels) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-ar", "48000", "-"});
  EXPECT_TRUE(p.waitForFinished(60000));
  const QByteArray pcm = p.readAllStandardOutput();
  const auto* x = reinterpret_cast<const float*>(pcm.constData());
  const size_t n = static_cast<size_t>(pcm.size()) / sizeof(float) / size_t(channels);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = x[i * size_t(channels)];
  return out;
}

// The level in dBFS of one frequency in the first channel of a file of
// `channels` channels at 48 kHz, over its whole length (no remixing, whose
// gains would shift the figures).
double levelAt(const QString& path, double hz, int channels) {
  const std::vector<float> x = firstChannel(path, channels);
  const size_t n = x.size();
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double phase = 2 * M_PI * hz * static_cast<double>(i) / 48000;
    re += x[i] * std::cos(phase);
    im += x[i] * std::sin(phase);
  }
  return 20 * std::log10(std::max(2 * std::hypot(re, im) / std::max<double>(n, 1), 1e-12));
}

TEST_F(VoiceTest, RadioVoiceBakesOnceAndExportPlaysTheBakedSound) {
  // Mains hum under a 1 kHz tone, equally loud.
  ASSERT_TRUE(writeSource("aevalsrc=0.3*sin(2*PI*50*t)+0.3*sin(2*PI*1000*t):s=48000:d=3"));
  const QString dry = QString::fromStdString(source_);
  const double humBefore = levelAt(dry, 50, 1), toneBefore = levelAt(dry, 1000, 1);

  setTracks({trackOf("TA", ClipType::audio, {clipOf("v", ClipType::audio, 0, 90)})});
  command([&] { vm().setRadioVoice({"v"}, true, "Radio"); });
  const int rebuilds = engine().rebuilds;
  ASSERT_EQ(vm().denoiseInFlight().size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseInFlight().empty(); }, 120000));
  QTest::qWait(100);
  ASSERT_EQ(vm().denoiseBaked().size(), 1u) << "failed: " << vm().denoiseFailed().size();
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);
  const std::optional<std::string> baked = vm().bakedChainURL("media-v", clip("v").voiceChain());
  ASSERT_TRUE(baked);
  const QString bakedFile = QString::fromStdString(*baked);
  const double humBaked = levelAt(bakedFile, 50, 1), toneBaked = levelAt(bakedFile, 1000, 1);
  EXPECT_LE(humBaked, humBefore - 10);
  EXPECT_NEAR(toneBaked, toneBefore, 3);  // the voice band stays

  // The export mixes the baked file in place of the dry sound.
  const std::string out = dir_.filePath("radio.wav").toStdString();
  ASSERT_NO_FATAL_FAILURE(exportWav(out));
  // A stereo file; the mono clip plays at full level on each side.
  const double humExported = levelAt(QString::fromStdString(out), 50, 2);
  EXPECT_LE(humExported, humBefore - 10);
  EXPECT_NEAR(humExported, humBaked, 1);
  EXPECT_NEAR(levelAt(QString::fromStdString(out), 1000, 2), toneBaked, 1);
}

// The level in dBFS (RMS) of the first channel of a file of `channels`
// channels at 48 kHz between two times.
double rmsDB(const QString& path, double from, double to, int channels) {
  const std::vector<float> x = firstChannel(path, channels);
  const size_t n = x.size();
  double sum = 0;
  size_t count = 0;
  for (size_t i = static_cast<size_t>(from * 48000); i < std::min(n, static_cast<size_t>(to * 48000)); ++i, ++count)
    sum += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(std::max(sum / std::max<size_t>(count, 1), 1e-24));
}

TEST_F(VoiceTest, WithoutAModelDenoiseBakesSpectrallyAndExportPlaysIt) {
  ASSERT_EQ(AudioEnhancer::road(), AudioEnhancer::Road::spectral);
  // Hiss throughout, a 440 Hz tone from 1 s to 2 s.
  ASSERT_TRUE(writeSource("aevalsrc=0.1*(random(0)-0.5)+0.3*sin(2*PI*440*t)*between(t\\,1\\,2):s=48000:d=3"));
  const QString dry = QString::fromStdString(source_);
  const double hissBefore = rmsDB(dry, 0.2, 0.9, 1), toneBefore = levelAt(dry, 440, 1);

  Clip voice = clipOf("v", ClipType::audio, 0, 90);
  voice.effects = std::vector<Effect>{Effect::make("audio.denoise", {{"amount", 1.0}})};
  setTracks({trackOf("TA", ClipType::audio, {voice})});
  const int rebuilds = engine().rebuilds;
  vm().enhancePendingDenoises();
  ASSERT_EQ(vm().denoiseInFlight().size(), 1u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseInFlight().empty(); }, 120000));
  ASSERT_EQ(vm().denoiseBaked().size(), 1u) << "failed: " << vm().denoiseFailed().size();
  EXPECT_EQ(engine().rebuilds, rebuilds + 1);  // the preview picks the bake up
  const std::optional<std::string> baked = vm().bakedChainURL("media-v", clip("v").voiceChain());
  ASSERT_TRUE(baked);
  const QString bakedFile = QString::fromStdString(*baked);
  EXPECT_LE(rmsDB(bakedFile, 0.2, 0.9, 1), hissBefore - 10);
  EXPECT_NEAR(levelAt(bakedFile, 440, 1), toneBefore, 3);

  const std::string out = dir_.filePath("denoised.wav").toStdString();
  ASSERT_NO_FATAL_FAILURE(exportWav(out));
  EXPECT_LE(rmsDB(QString::fromStdString(out), 0.2, 0.9, 2), hissBefore - 10);
  EXPECT_NEAR(levelAt(QString::fromStdString(out), 440, 2), toneBefore, 3);
}

// The speech model's runner with a counter in front of it.
class CountingEnhancer : public SpeechEnhancer {
 public:
  CountingEnhancer(std::shared_ptr<SpeechEnhancer> inner, std::shared_ptr<std::atomic<int>> calls)
      : inner_(std::move(inner)), calls_(std::move(calls)) {}
  Expected<std::vector<float>, std::string> enhance(const std::vector<float>& samples, int sampleRate) override {
    ++*calls_;
    return inner_->enhance(samples, sampleRate);
  }

 private:
  std::shared_ptr<SpeechEnhancer> inner_;
  std::shared_ptr<std::atomic<int>> calls_;
};

TEST_F(VoiceTest, TwoStrengthsAreTwoKeysBakedIntoOneDenoisedFile) {
  ASSERT_TRUE(ml::runtimeAvailable()) << "ONNX Runtime not found (scripts/fetch-onnxruntime)";
  // A model that halves the signal, written here, on the real runtime.
  const QString folder = dir_.filePath("enhancer");
  QDir().mkpath(folder);
  QFile model(folder + "/model.onnx");
  ASSERT_TRUE(model.open(QIODevice::WriteOnly));
  model.write(QByteArray::fromStdString(testing::onnx::gain(0.5f)));
  model.close();
  auto calls = std::make_shared<std::atomic<int>>(0);
  AudioEnhancer::setEnhancerFactory(
      [path = folder.toStdString(), calls](const auto&, bool) -> Expected<std::shared_ptr<SpeechEnhancer>, std::string> {
        auto runner = makeOnnxEnhancer(path, true);
        if (!runner) return unexpected(runner.error());
        return std::shared_ptr<SpeechEnhancer>(std::make_shared<CountingEnhancer>(*runner, calls));
      });
  ASSERT_TRUE(writeSource("anoisesrc=d=2:c=pink:r=48000:a=0.3:seed=5"));
  setTwoStrengths();
  const int rebuilds = engine().rebuilds;
  vm().enhancePendingDenoises();
  EXPECT_EQ(vm().denoiseInFlight(), (std::set<std::string>{"media-v|dn30", "media-v|dn60"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm().denoiseInFlight().empty(); }, 120000));
  EXPECT_EQ(vm().denoiseBaked(), (std::set<std::string>{"media-v|dn30", "media-v|dn60"}));
  EXPECT_TRUE(vm().denoiseFailed().empty());
  EXPECT_EQ(calls->load(), 1);  // one mono chunk, rendered once for both keys
  EXPECT_GT(engine().rebuilds, rebuilds);

  const std::optional<std::string> baked = AudioEnhancer::outputPath(source_, "media-v");
  ASSERT_TRUE(baked);
  const QFileInfo file(QString::fromStdString(*baked));
  EXPECT_TRUE(file.fileName().endsWith("_wetB.caf"));
  EXPECT_EQ(QDir(file.absolutePath()).entryList({"media-v_*"}, QDir::Files), QStringList{file.fileName()});
  EXPECT_EQ(vm().bakedChainURL("media-v", clip("v").voiceChain()), baked);
  EXPECT_EQ(vm().bakedChainURL("media-v", clip("w").voiceChain()), baked);
}

}  // namespace
}  // namespace tremvalo::test
