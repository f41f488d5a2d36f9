// The voice plan, the processing ledger and metadata item, and the source
// probe with its cache.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "AudioFixtures.h"
#include "core/platform/media/Exporter.h"
#include "engine/audio/AdaptiveVoicePlan.h"
#include "engine/audio/AudioSourceProbe.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Measurement = AudioSourceProbe::Measurement;

Measurement m(std::optional<double> nf, std::optional<double> sib, std::optional<double> lra) {
  Measurement x;
  x.noiseFloorDB = nf;
  x.sibilanceDB = sib;
  x.loudnessRangeLU = lra;
  x.analyzedSeconds = 10;
  return x;
}

TEST(PlanTest, ExampleMeasurementGivesItsChainLinesAndSummary) {
  const AdaptiveVoicePlan p = AdaptiveVoicePlan::plan(m(-44.2, -8.5, 10.3));
  EXPECT_EQ(p.denoiseMix, 0.65);
  EXPECT_EQ(p.deesser, 0.3);
  EXPECT_EQ(p.compressor, 0.5);
  EXPECT_TRUE(p.radio);
  EXPECT_EQ(p.rationale, (std::vector<std::string>{"шумова підлога -44.2 dBFS → чистка 65%",
                                                   "сибілянти -8.5 дБ від мовної смуги → деесер 30%",
                                                   "діапазон гучності 10.3 LU → компресор 50%",
                                                   "фірмовий radio-EQ + вихід -14 LUFS — еталон бренду"}));
  EXPECT_EQ(p.chainSummary(), "denoise 65% → deesser 30% → compressor 50% → radio EQ → loudnorm -14 LUFS");
  const AdaptiveVoicePlan none = AdaptiveVoicePlan::plan(m(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(none.voiceChain(), (VoiceChain{0, 0, 0, true}));
  EXPECT_EQ(none.rationale.size(), 4u);
  EXPECT_EQ(none.rationale[0], "шумову підлогу виміряти не вдалося — шумозаглушення не вмикаю");
  EXPECT_EQ(none.chainSummary(), "radio EQ → loudnorm -14 LUFS");
}

TEST(PlanTest, BoundariesBelongToTheStrongerStep) {
  struct Row {
    double nf, sib, lra;
    VoiceChain chain;
  } rows[] = {
      {-38.0, -4.0, 13.0, {0.85, 0.7, 0.7, true}},
      {-38.1, -10.0, 5.9, {0.65, 0.3, 0, true}},
      {-58.0, -10.1, 6.0, {0.4, 0, 0.3, true}},
      {-58.1, -7.0, 9.0, {0, 0.5, 0.5, true}},
      {-48.0, -20, 0, {0.65, 0, 0, true}},
  };
  for (const Row& r : rows) EXPECT_EQ(AdaptiveVoicePlan::plan(m(r.nf, r.sib, r.lra)).voiceChain(), r.chain) << r.nf;
  EXPECT_EQ(AdaptiveVoicePlan::plan(m(-47.96, -20, 0)).rationale[0], "шумова підлога -48.0 dBFS → чистка 65%");
}

TEST(PlanTest, CorrectionStrengthensOnlyStagesInUse) {
  const AdaptiveVoicePlan p = AdaptiveVoicePlan::plan(m(-44.2, -6.0, 10.3));  // denoise 0.65, deesser 0.5
  EXPECT_FALSE(AdaptiveVoicePlan::corrected(p, -55.0, std::nullopt));
  EXPECT_FALSE(AdaptiveVoicePlan::corrected(p, std::nullopt, std::nullopt));
  auto c = AdaptiveVoicePlan::corrected(p, std::nullopt, -6.9);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->deesser, 0.7);
  EXPECT_EQ(c->rationale.size(), p.rationale.size() + 1);
  EXPECT_EQ(c->rationale.back(), "після бейку сибілянти -6.9 дБ > −7 → деесер до 70%");
  auto both = AdaptiveVoicePlan::corrected(p, -50.0, -6.0);
  ASSERT_TRUE(both);
  EXPECT_DOUBLE_EQ(both->denoiseMix, 0.8);
  EXPECT_EQ(both->rationale[4], "після бейку підлога -50.0 dBFS > −55 → чистка до 80%");
  const AdaptiveVoicePlan clean = AdaptiveVoicePlan::plan(m(-70, -20, 0));
  EXPECT_FALSE(AdaptiveVoicePlan::corrected(clean, -30.0, std::nullopt));
}

void touch(const std::string& path, size_t size, long mtime) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  struct timeval t[2] = {{mtime, 0}, {mtime, 0}};
  ::utimes(path.c_str(), t);
}

TEST(LedgerTest, RecordsByTagKeepsFiveHundredAndRejectsMalformedFiles) {
  TempDir dir;
  const std::string file = dir.file("ledger.json");
  ProcessedAudioLedger ledger(file);
  const std::string a = dir.file("a.mp4");
  touch(a, 1000, 1700000000);
  ledger.record(a, {});
  ledger.record(dir.file("missing.mp4"), {"radio"});
  EXPECT_FALSE(fs::exists(file));
  ledger.record(a, {"radio"});
  ledger.record(a, {"RADIO+Denoise"});
  EXPECT_EQ(ledger.entries().size(), 1u);
  EXPECT_EQ(ledger.chain(a), std::vector<std::string>{"RADIO+Denoise"});
  // Moved and renamed, same size and time: still found.
  fs::rename(a, dir.file("b.mp4"));
  EXPECT_EQ(ProcessedAudioLedger(file).chain(dir.file("b.mp4")), std::vector<std::string>{"RADIO+Denoise"});
  touch(dir.file("b.mp4"), 1001, 1700000000);
  EXPECT_TRUE(ledger.chain(dir.file("b.mp4")).empty());

  const std::string big = dir.file("big.bin");
  touch(big, 16, 1);
  fs::resize_file(big, 51234567);
  struct timeval t[2] = {{1700000000, 0}, {1700000000, 0}};
  ::utimes(big.c_str(), t);
  ledger.record(big, {"loudnorm-14"});
  EXPECT_NE(testsupport::readFile(file)->find("\"51234567_1700000000\":{\"chain\":[\"loudnorm-14\"]"), std::string::npos);

  ProcessedAudioLedger many(dir.file("many.json"));
  for (int i = 0; i < 501; ++i) {
    const std::string f = dir.file("f" + std::to_string(i));
    touch(f, static_cast<size_t>(i + 1), 1000);
    many.record(f, {"radio"});
  }
  EXPECT_EQ(many.entries().size(), 500u);
  EXPECT_TRUE(many.chain(dir.file("f0")).empty());  // the oldest went
  EXPECT_EQ(many.chain(dir.file("f500")), std::vector<std::string>{"radio"});
  EXPECT_EQ(ProcessedAudioLedger(dir.file("many.json")).entries().size(), 500u);

  testsupport::writeFile(dir.file("bad.json"), R"({"entries":{"1_1":{"chain":["radio"],"date":3}}})");
  EXPECT_TRUE(ProcessedAudioLedger(dir.file("bad.json")).entries().empty());
}

TEST(ProvenanceTest, PartsTestsAndTheItemInAWrittenFile) {
  namespace P = ProcessedAudioProvenance;
  EXPECT_EQ(P::parts("RADIO+Denoise"), (std::vector<std::string>{"radio", "denoise"}));
  EXPECT_TRUE(P::parts("+++").empty());
  EXPECT_TRUE(P::containsDenoise({"deepclean-v2"}));
  EXPECT_TRUE(P::containsDenoise({P::kSpectralDenoisePart}));
  EXPECT_FALSE(P::containsDynamics({P::kSpectralDenoisePart}));
  EXPECT_TRUE(P::containsDynamics({"leveled"}));
  EXPECT_FALSE(P::containsRadio({"Radio"}));
  EXPECT_EQ(P::metadataItem({"radio", "denoise"}).value, "radio+denoise");
  EXPECT_EQ(P::metadataItem({}).value, "");

  TempDir dir;
  EXPECT_FALSE(P::metadataChain(dir.file("none.mov")));
  const std::string plain = testing::makeTone(dir, "plain.wav", "0.1", 48000, 0.5);
  EXPECT_FALSE(P::metadataChain(plain));
  // The exporter writes the item; ffprobe and the reader find it.
  auto asset = std::make_shared<const Asset>(*Asset::probe(plain));
  auto composition = std::make_shared<Composition>();
  (void)composition->addTrack(TrackKind::audio)->insertTimeRange({MediaTime::zero(), asset->duration}, asset,
                                                                 asset->firstTrack(TrackKind::audio)->streamIndex,
                                                                 MediaTime::zero());
  auto exporter = Exporter::create(composition, kExportPresetM4A);
  ASSERT_TRUE(exporter);
  (*exporter)->setOutputPath(dir.file("out.m4a"));
  (*exporter)->setOutputFileType(ExportFileType::m4a);
  (*exporter)->setMetadata({P::metadataItem({"radio", "loudnorm-14"})});
  auto done = (*exporter)->exportSynchronously();
  ASSERT_TRUE(done) << done.error().message;
  const Json probed = testing::ffprobe(dir.file("out.m4a"));
  EXPECT_EQ(probed["format"]["tags"][P::kKey], "radio+loudnorm-14");
  EXPECT_EQ(P::metadataChain(dir.file("out.m4a")), (std::vector<std::string>{"radio", "loudnorm-14"}));
}

TEST(ProbeTest, MeasuresCachesAndRemeasuresAChangedFile) {
  TempDir dir;
  const std::string voice = testing::makeMedia(
      dir, "voice.wav",
      {"-f", "lavfi", "-i", "aevalsrc=(0.3+0.2*sin(2*PI*0.5*t))*sin(2*PI*440*t)+0.01*sin(2*PI*7000*t):s=48000:d=6", "-c:a",
       "pcm_f32le"});
  auto first = AudioSourceProbe::cachedMeasurement(voice, "V1");
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_TRUE(first->lufs && first->peakDBFS && first->noiseFloorDB && first->loudnessRangeLU && first->sibilanceDB);
  EXPECT_NEAR(first->analyzedSeconds, 6.0, 0.01);
  EXPECT_LT(*first->sibilanceDB, -20);
  const auto cacheFile = AudioSourceProbe::cacheURL(voice, "V1");
  ASSERT_TRUE(cacheFile && fs::exists(*cacheFile));
  // The cache answers: a doctored value comes back as it stands.
  Json j = AudioSourceProbe::toJson(*first);
  j["lufs"] = -99.5;
  testsupport::writeFile(*cacheFile, j.dump());
  EXPECT_EQ(AudioSourceProbe::cachedMeasurement(voice, "V1")->lufs, -99.5);
  j.erase("analyzedSeconds");
  testsupport::writeFile(*cacheFile, j.dump());
  EXPECT_EQ(*AudioSourceProbe::cachedMeasurement(voice, "V1"), *first);

  const std::string silent = testing::makeTone(dir, "silent.wav", "0", 48000, 3);
  auto s = AudioSourceProbe::measure(silent);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->lufs);
  EXPECT_FALSE(s->peakDBFS);
  EXPECT_FALSE(s->sibilanceDB);
  EXPECT_EQ(s->noiseFloorDB, -90.0);
  const std::string video = testing::makeMedia(dir, "v.mp4", {"-f", "lavfi", "-i", "color=s=16x16:d=1", "-c:v", "libx264"});
  auto none = AudioSourceProbe::measure(video);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().description(), "Файл не містить аудіодоріжки");
}

}  // namespace
}  // namespace tremvalo
