// On-device transcription: the locale choice, the stored default language,
// the extraction gate and PocketSphinx on spoken fixtures.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "Fixtures.h"
#include "core/platform/base/PrivateFolder.h"
#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/speech/SpeechRecognizer.h"
#include "engine/transcription/Transcription.h"
#include "support/TestFiles.h"
#include "views/app/TaskWait.h"

namespace tremvalo {
namespace {
namespace fs = std::filesystem;
using testing::finished;

TEST(TranscriptionLocale, MatchesLanguageThenRegion) {
  struct Row {
    std::vector<std::string> candidates, supported;
    std::optional<std::string> expected;
  };
  const std::vector<Row> rows = {
      {{"uk"}, {"en-US", "uk-UA"}, "uk-UA"},                           // bare language: first of that language
      {{"uk"}, {"uk-UA", "uk"}, "uk"},                                 // a region-less one wins when present
      {{"en-US-u-ca-gregorian"}, {"en-GB", "en-US"}, "en-US"},         // the extension is cut
      {{"en_GB"}, {"en-US", "en-GB"}, "en-GB"},                        // underscores read as hyphens
      {{"zh-Hans-CN"}, {"zh-Hant-CN"}, "zh-Hant-CN"},                  // the script plays no part
      {{"fr-FR", "de-AT"}, {"de-DE", "en-US"}, "de-DE"},               // first candidate with a language
      {{"fr"}, {"en-US"}, std::nullopt},
      {{"C"}, {"en-US"}, std::nullopt},                                // no language code: skipped
      {{"en-US"}, {}, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Transcription::matchLocale(r.candidates, r.supported), r.expected) << r.candidates.front();
}

// A language asked for and not on the device is refused, never swapped
// for one of the system's; without a request the system's languages choose.
TEST(TranscriptionLocale, AnUnsupportedPreferenceIsRefusedNotSwapped) {
  const std::vector<std::string> supported = {"en-US"};
  auto swapped = Transcription::chooseLocale(std::string("uk"), supported, {"uk-UA", "en-GB"}, "en-US");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), (TranscriptionError{TranscriptionError::Kind::unsupportedLocale, "uk"}));
  EXPECT_EQ(Transcription::chooseLocale(std::string("en-GB"), supported, {"uk-UA"}, "uk-UA").value(), "en-US");
  EXPECT_EQ(Transcription::chooseLocale(std::nullopt, supported, {"uk-UA", "en-GB"}, "uk-UA").value(), "en-US");
  EXPECT_EQ(Transcription::chooseLocale(std::nullopt, supported, {}, "en-AU").value(), "en-US");
  auto refused = Transcription::chooseLocale(std::string("uk-UA"), supported, {"de-DE"}, "fr-FR");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), "Локальне розпізнавання не підтримує мову «uk-UA». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для інших мов задайте сервер транскрипції: Параметри → Агент → «Хмарна транскрипція».");
  EXPECT_EQ(Transcription::chooseLocale(std::nullopt, supported, {}, "fr-FR").error().detail, "fr-FR");
}

// A system under the C locale (no LANG, as on many servers and minimal
// installs) transcribes in English instead of refusing "C".
TEST(TranscriptionLocale, TheCLocaleStandsForAmericanEnglish) {
  const std::vector<std::string> supported = {"en-GB", "en-US", "uk-UA"};
  for (const QLocale& c : {QLocale::c(), QLocale(QStringLiteral("POSIX")), QLocale(QStringLiteral("C.UTF-8"))}) {
    SCOPED_TRACE(c.name().toStdString());
    EXPECT_EQ(Transcription::uiLanguages(c), std::vector<std::string>{"en-US"});
    EXPECT_EQ(Transcription::localeName(c), "en-US");
    EXPECT_EQ(Transcription::chooseLocale(std::nullopt, supported, Transcription::uiLanguages(c),
                                          Transcription::localeName(c)).value(),
              "en-US");
  }
  const QLocale ukrainian(QStringLiteral("uk_UA"));
  EXPECT_EQ(Transcription::localeCodes(Transcription::uiLanguages(ukrainian).front()).language, "uk");
  EXPECT_EQ(Transcription::localeName(ukrainian), "uk-UA");
}

// Each road of the choice without a language names the locale it took and
// why; the desktop is given explicitly, so the process locale plays no part.
TEST(TranscriptionLocale, TheAssumedLanguageSaysWhy) {
  struct Row {
    const char* road;
    std::vector<std::string> supported;
    Transcription::DesktopLocales desktop;
    std::string chosen, note;
  };
  const std::vector<Row> rows = {
      {"C locale", {"en-US"}, {{"en-US"}, "en-US", "C"}, "en-US",
       "assumed en-US: no language given and the desktop's locale is C"},
      {"C.UTF-8", {"en-US", "uk-UA"}, {{"en-US"}, "en-US", "C.UTF-8"}, "en-US",
       "assumed en-US: no language given and the desktop's locale is C.UTF-8"},
      {"POSIX", {"en-US"}, {{"en-US"}, "en-US", "POSIX"}, "en-US",
       "assumed en-US: no language given and the desktop's locale is POSIX"},
      {"C without its stand-in", {"uk-UA"}, {{"en-US"}, "uk-UA", "C"}, "uk-UA",
       "assumed uk-UA: no language given; no on-device model for the desktop's en-US, so the interface locale, "
       "uk-UA"},
      {"first language", {"en-US", "uk-UA"}, {{"uk-UA", "uk"}, "uk-UA", "uk_UA.UTF-8"}, "uk-UA",
       "assumed uk-UA: no language given and the desktop's language is uk-UA"},
      {"next language", {"en-US"}, {{"de-DE", "fr-FR", "en-GB"}, "de-DE", "de_DE.UTF-8"}, "en-US",
       "assumed en-US: no language given; no on-device model for the desktop's de-DE, fr-FR, so its next "
       "language, en-GB"},
      {"interface locale", {"en-US"}, {{"uk-UA", "uk"}, "en-AU", "uk_UA.UTF-8"}, "en-US",
       "assumed en-US: no language given; no on-device model for the desktop's uk-UA, uk, so the interface "
       "locale, en-AU"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.road);
    const auto chosen = Transcription::chooseLocale(std::nullopt, r.supported, r.desktop.system, r.desktop.current);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, r.chosen);
    EXPECT_EQ(Transcription::assumedLocaleNote(*chosen, r.desktop), r.note);
  }
}

// The share of the utterances no word covers, judged from two seconds of
// them on; above the threshold the transcript carries the warning.
TEST(TranscriptionLanguageDoubt, WordlessSpeechAboveTheThresholdIsWarned) {
  using speech::RecognizedResult;
  const auto utterance = [](double start, double end, std::vector<double> wordSeconds) {
    RecognizedResult r{"", start, end, {}};
    double at = start;
    for (double d : wordSeconds) {
      r.runs.push_back({"w", at, d});
      at += d;
    }
    return r;
  };
  EXPECT_EQ(Transcription::wordlessShare({}), std::nullopt);
  EXPECT_EQ(Transcription::wordlessShare({utterance(0, 1.5, {0.2})}), std::nullopt);  // too little to judge
  EXPECT_DOUBLE_EQ(*Transcription::wordlessShare({utterance(0, 2, {0.5, 0.5}), utterance(5, 7, {1.5})}), 0.375);
  EXPECT_DOUBLE_EQ(*Transcription::wordlessShare({utterance(1, 4, {})}), 1.0);

  TranscriptionResult r;
  r.language = "en-US";
  EXPECT_EQ(otherLanguageWarning(r), std::nullopt);  // the cloud's: no measure
  r.wordlessSpeechShare = kOtherLanguageWordlessShare;
  EXPECT_EQ(otherLanguageWarning(r), std::nullopt);
  r.wordlessSpeechShare = 0.75;
  EXPECT_EQ(otherLanguageWarning(r),
            "Мовлення, можливо, іншою мовою, ніж «en-US»: для 75 % мовлення розпізнавач не знайшов слів. "
            "Локальне розпізнавання не визначає мову: вкажіть мову мовлення або оберіть хмарну транскрипцію: "
            "Параметри → Агент → «Хмарна транскрипція».");

  // Under C the language is a guess, and the measure misses much Ukrainian
  // speech: the guess is said whatever it finds; a language the desktop
  // names is not doubted without cause.
  struct Row {
    const char* why;
    Transcription::DesktopLocales desktop;
    double wordless;
    std::optional<std::string> warning;
  };
  const std::vector<Row> rows = {
      {"C.UTF-8, words found", {{"en-US"}, "en-US", "C.UTF-8"}, 0.2,
       "Мову мовлення не вказано, а робочий стіл її не називає (локаль C.UTF-8), тож мовлення розпізнано як "
       "«en-US». Якщо воно іншою мовою, вкажіть мову мовлення або оберіть хмарну транскрипцію: Параметри → Агент → "
       "«Хмарна транскрипція»."},
      {"C.UTF-8, few words", {{"en-US"}, "en-US", "C.UTF-8"}, 0.75,
       "Мовлення, можливо, іншою мовою, ніж «en-US»: для 75 % мовлення розпізнавач не знайшов слів. "
       "Локальне розпізнавання не визначає мову: вкажіть мову мовлення або оберіть хмарну транскрипцію: "
       "Параметри → Агент → «Хмарна транскрипція»."},
      {"the desktop's English", {{"en-US"}, "en-US", "en_US.UTF-8"}, 0.2, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    TranscriptionResult guessed;
    guessed.language = "en-US";
    guessed.wordlessSpeechShare = row.wordless;
    guessed.languageAssumption = Transcription::assumedLocaleNote("en-US", row.desktop);
    EXPECT_EQ(otherLanguageWarning(guessed), row.warning);
  }
}

TEST(TranscriptionLocale, SupportedLocalesAreModelFolders) {
  testing::TempDir dir;
  for (const char* name : {"en-us", "pt-br"}) {
    testsupport::writeFile(dir.path / name / "acoustic" / "mdef", "x");
    testsupport::writeFile(dir.path / name / (std::string(name) + ".lm.bin"), "x");
    testsupport::writeFile(dir.path / name / "words.dict", "x");
  }
  testsupport::writeFile(dir.path / "fr-fr" / "readme", "no models here");
  testsupport::writeFile(dir.path / "model" / "acoustic" / "mdef", "x");
  EXPECT_EQ(speech::supportedLocales(dir.path.string()), (std::vector<std::string>{"en-US", "pt-BR"}));
  const auto installed = speech::supportedLocales();
  EXPECT_NE(std::find(installed.begin(), installed.end(), "en-US"), installed.end());
  EXPECT_EQ(speech::assetStatus("en-US"), speech::AssetStatus::present);
  EXPECT_TRUE(TranscriptionDefaults::localEngineSupports("en-GB", installed));
  EXPECT_FALSE(TranscriptionDefaults::localEngineSupports("en-GB", {}));
}

TEST(TranscriptionDefaultsTest, AbsentOrEmptyLanguageRemovesTheKey) {
  TranscriptionDefaults::setPreferredLocale(std::string("uk-UA"));
  EXPECT_EQ(TranscriptionDefaults::preferredLocale(), "uk-UA");
  TranscriptionDefaults::setPreferredLocale(std::nullopt);
  EXPECT_FALSE(UserDefaults::standard().objectForKey("preferredCaptionLanguage").has_value());
  EXPECT_EQ(TranscriptionDefaults::preferredLocale(), std::nullopt);
  UserDefaults::standard().setString("preferredCaptionLanguage", "");
  EXPECT_EQ(TranscriptionDefaults::preferredLocale(), std::nullopt);
}

TEST(TranscriptionRecognizer, MasksListedWordsOnly) {
  EXPECT_EQ(speech::masked("shit"), "s***");
  EXPECT_EQ(speech::masked("Damn"), "D***");
  EXPECT_EQ(speech::masked("dog"), "dog");
}

std::vector<std::string> sttFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(*privateTemporaryFolder(), ec))
    if (e.path().filename().string().starts_with("tremvalo-stt-")) out.push_back(e.path().string());
  return out;
}

TEST(TranscriptionOnDevice, RangeOfASpokenFileIsOnTheFilesTimeLine) {
  testing::TempDir dir;
  const std::string wav = speechAt(dir, "fox.wav", "The quick brown fox jumps over the lazy dog", 30, 60);
  auto result = finished(Transcription::transcribe(wav, false, std::string("en-US"), SecondsRange{30, 45}), 120000);
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(result->language, "en-US");
  EXPECT_EQ(result->languageAssumption, std::nullopt);  // asked for, not assumed
  std::vector<std::string> texts;
  double last = 30;
  for (const auto& w : result->words) {
    ASSERT_TRUE(w.start && w.end) << w.text;
    EXPECT_GE(*w.start, last - 1e-9) << w.text;
    EXPECT_LE(*w.end, 45.0) << w.text;
    EXPECT_GT(*w.end, *w.start);
    last = *w.start;
    texts.push_back(w.text);
  }
  const auto at = [&](const char* t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  ASSERT_LT(at("fox"), static_cast<long>(texts.size())) << result->text;
  EXPECT_LT(at("quick"), at("brown"));
  EXPECT_LT(at("brown"), at("fox"));
  ASSERT_FALSE(result->segments.empty());
  EXPECT_GE(result->segments.front().start, 30.0);
  EXPECT_EQ(result->text.back() == ' ', false);
  EXPECT_TRUE(sttFiles().empty());
}

TEST(TranscriptionOnDevice, ASourceWithoutSoundFailsAndLeavesNoFile) {
  testing::TempDir dir;
  const std::string mp4 = dir.file("noaudio.mp4");
  ASSERT_TRUE(testing::sh("ffmpeg -nostdin -y -f lavfi -i color=c=blue:s=64x64:d=1 -c:v libx264 '" + mp4 + "'"));
  for (bool video : {true, false}) {
    auto result = finished(video ? Transcription::transcribeVideoAudio(mp4, false, std::nullopt, std::nullopt)
                                 : Transcription::transcribe(mp4, false, std::string("en-US"), SecondsRange{0, 1}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), "Audio extraction failed: No audio track in noaudio.mp4");
  }
  EXPECT_TRUE(sttFiles().empty());
}

// Five minutes of continuous speech take PocketSphinx far longer than the
// few seconds allowed here; stopped after 0.3 s, the work ends at the next
// block, in the extraction or the recognition, and leaves no file.
TEST(TranscriptionOnDevice, ACancelledTranscriptionStopsAndLeavesNoFile) {
  testing::TempDir dir;
  const std::string voice = dir.file("voice.wav");
  const std::string talk = dir.file("talk.wav");
  ASSERT_TRUE(testing::sh("espeak-ng -w '" + voice + "' 'The quick brown fox jumps over the lazy dog again and again'"));
  ASSERT_TRUE(testing::sh("ffmpeg -nostdin -v error -y -stream_loop -1 -i '" + voice + "' -t 300 -ac 1 -ar 16000 '" +
                          talk + "'"));
  for (const std::optional<SecondsRange> range : {std::optional<SecondsRange>(), std::optional(SecondsRange{0, 300})}) {
    SCOPED_TRACE(range ? "extracted first" : "read directly");
    CancellationSource stop;
    QTimer::singleShot(300, [&stop] { stop.cancel(); });
    const auto started = std::chrono::steady_clock::now();
    auto result = finished(Transcription::transcribe(talk, false, std::string("en-US"), range, stop.token()), 120000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled) << result.error().description();
    EXPECT_EQ(result.error().description(), "Cancelled");
    EXPECT_LT(seconds, 5.0);
  }
  EXPECT_TRUE(sttFiles().empty());
}

TEST(TranscriptionExtraction, ThirdExtractionWaitsForAPermit) {
  testing::TempDir dir;
  const std::string wav = dir.file("tone.wav");
  ASSERT_TRUE(testing::sh("sox -n -r 44100 -c 2 '" + wav + "' synth 2 sine 440"));
  AsyncSemaphore& gate = Transcription::audioExtractionGate();
  // Two extractions hold the permits.
  ASSERT_TRUE(finished([](AsyncSemaphore& g) -> QCoro::Task<bool> { co_return bool(co_await g.wait()); }(gate)));
  ASSERT_TRUE(finished([](AsyncSemaphore& g) -> QCoro::Task<bool> { co_return bool(co_await g.wait()); }(gate)));
  std::optional<Expected<std::string, TranscriptionFailure>> third;
  auto task = Transcription::extractAudioTrack(wav, SecondsRange{0.5, 1.5}, "wav").then(
      [&](Expected<std::string, TranscriptionFailure> r) { third.emplace(std::move(r)); });
  QTest::qWait(300);
  EXPECT_FALSE(third.has_value());
  EXPECT_EQ(gate.waiterCount(), 1u);
  gate.signal();
  ASSERT_TRUE(QTest::qWaitFor([&] { return third.has_value(); }, 20000));
  gate.signal();
  ASSERT_TRUE(*third) << third->error().description();
  // One second of 16 kHz mono 16-bit audio, in a file only we may read.
  EXPECT_EQ(fs::file_size(**third), 44u + 32000u);
  EXPECT_EQ(fs::status(**third).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(**third);
  QTest::qWait(50);
  EXPECT_EQ(gate.permits(), 2);
}

}  // namespace
}  // namespace tremvalo
