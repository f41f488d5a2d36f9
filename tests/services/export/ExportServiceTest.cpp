// The export service end to end: movies and audio files written from a
// timeline, what ffprobe and libebur128 read in them, the slot, and what
// is left after a cancelled or failed export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "ExportFixtures.h"
#include "core/platform/base/FileOps.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/media/Asset.h"
#include "engine/audio/LoudnessNormalizer.h"
#include "engine/audio/ProcessedAudioProvenance.h"
#include "services/export/ExportService.h"
#include "support/CapturedStderr.h"
#include "support/HeldOpens.h"
#include "core/platform/base/CNumbers.h"

namespace tremvalo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ExportServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    movie_ = testing::makeMovie(*dir_, "talk.mov", 10, 640, 360, -30);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testing::Project movieProject() {
    return testing::projectOf({{movie_, ClipType::video}, {movie_, ClipType::audio}}, 300);
  }
  void run(ExportService& service, const testing::Project& p, ExportFormat format, ExportResolution resolution,
           const std::string& out, std::optional<double> target = std::nullopt, bool slot = true) {
    testing::runToEnd(service.exportTimeline(p.timeline, p.resolver, {}, format, resolution, FCPXMLVersion::v1_10,
                                             FCPXMLTarget::resolve, {}, out, slot, target, std::nullopt,
                                             ExportAnalyticsContext{"manual", std::nullopt}));
  }
  static std::vector<std::string> workFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(*privateTemporaryFolder() + "/TremvaloExportAudio", ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  static TempDir* dir_;
  static std::string movie_;
};
TempDir* ExportServiceTest::dir_ = nullptr;
std::string ExportServiceTest::movie_;

TEST_F(ExportServiceTest, MoviesHaveTheirCodecsContainersAndLength) {
  struct Row {
    ExportFormat format;
    ExportResolution resolution;
    const char* file;
    const char* video;
    int width, height;
    const char* audio;
    const char* container;
  };
  const Row rows[] = {
      {ExportFormat::h264, ExportResolution::r720p, "h264.mp4", "h264", 1280, 720, "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
      {ExportFormat::prores, ExportResolution::matchTimeline, "prores.mov", "prores", 1920, 1080, "pcm_s16le",
       "mov,mp4,m4a,3gp,3g2,mj2"},
      {ExportFormat::h265, ExportResolution::r720p, "h265.mp4", "hevc", 1280, 720, "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ExportService service;
    const std::string out = dir_->file(r.file);
    run(service, movieProject(), r.format, r.resolution, out);
    ASSERT_EQ(service.error(), std::nullopt);
    EXPECT_FALSE(service.isExporting());
    EXPECT_EQ(service.progress(), 1.0);
    ASSERT_TRUE(service.lastReport());
    EXPECT_EQ(service.lastReport()->outputSize, (SizeF{double(r.width), double(r.height)}));
    const Json probe = testing::ffprobe(out);
    const Json v = testing::streamOf(probe, "video");
    const Json a = testing::streamOf(probe, "audio");
    EXPECT_EQ(v["codec_name"], r.video);
    EXPECT_EQ(v["width"], r.width);
    EXPECT_EQ(v["height"], r.height);
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    if (r.format == ExportFormat::prores) {
      // 422 as asked, not the encoder's own choice of HQ.
      EXPECT_EQ(v["profile"], "Standard");
      EXPECT_EQ(v["codec_tag_string"], "apcn");
    }
    EXPECT_EQ(a["codec_name"], r.audio);
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_NEAR(tremvalo::cStod(probe["format"]["duration"].get<std::string>()), 10.0, 0.05);
    // Every frame of the timeline, the last one too, as players count them,
    // and the sound as long as the picture.
    EXPECT_EQ(testing::decodedFrames(out, true), 300);
    EXPECT_EQ(testing::decodedFrames(out, false), 300);
    EXPECT_NEAR(testing::streamSeconds(probe, "video"), 10.0, 0.001);
    EXPECT_NEAR(testing::streamSeconds(probe, "audio"), 10.0, 1.0 / 30);
    EXPECT_EQ(probe["format"]["format_name"], r.container);
    // No processing, no target: no provenance item.
    EXPECT_FALSE(probe["format"].contains("tags") &&
                 probe["format"]["tags"].contains(ProcessedAudioProvenance::kKey));
  }
  EXPECT_TRUE(ExportService::encodedVideoSize(dir_->file("h264.mp4")));
  EXPECT_FALSE(ExportService::encodedVideoSize(movie_ + ".missing"));
}

// A file whose name is not UTF-8 is read from its own bytes, not skipped.
TEST_F(ExportServiceTest, AClipWhoseFileNameIsNotUtf8Exports) {
  const std::string odd = dir_->file("caf\xe9-\xff\xfe.mov");
  fs::copy_file(movie_, odd);
  const testing::Project p = testing::projectOf({{odd, ClipType::video}, {odd, ClipType::audio}}, 30);
  ExportService service;
  const std::string out = dir_->file("odd.mp4");
  const std::string log =
      testsupport::capturedStderr([&] { run(service, p, ExportFormat::h264, ExportResolution::r720p, out); });
  ASSERT_EQ(service.error(), std::nullopt) << *service.error();
  EXPECT_EQ(log.find("skipping clip"), std::string::npos) << log;
  EXPECT_NEAR(tremvalo::cStod(testing::ffprobe(out)["format"]["duration"].get<std::string>()), 1.0, 0.05);
}

// A named resolution sets the short side; the timeline keeps its
// orientation and aspect on every codec (a few frames are enough).
TEST_F(ExportServiceTest, MoviesKeepTheTimelinesOrientationAndAspect) {
  struct Row {
    ExportFormat format;
    ExportResolution resolution;
    const char* file;
    int timelineWidth, timelineHeight;
    int width, height;
  };
  using F = ExportFormat;
  using R = ExportResolution;
  const Row rows[] = {
      {F::h264, R::r1080p, "h264-9x16.mp4", 1080, 1920, 1080, 1920},
      {F::h264, R::r720p, "h264-9x16-720.mp4", 1080, 1920, 720, 1280},
      {F::h264, R::r4k, "h264-9x16-4k.mp4", 1080, 1920, 2160, 3840},
      {F::h264, R::r1080p, "h264-4x5.mp4", 1080, 1350, 1080, 1350},
      {F::h265, R::r1080p, "h265-9x16.mp4", 1080, 1920, 1080, 1920},
      {F::h265, R::r4k, "h265-9x16-4k.mp4", 1080, 1920, 2160, 3840},
      {F::h265, R::r1080p, "h265-4x5.mp4", 1080, 1350, 1080, 1350},
      {F::prores, R::r1080p, "prores-9x16.mov", 1080, 1920, 1080, 1920},
      {F::prores, R::r1080p, "prores-4x5.mov", 1080, 1350, 1080, 1350},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ExportService service;
    const std::string out = dir_->file(r.file);
    run(service,
        testing::projectOf({{movie_, ClipType::video}, {movie_, ClipType::audio}}, 6, r.timelineWidth,
                           r.timelineHeight),
        r.format, r.resolution, out);
    ASSERT_EQ(service.error(), std::nullopt);
    ASSERT_TRUE(service.lastReport());
    EXPECT_EQ(service.lastReport()->outputSize, (SizeF{double(r.width), double(r.height)}));
    const Json v = testing::streamOf(testing::ffprobe(out), "video");
    EXPECT_EQ(v["width"], r.width);
    EXPECT_EQ(v["height"], r.height);
  }
}

TEST_F(ExportServiceTest, LoudnessTargetMastersTheMovieAndRecordsIt) {
  ExportService service;
  const std::string out = dir_->file("mastered.mp4");
  std::vector<std::string> stages;
  QObject::connect(&service, &ExportService::stageChanged, [&] {
    if (service.stage()) stages.push_back(*service.stage());
  });
  const std::string log = testsupport::capturedStderr(
      [&] { run(service, movieProject(), ExportFormat::h264, ExportResolution::matchTimeline, out, -14.0); });
  ASSERT_EQ(service.error(), std::nullopt);
  const testing::Loudness l = testing::measure(out);
  EXPECT_NEAR(l.lufs, -14, 0.5);
  EXPECT_LE(l.peakDBFS, -1.5 + 0.05);
  EXPECT_EQ(testing::ffprobe(out)["format"]["tags"][ProcessedAudioProvenance::kKey], "loudnorm-14");
  EXPECT_EQ(ProcessedAudioLedger::shared().chain(out), (std::vector<std::string>{"loudnorm-14"}));
  EXPECT_EQ(stages, std::vector<std::string>{"Обробка гучності…"});
  EXPECT_NE(log.find("loudness mastered measured="), std::string::npos) << log;
  EXPECT_TRUE(workFiles().empty()) << "mix and master are gone";
}

// Without a speech model the denoise bake runs the spectral suppressor,
// and what the movie and an audio file record says so; the denoise tests
// still read it as denoised.
TEST_F(ExportServiceTest, ADenoisedVoiceIsRecordedWithTheRoadThatCleanedIt) {
  // Half-second tone bursts with pauses of faint noise between them.
  const std::string voice = testing::makeMedia(
      *dir_, "voice.wav",
      {"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*220*t)*gt(mod(t\\,1)\\,0.5)+0.003*(random(0)-0.5):s=48000:d=4",
       "-c:a", "pcm_f32le"});
  testing::Project p = testing::projectOf({{movie_, ClipType::video}, {voice, ClipType::audio}}, 120);
  p.timeline.tracks[1].clips[0].effects = std::vector<Effect>{Effect::make("audio.denoise", {{"amount", 1.0}})};
  const std::vector<std::string> parts{ProcessedAudioProvenance::kSpectralDenoisePart, "loudnorm-14"};
  for (auto [format, file] : {std::pair{ExportFormat::h264, "denoised.mp4"}, std::pair{ExportFormat::m4a, "denoised.m4a"}}) {
    SCOPED_TRACE(file);
    ExportService service;
    const std::string out = dir_->file(file);
    run(service, p, format, ExportResolution::matchTimeline, out, -14.0);
    ASSERT_EQ(service.error(), std::nullopt);
    EXPECT_EQ(ProcessedAudioLedger::shared().chain(out), parts);
    EXPECT_TRUE(ProcessedAudioProvenance::containsDenoise(ProcessedAudioLedger::shared().chain(out)));
    if (format == ExportFormat::h264)
      EXPECT_EQ(testing::ffprobe(out)["format"]["tags"][ProcessedAudioProvenance::kKey], "denoise-spectral+loudnorm-14");
  }
}

// Bursts near full scale over a quiet tone: the limiter takes back most
// of a plain gain, so the master is measured again until it meets the
// target, on the movie road and the audio road alike.
TEST_F(ExportServiceTest, PeakyMixMeetsItsLoudnessTarget) {
  const std::string burst = "0.03*sin(2*PI*440*t)+if(lt(mod(t\\,0.25)\\,0.005)\\,0.9*sin(2*PI*1000*t)\\,0)";
  const std::string peaky = testing::makeTone(*dir_, "peaky.wav", burst + "|" + burst, 48000, 5);
  const std::string picture = testing::makeMovie(*dir_, "picture.mov", 5, 320, 180, std::nullopt);
  const testing::Project p =
      testing::projectOf({{picture, ClipType::video}, {peaky, ClipType::audio}}, 150, 320, 180);
  struct Row {
    ExportFormat format;
    const char* file;
    double target;
  };
  const Row rows[] = {{ExportFormat::h264, "peaky.mp4", -14},
                      {ExportFormat::m4a, "peaky.m4a", -14},
                      {ExportFormat::wav, "peaky-14.wav", -14},
                      {ExportFormat::wav, "peaky-20.wav", -20}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ExportService service;
    const std::string out = dir_->file(r.file);
    run(service, p, r.format, ExportResolution::matchTimeline, out, r.target);
    ASSERT_EQ(service.error(), std::nullopt);
    const testing::Loudness l = testing::measure(out);
    EXPECT_NEAR(l.lufs, r.target, 0.5);
    if (r.format == ExportFormat::wav) EXPECT_LE(l.peakDBFS, -1.5 + 0.05);
  }
}

// Speech-like noise bursts under sharp peaks and a mix at about −58 LUFS,
// measured as the user gets them: within half a LU of the target where
// the limiter and the ±24 dB gain allow, else the report says what was
// reached and why (on the AAC roads the encoder's own shift included).
TEST_F(ExportServiceTest, LoudnessTargetIsMetOrTheShortfallIsReported) {
  const std::string speech = "(random(0)-0.5)*pow(sin(2*PI*3*t)\\,2)*gt(mod(t\\,2)\\,0.4)";
  const auto clicks = [](const char* every) {
    return std::string("0.95*exp(-pow((mod(t\\,") + every + ")-0.01)*4000\\,2))";
  };
  const auto stereo = [](const std::string& e) { return e + "|" + e; };
  const std::string peaky = testing::makeTone(*dir_, "speech-peaks.wav", stereo("0.12*" + speech + "+" + clicks("0.41")), 48000, 6);
  const std::string dense = testing::makeTone(*dir_, "dense-peaks.wav", stereo("0.04*" + speech + "+" + clicks("0.09")), 48000, 6);
  const std::string quiet = testing::makeTone(*dir_, "quiet-58.wav", stereo("0.0037*" + speech), 48000, 6);
  ASSERT_NEAR(testing::measure(quiet).lufs, -58, 1);
  const std::string picture = testing::makeMovie(*dir_, "picture6.mov", 6, 320, 180, std::nullopt);
  const char* limiter = ": бракує запасу до обмежувача";
  const char* gain = ": мікс затихий, підсилення не більше +24 дБ";
  struct Row {
    const std::string* mix;
    ExportFormat format;
    const char* file;
    double target;
    const char* reason;   // none: the target is met
    bool previewMaster;   // the export is handed a master made beforehand
  };
  const Row rows[] = {
      {&peaky, ExportFormat::m4a, "speech-14.m4a", -14, nullptr, false},
      {&peaky, ExportFormat::h264, "speech-23.mp4", -23, nullptr, false},
      {&peaky, ExportFormat::h264, "speech-14-reused.mp4", -14, nullptr, true},
      {&dense, ExportFormat::h264, "dense-14.mp4", -14, limiter, false},
      {&dense, ExportFormat::wav, "dense-23.wav", -23, nullptr, false},
      {&quiet, ExportFormat::m4a, "quiet-14.m4a", -14, gain, false},
      {&quiet, ExportFormat::h264, "quiet-23.mp4", -23, gain, false},
      {&quiet, ExportFormat::h264, "quiet-14-reused.mp4", -14, gain, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    std::optional<std::string> prebuilt;
    if (r.previewMaster) {
      const std::string mix = dir_->file(std::string(r.file) + ".mix.caf");
      prebuilt = dir_->file(std::string(r.file) + ".master.caf");
      const auto measured = LoudnessNormalizer::transcodeToMixCAF(*r.mix, mix);
      ASSERT_TRUE(measured && *measured);
      ASSERT_TRUE(LoudnessNormalizer::writeMastered(mix, *prebuilt, (*measured)->lufs, r.target, -1.5));
    }
    ExportService service;
    const std::string out = dir_->file(r.file);
    const testing::Project p =
        testing::projectOf({{picture, ClipType::video}, {*r.mix, ClipType::audio}}, 180, 320, 180);
    testing::runToEnd(service.exportTimeline(p.timeline, p.resolver, {}, r.format, ExportResolution::matchTimeline,
                                             FCPXMLVersion::v1_10, FCPXMLTarget::resolve, {}, out, true, r.target,
                                             prebuilt, ExportAnalyticsContext{"manual", std::nullopt}));
    if (prebuilt) EXPECT_TRUE(fs::exists(*prebuilt)) << "the preview keeps its master";
    ASSERT_EQ(service.error(), std::nullopt);
    ASSERT_TRUE(service.lastReport());
    const std::optional<std::string>& shortfall = service.lastReport()->loudnessShortfall;
    const double lufs = testing::measure(out).lufs;
    if (!r.reason) {
      EXPECT_NEAR(lufs, r.target, 0.5);
      EXPECT_EQ(shortfall, std::nullopt);
      continue;
    }
    EXPECT_LT(lufs, r.target - 0.5);
    ASSERT_TRUE(shortfall);
    const std::string target = r.target == -14 ? "−14" : "−23";
    const std::string tail = " LUFS замість " + target + r.reason;
    ASSERT_TRUE(shortfall->starts_with("Гучність −") && shortfall->ends_with(tail)) << *shortfall;
    // The figure is the file's own loudness, written with a decimal comma.
    std::string figure = shortfall->substr(std::string("Гучність −").size());
    figure = figure.substr(0, figure.size() - tail.size());
    std::replace(figure.begin(), figure.end(), ',', '.');
    EXPECT_NEAR(-tremvalo::cStod(figure), lufs, 0.2) << *shortfall;
  }
}

// A music mix (kick, snare, hats, bass and a bright chord) whose louder
// target the lossy formats meet meets the quieter ones too, from its 48 kHz
// file and from a 44.1 kHz copy, as libebur128 reads the decoded files.
TEST_F(ExportServiceTest, AMusicMixMeetsItsQuieterTargetsInLossyFormats) {
  const auto channel = [](int seed) {
    const std::string s = std::to_string(seed);
    return "0.7*sin(2*PI*55*t)*exp(-mod(t\\,0.5)*14)"
           "+0.5*(random(" + s + ")-0.5)*exp(-mod(t+0.25\\,0.5)*28)"
           "+0.2*(random(" + std::to_string(seed + 1) + ")-0.5)*exp(-mod(t\\,0.125)*90)"
           "+0.2*sin(2*PI*110*t)*(0.7+0.3*sin(2*PI*0.5*t))"
           "+0.05*(2*mod(261.6*t\\,1)-1+2*mod(329.6*t\\,1)-1+2*mod(392*t\\,1)-1)";
  };
  const std::string mix48 = testing::makeTone(*dir_, "music.wav", channel(1) + "|" + channel(3), 48000, 8);
  const std::string mix44 = testing::makeTone(*dir_, "music44.wav", channel(1) + "|" + channel(3), 44100, 8);
  const std::string picture = testing::makeMovie(*dir_, "music-picture.mov", 8, 320, 180, std::nullopt);
  struct Row {
    const std::string* mix;
    ExportFormat format;
    const char* file;
    double target;
  };
  const Row rows[] = {
      {&mix48, ExportFormat::m4a, "music-14.m4a", -14},  {&mix48, ExportFormat::m4a, "music-16.m4a", -16},
      {&mix48, ExportFormat::h264, "music-16.mp4", -16}, {&mix48, ExportFormat::m4a, "music-18.m4a", -18},
      {&mix48, ExportFormat::h264, "music-18.mp4", -18}, {&mix44, ExportFormat::m4a, "music44-18.m4a", -18},
      {&mix44, ExportFormat::h264, "music44-16.mp4", -16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ExportService service;
    const std::string out = dir_->file(r.file);
    const testing::Project p =
        testing::projectOf({{picture, ClipType::video}, {*r.mix, ClipType::audio}}, 240, 320, 180);
    run(service, p, r.format, ExportResolution::matchTimeline, out, r.target);
    ASSERT_EQ(service.error(), std::nullopt);
    ASSERT_TRUE(service.lastReport());
    const testing::OutsideReading read = testing::readOutside(out);
    std::printf("[ music ] %s: %.2f LUFS, %.2f dBTP%s%s\n", r.file, read.lufs, read.truePeakFfmpeg,
                service.lastReport()->loudnessShortfall ? " — " : "",
                service.lastReport()->loudnessShortfall.value_or("").c_str());
    EXPECT_NEAR(read.lufs, r.target, 0.5);
    EXPECT_EQ(service.lastReport()->loudnessShortfall, std::nullopt);
    EXPECT_LE(read.truePeakFfmpeg, -1.5);
  }
}

// The peaky music mix a user reported (kick, snare, hats, bass and a pad,
// peaked at -0.3 dBFS), written byte for byte by its script at 48 and
// 44.1 kHz: every target from -14 to -18 LUFS in M4A and H.264 lands within
// a fifth of a LU and under -1.5 dBTP as ffmpeg decodes the file. The AAC
// coder crests over the ceiling at a few of its drum hits, different ones
// at every encode.
TEST_F(ExportServiceTest, TheReportedMusicMixMeetsEveryTargetInLossyFormats) {
  const std::string folder = dir_->file("music-mix");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" TREMVALO_MUSIC_MIX_SCRIPT "' '" + folder + "'").c_str()), 0);
  const std::string picture = testing::makeMovie(*dir_, "mix-picture.mov", 12, 320, 180, std::nullopt);
  for (const char* rate : {"48k", "44k"})
    for (ExportFormat format : {ExportFormat::m4a, ExportFormat::h264})
      for (double target : {-14.0, -15.0, -16.0, -17.0, -18.0}) {
        const std::string file = std::string("mix-") + rate + std::to_string(int(target)) +
                                 (format == ExportFormat::m4a ? ".m4a" : ".mp4");
        SCOPED_TRACE(file);
        ExportService service;
        const std::string out = dir_->file(file);
        const testing::Project p = testing::projectOf(
            {{picture, ClipType::video}, {folder + "/music_" + rate + ".wav", ClipType::audio}}, 360, 320, 180);
        run(service, p, format, ExportResolution::matchTimeline, out, target);
        ASSERT_EQ(service.error(), std::nullopt);
        ASSERT_TRUE(service.lastReport());
        const testing::OutsideReading read = testing::readOutside(out);
        const std::optional<std::string>& shortfall = service.lastReport()->loudnessShortfall;
        std::printf("[ mix ] %s: %.2f LUFS, %.2f dBTP (libebur128 %.2f)%s%s\n", file.c_str(), read.lufs,
                    read.truePeakFfmpeg, read.truePeakLibebur128, shortfall ? " — " : "",
                    shortfall.value_or("").c_str());
        EXPECT_LE(read.truePeakFfmpeg, -1.5);
        EXPECT_LE(read.truePeakLibebur128, -1.5);
        EXPECT_NEAR(read.lufs, target, 0.2);
        EXPECT_EQ(shortfall, std::nullopt);
      }
}

// Three mixes whose true peaks lie well above their sample peaks, each
// needing the limiter at −14 LUFS: sparse bursts of a quarter-rate tone
// whose samples miss its crests by 3 dB, dense square-edged hits, and a
// buzz of forty partials crested between two samples. Read outside the
// program (libebur128 and ffmpeg's ebur128, both over ffmpeg's decode),
// every file holds the −1.5 dBTP ceiling the agent's tool text names, the
// lossy ones as decoded, and meets the target or says by how much not.
TEST_F(ExportServiceTest, TruePeakHoldsTheCeilingInEveryFormat) {
  const auto stereo = [](const std::string& e) { return e + "|" + e; };
  std::string partials;
  for (int k = 1; k <= 40; ++k) partials += (k > 1 ? "+" : "") + std::string("cos(2*PI*") + std::to_string(250 * k) + "*(t+0.0000104))";
  const std::string mixes[] = {
      testing::makeTone(*dir_, "tp-peaky.wav",
                        stereo("0.04*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*3*t))+if(lt(mod(t\\,0.25)\\,0.004)\\,"
                               "0.95*sin(2*PI*12000*t+PI/4)\\,0)"),
                        48000, 6),
      testing::makeTone(*dir_, "tp-loud.wav",
                        stereo("0.5*exp(-mod(t\\,0.125)*200)*(2*gt(mod(t*1500\\,1)\\,0.5)-1)+0.04*(random(0)-0.5)"),
                        48000, 6),
      testing::makeTone(*dir_, "tp-tonal.wav", stereo("0.02*(" + partials + ")"), 48000, 6),
  };
  const std::string picture = testing::makeMovie(*dir_, "tp-picture.mov", 6, 320, 180, std::nullopt);
  for (const std::string& mix : mixes) {
    // Brought to −14 LUFS by gain alone, each would crest over the ceiling.
    const testing::OutsideReading raw = testing::readOutside(mix);
    ASSERT_GT(raw.truePeakFfmpeg + (-14 - raw.lufs), -1.5 + 0.5) << mix;
  }
  struct Row {
    ExportFormat format;
    const char* extension;
  };
  const Row rows[] = {{ExportFormat::wav, "wav"}, {ExportFormat::m4a, "m4a"}, {ExportFormat::mp3, "mp3"},
                      {ExportFormat::h264, "mp4"}};
  for (const std::string& mix : mixes)
    for (const Row& r : rows) {
      const std::string out = dir_->file(fs::path(mix).stem().string() + "." + r.extension);
      SCOPED_TRACE(out);
      ExportService service;
      const testing::Project p =
          testing::projectOf({{picture, ClipType::video}, {mix, ClipType::audio}}, 180, 320, 180);
      run(service, p, r.format, ExportResolution::matchTimeline, out, -14.0);
      ASSERT_EQ(service.error(), std::nullopt);
      ASSERT_TRUE(service.lastReport());
      const testing::OutsideReading read = testing::readOutside(out);
      EXPECT_LE(read.truePeakLibebur128, -1.5);
      EXPECT_LE(read.truePeakFfmpeg, -1.5);
      // Met, or the shortfall names the figure reached (ours, within a
      // tenth or two of libebur128's) and the limiter as the reason.
      const std::optional<std::string>& shortfall = service.lastReport()->loudnessShortfall;
      if (!shortfall) {
        EXPECT_NEAR(read.lufs, -14, 0.6);
        continue;
      }
      ASSERT_TRUE(shortfall->starts_with("Гучність −")) << *shortfall;
      const std::string limiter = " LUFS замість −14: бракує запасу до обмежувача";
      const std::string coder = " LUFS замість −14: після стиснення піки перевищували −1,5 dBTP";
      const size_t reason = shortfall->find(" LUFS замість −14: ");
      ASSERT_NE(reason, std::string::npos) << *shortfall;
      // The limiter in every format; the coder's peaks only where there is a coder.
      const bool byLimiter = shortfall->ends_with(limiter);
      const bool byCoder = shortfall->compare(reason, coder.size(), coder) == 0 && r.format != ExportFormat::wav;
      EXPECT_TRUE(byLimiter || byCoder) << *shortfall;
      std::string figure = shortfall->substr(std::string("Гучність −").size());
      figure = figure.substr(0, reason - std::string("Гучність −").size());
      std::replace(figure.begin(), figure.end(), ',', '.');
      EXPECT_NEAR(-tremvalo::cStod(figure), read.lufs, 0.2) << *shortfall;
      EXPECT_LT(read.lufs, -14.3);
    }
}

TEST(ExportLoudnessShortfall, NamesWhatWasReachedAndWhy) {
  EXPECT_EQ(ExportService::loudnessShortfall(-14, -14.4, -1.5), std::nullopt);
  EXPECT_EQ(ExportService::loudnessShortfall(-14, -17.8, -1.5),
            "Гучність −17,8 LUFS замість −14: бракує запасу до обмежувача");
  EXPECT_EQ(ExportService::loudnessShortfall(-16.5, -34.2, -30.7),
            "Гучність −34,2 LUFS замість −16,5: мікс затихий, підсилення не більше +24 дБ");
  EXPECT_EQ(ExportService::loudnessShortfall(-40, -3.0, -1.5),
            "Гучність −3,0 LUFS замість −40: мікс загучний, ослаблення не більше −24 дБ");
  // The master made quieter for the coder's peaks: that is the reason, not the limiter.
  EXPECT_EQ(ExportService::loudnessShortfall(-16, -17.4, -2.9, -2.9, 1.4),
            "Гучність −17,4 LUFS замість −16: після стиснення піки перевищували −1,5 dBTP, тож звук стишено на 1,4 дБ");
}

// A clip played faster keeps its sound: the tempo change is a filter graph
// whose numbers must read the same on a desktop with a decimal comma (where
// "atempo=1,500000" would be two filters and no sound at all).
TEST_F(ExportServiceTest, ASpedUpClipsSoundIsExportedAtItsLength) {
  struct Row {
    double speed;
    int64_t frames;
    double seconds;
  };
  const Row rows[] = {{1.5, 200, 10 / 1.5}, {0.75, 400, 10 / 0.75}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.speed);
    testing::Project p = movieProject();
    for (Track& t : p.timeline.tracks)
      for (Clip& c : t.clips) {
        c.speed = r.speed;
        c.durationFrames = r.frames;
      }
    ExportService service;
    const std::string out = dir_->file("sped-" + cFixed(r.speed, 2) + ".wav");
    run(service, p, ExportFormat::wav, ExportResolution::r1080p, out);
    ASSERT_EQ(service.error(), std::nullopt);
    const Json probe = testing::ffprobe(out);
    EXPECT_NEAR(cStod(probe["format"]["duration"].get<std::string>()), r.seconds, 0.05);
    EXPECT_GT(testing::measure(out).lufs, -40);  // the tone is there, not silence
  }
}

TEST_F(ExportServiceTest, AudioFilesHaveTheirCodecs) {
  struct Row {
    ExportFormat format;
    const char* file;
    const char* codec;
  };
  const Row rows[] = {{ExportFormat::mp3, "a.mp3", "mp3"},
                      {ExportFormat::ogg, "a.ogg", "vorbis"},
                      {ExportFormat::wav, "a.wav", "pcm_s16le"},
                      {ExportFormat::m4a, "a.m4a", "aac"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ExportService service;
    const std::string out = dir_->file(r.file);
    run(service, movieProject(), r.format, ExportResolution::r1080p, out, -16.0);
    ASSERT_EQ(service.error(), std::nullopt);
    EXPECT_EQ(service.progress(), 1.0);
    EXPECT_EQ(service.stage(), std::nullopt);
    ASSERT_TRUE(service.lastReport());
    EXPECT_EQ(service.lastReport()->outputSize, (SizeF{0, 0}));
    const Json probe = testing::ffprobe(out);
    const Json a = testing::streamOf(probe, "audio");
    EXPECT_EQ(a["codec_name"], r.codec);
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_NEAR(tremvalo::cStod(probe["format"]["duration"].get<std::string>()), 10.0, 0.1);
    if (r.format == ExportFormat::m4a) EXPECT_NEAR(tremvalo::cStod(a["bit_rate"].get<std::string>()), 256000, 20000);
    if (r.format == ExportFormat::mp3) {
      // Variable bit rate: LAME's header frame says so.
      const auto bytes = files::readAll(out);
      ASSERT_TRUE(bytes);
      EXPECT_NE(bytes->find("Xing"), std::string::npos);
    }
    EXPECT_NEAR(testing::measure(out).lufs, -16, 0.7);
    EXPECT_EQ(ProcessedAudioLedger::shared().chain(out), (std::vector<std::string>{"loudnorm-16"}));
  }
  EXPECT_TRUE(workFiles().empty());
}

// A 24-bit recording keeps its depth in WAV and ProRes files: 24-bit
// samples whose low byte still holds the detail, not 16 bits padded out.
TEST_F(ExportServiceTest, DeepSoundKeepsItsDepth) {
  const std::string deep = testing::makeMedia(
      *dir_, "deep.wav",
      {"-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*441*t)|0.3*sin(2*PI*441*t):s=48000:d=2", "-c:a", "pcm_s24le"});
  const std::string picture = testing::makeMovie(*dir_, "deep-picture.mov", 2, 320, 180, std::nullopt);
  const testing::Project p = testing::projectOf({{picture, ClipType::video}, {deep, ClipType::audio}}, 60, 320, 180);
  for (const auto& [format, file] : {std::pair{ExportFormat::wav, "deep-out.wav"},
                                     std::pair{ExportFormat::prores, "deep-out.mov"}}) {
    SCOPED_TRACE(file);
    ExportService service;
    const std::string out = dir_->file(file);
    run(service, p, format, ExportResolution::matchTimeline, out);
    ASSERT_EQ(service.error(), std::nullopt);
    const Json a = testing::streamOf(testing::ffprobe(out), "audio");
    EXPECT_EQ(a["codec_name"], "pcm_s24le");
    EXPECT_EQ(a["bits_per_sample"], 24);
    const testing::ToolResult raw = testing::runTool(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-map", "0:a", "-f", "s32le", "-c:a", "pcm_s32le", "-"});
    ASSERT_EQ(raw.status, 0);
    ASSERT_GE(raw.out.size(), size_t(48000 * 2 * 4));
    int withLowByte = 0;
    for (size_t i = 0; i + 4 <= raw.out.size(); i += 4)
      if (raw.out[i + 1] != 0) ++withLowByte;  // bits 8-15: the third byte of a 24-bit sample
    EXPECT_GT(withLowByte, int(raw.out.size() / 4 / 2));
  }
}

// A one-frame timeline makes a movie of one decodable frame lasting one
// frame at the timeline's rate.
TEST_F(ExportServiceTest, OneFrameMovieDecodes) {
  const testing::Project p = testing::projectOf({{movie_, ClipType::video}}, 1, 320, 180);
  for (const auto& [format, file] : {std::pair{ExportFormat::h264, "one.mp4"}, std::pair{ExportFormat::prores, "one.mov"}}) {
    SCOPED_TRACE(file);
    ExportService service;
    const std::string out = dir_->file(file);
    run(service, p, format, ExportResolution::matchTimeline, out);
    ASSERT_EQ(service.error(), std::nullopt);
    const Json probe = testing::ffprobe(out, {"-count_frames"});
    const Json v = testing::streamOf(probe, "video");
    EXPECT_EQ(v["nb_read_frames"], "1");
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(v["avg_frame_rate"], "30/1");
    EXPECT_NEAR(tremvalo::cStod(v["duration"].get<std::string>()), 1.0 / 30, 1e-6);
    const testing::ToolResult decoded =
        testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0);
  }
}

TEST_F(ExportServiceTest, SilentTimelineHasNoAudioToExport) {
  const std::string silent = testing::makeMovie(*dir_, "silent.mov", 2, 160, 90, std::nullopt);
  const std::string quiet = testing::makeMedia(*dir_, "quiet.wav", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=2"});
  for (const auto& media : {std::vector<std::pair<std::string, ClipType>>{{silent, ClipType::video}},
                            std::vector<std::pair<std::string, ClipType>>{{quiet, ClipType::audio}}}) {
    ExportService service;
    const std::string out = dir_->file("silent.mp3");
    run(service, testing::projectOf(media, 60), ExportFormat::mp3, ExportResolution::r1080p, out);
    ASSERT_TRUE(service.error());
    EXPECT_EQ(service.error()->rfind("[рендер міксу] У таймлайні немає звуку — аудіо-експорт неможливий", 0), 0u);
    EXPECT_EQ(service.stage(), std::nullopt);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(workFiles().empty());
  }
}

TEST_F(ExportServiceTest, MediaExportsTakeTheSlotInTurn) {
  ExportService first, second;
  const auto p = movieProject();
  const std::string a = dir_->file("first.wav"), b = dir_->file("second.wav");
  bool secondStartedWhileFirstRan = false;
  QObject::connect(&second, &ExportService::stageChanged, [&] {
    if (first.isExporting()) secondStartedWhileFirstRan = true;
  });
  auto one = first.exportTimeline(p.timeline, p.resolver, {}, ExportFormat::wav, ExportResolution::r1080p,
                                  FCPXMLVersion::v1_10, FCPXMLTarget::resolve, {}, a, true, std::nullopt,
                                  std::nullopt, {"batch", "P1"});
  EXPECT_TRUE(ExportCoordinator::exportActive());
  testing::runToEnd(second.exportTimeline(p.timeline, p.resolver, {}, ExportFormat::wav, ExportResolution::r1080p,
                                          FCPXMLVersion::v1_10, FCPXMLTarget::resolve, {}, b, true, std::nullopt,
                                          std::nullopt, {"batch", "P1"}));
  testing::runToEnd(std::move(one));
  EXPECT_FALSE(secondStartedWhileFirstRan);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(ExportCoordinator::exportActive());
}

// A clip whose media cannot be read stops the export with the clip's name
// and the time it fails from: a file gone before the export, and one cut
// short while its index still lists what is gone. Media the editor knows
// to be missing is left out, and the log says so.
TEST_F(ExportServiceTest, UnreadableMediaStopsTheExportNamingTheClipAndTime) {
  const std::string cut = testing::makeMedia(
      *dir_, "cut.mov",
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
       "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  fs::resize_file(cut, fs::file_size(cut) * 3 / 10);
  struct Row {
    const char* name;
    std::string file;
    std::set<std::string> knownMissing;
    const char* error;  // a pattern; none: the export ends well
  };
  const Row rows[] = {
      {"gone", dir_->file("gone.mov"), {}, "Кліп «gone\\.mov» не вдалося прочитати з 0:05 — експорт зупинено\\."},
      {"cut short", cut, {}, "Кліп «cut\\.mov» не вдалося прочитати з 0:0[6-9] — експорт зупинено\\."},
      {"known missing", dir_->file("gone.mov"), {"MEDIA2"}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The talk for five seconds, then ten of the unreadable clip.
    auto p = testing::projectOf({{movie_, ClipType::video}, {r.file, ClipType::video}}, 300, 320, 180);
    p.timeline.tracks[0].clips[0].durationFrames = 150;
    p.timeline.tracks[1].clips[0].startFrame = 150;
    ExportService service;
    const std::string out = dir_->file(std::string("unreadable-") + r.name + ".mp4");
    const std::string log = testsupport::capturedStderr([&] {
      testing::runToEnd(service.exportTimeline(p.timeline, p.resolver, {}, ExportFormat::h264,
                                               ExportResolution::matchTimeline, FCPXMLVersion::v1_10,
                                               FCPXMLTarget::resolve, r.knownMissing, out, true, std::nullopt,
                                               std::nullopt, {"manual", std::nullopt}));
    });
    if (!r.error) {
      ASSERT_EQ(service.error(), std::nullopt);
      ASSERT_TRUE(service.lastReport());
      EXPECT_EQ(service.lastReport()->offlineMediaRefs, std::set<std::string>{"MEDIA2"});
      EXPECT_NE(log.find("export leaves out a clip with offline media: mediaRef=MEDIA2 at 0:05"), std::string::npos)
          << log;
      EXPECT_TRUE(fs::exists(out));
      continue;
    }
    ASSERT_TRUE(service.error());
    EXPECT_TRUE(std::regex_match(*service.error(), std::regex(r.error))) << *service.error();
    EXPECT_NE(log.find("export failed: mediaRef=MEDIA2 unreadable from"), std::string::npos) << log;
    EXPECT_EQ(log.find("export ok"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Read back from outside: an export holds the timeline's frames. A
// Matroska file cut short right after a P-frame whose B-frames were lost
// exports its whole clip as the import measured it; a clip whose length
// is no whole number of the source's 1 ms ticks (164 frames at 30 fps)
// exports 164 frames, not one more.
TEST_F(ExportServiceTest, MatroskaSourcesExportTheTimelinesFrames) {
  const auto movie = [&](const std::string& name, const std::string& seconds) {
    return testing::makeMedia(*dir_, name,
                              {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=" + seconds, "-f", "lavfi", "-i",
                               "sine=f=440:r=48000:d=" + seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                               "yuv420p", "-bf", "3", "-g", "30", "-c:a", "aac"});
  };
  const std::string whole = movie("source.mkv", "5.4"), longer = movie("longer.mkv", "8");
  const std::string cut = testing::cutCopy(*dir_, whole, "cut.mkv", testing::cutAfterReorderedPicture(whole, 0.85));
  auto asset = Asset::probe(cut);
  ASSERT_TRUE(asset) << asset.error().message;
  const int64_t imported = std::llround(asset->firstTrack(TrackKind::video)->timeRange.duration.seconds() * 30);
  EXPECT_EQ(imported, testing::picturesInARow(cut, 30));
  const struct {
    const char* name;
    std::string file;
    int64_t frames;
  } rows[] = {
      {"cut short, as imported", cut, imported},
      {"164 frames of a whole file", longer, 164},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto p = testing::projectOf({{r.file, ClipType::video}, {r.file, ClipType::audio}}, r.frames, 320, 180);
    ExportService service;
    const std::string out = dir_->file(std::string(r.name) + ".mp4");
    run(service, p, ExportFormat::h264, ExportResolution::matchTimeline, out);
    if (service.error()) {
      ADD_FAILURE() << *service.error();
      continue;
    }
    EXPECT_EQ(testing::decodedFrames(out, true), r.frames);
    EXPECT_NEAR(testing::streamSeconds(testing::ffprobe(out), "audio"), double(r.frames) / 30, 0.05);
  }
}

// A file shorter than its clip (replaced by a shorter one after the clip
// was placed, or cut short while its index still promises the rest) stops
// the export from where it runs out, instead of filling the rest of the
// clip with silence or black; a file made with a picture a little shorter
// than its sound exports.
TEST_F(ExportServiceTest, ASourceShorterThanItsClipStopsTheExportWhereItEnds) {
  const auto tone = [&](const std::string& name, int seconds, const std::string& codec) {
    return testing::makeMedia(*dir_, name, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + std::to_string(seconds),
                                            "-ac", "2", "-c:a", codec});
  };
  // The voice-over as placed (ten seconds), then replaced by its first half.
  const std::string voice = tone("voice.wav", 10, "pcm_s16le");
  tone("half.wav", 5, "pcm_s16le");
  fs::rename(dir_->file("half.wav"), voice);
  const std::string picture = testing::makeMovie(*dir_, "shot.mov", 3, 320, 180, std::nullopt);
  // A WAV cut at exactly 5.000 s of its sound while its header counts ten.
  const std::string cutWav = tone("cut-at-5.wav", 10, "pcm_s16le");
  fs::resize_file(cutWav, fs::file_size(cutWav) - 5 * 48000 * 4);
  // Half an MP3 whose header still counts the whole ten seconds.
  const std::string cut = tone("cut-sound.mp3", 10, "libmp3lame");
  fs::resize_file(cut, fs::file_size(cut) / 2);
  // Pictures cut off at half their file while the container still counts
  // ten seconds: an MP4 whose index is at the front, a Matroska file.
  const auto cutPicture = [&](const std::string& name, std::vector<std::string> extra, bool withSound = false) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=10"};
    if (withSound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=10", "-c:a", "aac"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string file = testing::makeMedia(*dir_, name, args);
    fs::resize_file(file, fs::file_size(file) / 2);
    return file;
  };
  const std::string cutMP4 = cutPicture("cut-picture.mp4", {"-movflags", "+faststart"});
  const std::string cutMKV = cutPicture("cut-picture.mkv", {});
  // The same with its sound beside the picture, the clip taking the picture alone.
  const std::string cutMKVWithSound = cutPicture("cut-with-sound.mkv", {}, true);
  // Made so: a picture that stops half a second before its sound.
  const std::string madeShort = testing::makeMedia(
      *dir_, "made-short.mkv",
      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=9.5", "-f", "lavfi", "-i",
       "sine=f=440:r=48000:d=10", "-c:a", "aac", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  struct Row {
    const char* name;
    std::string file;
    ClipType type;
    int64_t start;
    ExportFormat format;
    const char* error;  // none: the export ends well
    std::optional<double> target = std::nullopt;
  };
  const Row rows[] = {
      {"sound replaced by its first half", voice, ClipType::audio, 0, ExportFormat::h264,
       "Кліп «voice\\.wav» не вдалося прочитати з 0:05 — експорт зупинено\\."},
      {"the same as a sound file", voice, ClipType::audio, 0, ExportFormat::m4a,
       "Кліп «voice\\.wav» не вдалося прочитати з 0:05 — експорт зупинено\\."},
      {"picture replaced by a 3 s file", picture, ClipType::video, 15, ExportFormat::h264,
       "Кліп «shot\\.mov» не вдалося прочитати з 0:03 — експорт зупинено\\."},
      {"a WAV cut at 5.000 s", cutWav, ClipType::audio, 0, ExportFormat::h264,
       "Кліп «cut-at-5\\.wav» не вдалося прочитати з 0:05 — експорт зупинено\\."},
      {"the same as a sound file", cutWav, ClipType::audio, 0, ExportFormat::m4a,
       "Кліп «cut-at-5\\.wav» не вдалося прочитати з 0:05 — експорт зупинено\\."},
      {"the same mastered to a loudness target", cutWav, ClipType::audio, 0, ExportFormat::m4a,
       "Кліп «cut-at-5\\.wav» не вдалося прочитати з 0:05 — експорт зупинено\\.", -14.0},
      {"sound cut short inside its file", cut, ClipType::audio, 0, ExportFormat::h264,
       "Кліп «cut-sound\\.mp3» не вдалося прочитати з 0:0[45] — експорт зупинено\\."},
      {"the same as a sound file", cut, ClipType::audio, 0, ExportFormat::m4a,
       "Кліп «cut-sound\\.mp3» не вдалося прочитати з 0:05 — експорт зупинено\\."},
      {"the same mastered to a loudness target", cut, ClipType::audio, 0, ExportFormat::h264,
       "Кліп «cut-sound\\.mp3» не вдалося прочитати з 0:05 — експорт зупинено\\.", -14.0},
      {"the same as a sound file mastered to a target", cut, ClipType::audio, 0, ExportFormat::m4a,
       "Кліп «cut-sound\\.mp3» не вдалося прочитати з 0:05 — експорт зупинено\\.", -14.0},
      {"an MP4 picture cut off while its index promises more", cutMP4, ClipType::video, 0, ExportFormat::h264,
       "Кліп «cut-picture\\.mp4» не вдалося прочитати з 0:0[45] — експорт зупинено\\."},
      {"a Matroska picture cut off while its header promises more", cutMKV, ClipType::video, 0, ExportFormat::h264,
       "Кліп «cut-picture\\.mkv» не вдалося прочитати з 0:0[45] — експорт зупинено\\."},
      {"the picture of a Matroska file with sound, cut off", cutMKVWithSound, ClipType::video, 0, ExportFormat::h264,
       "Кліп «cut-with-sound\\.mkv» не вдалося прочитати з 0:0[45] — експорт зупинено\\."},
      {"a picture that ends a little before its sound, as made", madeShort, ClipType::video, 0, ExportFormat::h264,
       nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The talk's picture for ten seconds, the short clip on a track of its own.
    auto p = testing::projectOf({{movie_, ClipType::video}, {r.file, r.type}}, 300, 320, 180);
    p.timeline.tracks[1].clips[0].startFrame = r.start;
    ExportService service;
    const std::string out = dir_->file(std::string("short-") + r.name + (r.format == ExportFormat::m4a ? ".m4a" : ".mp4"));
    const std::string log =
        testsupport::capturedStderr([&] { run(service, p, r.format, ExportResolution::matchTimeline, out, r.target); });
    if (!r.error) {
      EXPECT_EQ(service.error(), std::nullopt);
      EXPECT_TRUE(fs::exists(out));
      continue;
    }
    if (!service.error()) {
      ADD_FAILURE() << "the export reported no error";
      continue;
    }
    EXPECT_TRUE(std::regex_match(*service.error(), std::regex(r.error))) << *service.error();
    EXPECT_NE(log.find("export failed: mediaRef=MEDIA2 unreadable from"), std::string::npos) << log;
    EXPECT_EQ(log.find("export ok"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(workFiles().empty()) << "no mix or master is left behind";
  }
}

TEST_F(ExportServiceTest, CancelledOrFailedExportLeavesTheOldFile) {
  const std::string out = dir_->file("keep.mp4");
  testing::makeMedia(*dir_, "keep.mp4", {"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1"});
  const auto before = fs::file_size(out);
  {
    ExportService service;
    const auto p = movieProject();
    const std::string log = testsupport::capturedStderr([&] {
      auto task = service.exportTimeline(p.timeline, p.resolver, {}, ExportFormat::prores, ExportResolution::r4k,
                                         FCPXMLVersion::v1_10, FCPXMLTarget::resolve, {}, out, true, std::nullopt,
                                         std::nullopt, {"manual", std::nullopt});
      QTest::qWaitFor([&] { return service.progress() > 0; }, 60000);
      service.cancel();
      testing::runToEnd(std::move(task));
    });
    EXPECT_EQ(service.error(), "Export was cancelled");
    EXPECT_EQ(service.lastReport(), std::nullopt);
    EXPECT_NE(log.find("NOTICE: export cancelled"), std::string::npos) << log;
    EXPECT_EQ(log.find("export failed"), std::string::npos) << log;
  }
  {
    // A timeline the builder refuses fails before anything is written.
    auto p = movieProject();
    p.timeline.fps = 0;
    ExportService service;
    run(service, p, ExportFormat::h264, ExportResolution::r720p, out);
    ASSERT_TRUE(service.error());
  }
  EXPECT_EQ(fs::file_size(out), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_->path))
    if (e.path().filename().string().starts_with(".keep")) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(ExportCoordinator::exportActive());
}

}  // namespace
}  // namespace tremvalo

namespace tremvalo {
namespace {

// A 50i recording (stripes moving 8 pixels a field, woven top field first)
// on a 50 fps timeline: the export, read back by ffmpeg, holds 50 pictures
// a second and no picture equals the one before, where showing each
// deinterlaced frame twice would repeat every other one.
TEST_F(ExportServiceTest, FiftyInterlacedOnAFiftyFrameTimelineShowsEveryField) {
  const std::string source = dir_->file("fifty-i.ts");
  ASSERT_EQ(testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                              "color=c=black:s=320x240:r=50", "-frames:v", "40", "-vf",
                              "format=yuv420p,geq=lum='128+96*sin((X+8*N)/5)':cb=128:cr=128,"
                              "interlace=scan=tff:lowpass=off",
                              "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1", "-q:v", "2", "-f", "mpegts",
                              source})
                .status,
            0);
  testing::Project p = testing::projectOf({{source, ClipType::video}}, 40, 320, 240);
  p.timeline.fps = 50;
  ExportService service;
  const std::string out = dir_->file("fifty-p.mp4");
  run(service, p, ExportFormat::h264, ExportResolution::matchTimeline, out);
  ASSERT_EQ(service.error(), std::nullopt);
  const testing::ToolResult hashes =
      testing::runTool({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-map", "0:v", "-f", "framemd5", "-"});
  ASSERT_EQ(hashes.status, 0);
  std::vector<std::string> frames;
  std::istringstream lines(hashes.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') frames.push_back(line.substr(line.rfind(',') + 1));
  ASSERT_EQ(frames.size(), 40u);
  int repeats = 0;
  for (size_t i = 1; i < frames.size(); ++i) repeats += frames[i] == frames[i - 1];
  EXPECT_EQ(repeats, 0);
}

}  // namespace
}  // namespace tremvalo

namespace tremvalo {
namespace {

// The mean luma of the middle of every picture of a file, as ffmpeg
// decodes it (after `filter`, when given).
std::vector<double> middleLumas(const std::string& file, const std::string& filter = "") {
  const std::string chain = (filter.empty() ? "" : filter + ",") + "crop=iw/2:ih/2,scale=8:8,format=gray";
  const testing::ToolResult r = testing::runTool(
      {"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map", "0:v", "-vf", chain, "-f", "rawvideo", "-"});
  EXPECT_EQ(r.status, 0) << file;
  std::vector<double> lumas;
  for (size_t at = 0; at + 64 <= r.out.size(); at += 64) {
    double sum = 0;
    for (size_t i = 0; i < 64; ++i) sum += static_cast<unsigned char>(r.out[at + i]);
    lumas.push_back(sum / 64);
  }
  return lumas;
}

// Raw DV (PAL and NTSC) and MXF, each a picture whose frame n is a grey of
// luma 16 + 3n with a tone that starts at 1 s: the export, read back with
// ffprobe's frame count, holds one picture per timeline frame, each the
// source picture ffmpeg's fps filter picks for it, and its sound starts
// where the source's does.
TEST_F(ExportServiceTest, RawDVAndMXFExportEveryFrameInSync) {
  struct Row {
    const char* file;
    const char* size;
    const char* rate;
    std::vector<std::string> codec;
    int64_t fps;
  };
  const Row rows[] = {
      {"pal.dv", "720x576", "25", {"-c:v", "dvvideo", "-c:a", "pcm_s16le", "-f", "dv"}, 25},
      {"ntsc.dv", "720x480", "30000/1001", {"-c:v", "dvvideo", "-c:a", "pcm_s16le", "-f", "dv"}, 30},
      {"camera.mxf", "720x576", "25", {"-c:v", "mpeg2video", "-b:v", "30M", "-c:a", "pcm_s16le", "-f", "mxf"}, 25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string source = dir_->file(r.file);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     std::string("color=c=black:s=") + r.size + ":r=" + r.rate + ":d=2.2", "-f",
                                     "lavfi", "-i", "aevalsrc='if(gte(t\\,1)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:c=stereo:d=2.2",
                                     "-vf", "format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-pix_fmt",
                                     std::string(r.codec[1] == "dvvideo" ? (r.fps == 25 ? "yuv420p" : "yuv411p") : "yuv422p"),
                                     "-shortest"};
    args.insert(args.end(), r.codec.begin(), r.codec.end());
    args.push_back(source);
    ASSERT_EQ(testing::runTool(args).status, 0);
    const int64_t frames = 2 * r.fps;
    const std::string height = std::string(r.size).substr(4);
    testing::Project p =
        testing::projectOf({{source, ClipType::video}, {source, ClipType::audio}}, frames, 720, std::stoll(height));
    p.timeline.fps = r.fps;
    ExportService service;
    const std::string out = dir_->file(std::string(r.file) + ".mp4");
    run(service, p, ExportFormat::h264, ExportResolution::matchTimeline, out);
    ASSERT_EQ(service.error(), std::nullopt);

    const Json counted = testing::streamOf(
        testing::ffprobe(out, {"-count_frames", "-select_streams", "v:0"}), "video");
    EXPECT_EQ(std::stoll(counted["nb_read_frames"].get<std::string>()), frames);
    const std::vector<double> ours = middleLumas(out);
    const std::vector<double> picked = middleLumas(source, "fps=" + std::to_string(r.fps));
    ASSERT_GE(picked.size(), size_t(frames));
    ASSERT_EQ(ours.size(), size_t(frames));
    int off = 0;
    for (int64_t i = 0; i < frames; ++i) off += std::abs(ours[i] - picked[i]) > 1.5;
    EXPECT_EQ(off, 0);

    const testing::ToolResult sound = testing::runTool(
        {"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    ASSERT_EQ(sound.status, 0);
    const auto* samples = reinterpret_cast<const float*>(sound.out.data());
    const size_t count = sound.out.size() / sizeof(float);
    size_t onset = 0;
    while (onset < count && std::abs(samples[onset]) < 0.1f) ++onset;
    std::printf("[ tape ] %s: %zu pictures, %d off the fps filter, sound from %.4f s\n", r.file, ours.size(), off,
                double(onset) / 48000);
    EXPECT_NEAR(double(onset) / 48000, 1.0, 0.005);
    EXPECT_NEAR(double(count) / 48000, double(frames) / double(r.fps), 0.05);
  }
}

// The second clip's file sits on a mount that stopped answering, and the
// library's check marked it missing: the export starts without the
// window's thread looking at that file, and writes the movie with the
// clip left out, saying so.
TEST_F(ExportServiceTest, AFileThatNeverAnswersIsLeftOutWithoutHoldingTheWindow) {
  const std::string held = dir_->file("stalled.mov");
  fs::copy_file(movie_, held, fs::copy_options::overwrite_existing);
  auto p = testing::projectOf({{movie_, ClipType::video}, {held, ClipType::video}}, 60, 320, 180);
  p.timeline.tracks[1].clips[0].startFrame = 30;
  if (const std::string why = testsupport::held_opens::install("stalled.mov"); !why.empty()) GTEST_SKIP() << why;
  ExportService service;
  const std::string out = dir_->file("beside-held.mp4");
  {
    testsupport::held_opens::Watchdog watchdog(std::chrono::seconds(60));
    testing::runToEnd(service.exportTimeline(p.timeline, p.resolver, {}, ExportFormat::h264,
                                             ExportResolution::matchTimeline, FCPXMLVersion::v1_10,
                                             FCPXMLTarget::resolve, {"MEDIA2"}, out, true, std::nullopt,
                                             std::nullopt, {"manual", std::nullopt}));
    EXPECT_FALSE(watchdog.fired()) << "the export waited on the held file";
  }
  ASSERT_EQ(service.error(), std::nullopt) << *service.error();
  ASSERT_TRUE(service.lastReport());
  EXPECT_EQ(service.lastReport()->offlineMediaRefs, std::set<std::string>{"MEDIA2"});
  EXPECT_NEAR(tremvalo::cStod(testing::ffprobe(out)["format"]["duration"].get<std::string>()), 3.0, 0.05)
      << "the timeline's length, the held clip black";
  testsupport::held_opens::release();
}

}  // namespace
}  // namespace tremvalo
