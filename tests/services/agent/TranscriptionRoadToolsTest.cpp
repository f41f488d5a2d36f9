// Which road the agent's transcribing tools take, signed out, through the
// executor on a real session: an OpenAI-compatible server on 127.0.0.1
// named in the settings takes the audio (the device's recogniser is never
// asked); without one, a language the device lacks is refused naming the
// setting, no recogniser runs on a language it does not have, and speech
// the device's recogniser doubts is in its language is answered with a
// warning naming the setting.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/platform/defaults/UserDefaults.h"
#include "core/platform/speech/SpeechRecognizer.h"
#include "engine/account/AccountService.h"
#include "engine/account/BackendConfig.h"
#include "engine/transcription/CloudTranscription.h"
#include "engine/transcription/TranscriptCache.h"
#include "engine/transcription/Transcription.h"
#include "services/agent/ClipToolsFixture.h"
#include "support/BackendStub.h"
#include "support/FormParts.h"

namespace tremvalo::test {
namespace {

constexpr const char* kTranscriptions = "/v1/audio/transcriptions";

// Times within the uploaded block, which starts at 0 s.
constexpr const char* kServerWords = R"({"text": "Добрий день, друзі", "language": "uk", "words": [
  {"word": " Добрий", "start": 1.0, "end": 1.4}, {"word": "день,", "start": 1.5, "end": 1.9},
  {"word": "друзі", "start": 2.0, "end": 2.5}]})";

int& deviceRuns() {
  static int runs = 0;
  return runs;
}

TranscriptionTask<TranscriptionResult> countedDevice(std::string, bool, CancellationToken) {
  ++deviceRuns();
  co_return unexpected(TranscriptionFailure::otherError("the device's recogniser was asked"));
}

struct Keys : TokenStore {
  std::optional<std::string> stored;
  QCoro::Task<std::optional<std::string>> loadToken() override {
    std::optional<std::string> copy = stored;
    co_return copy;
  }
  QCoro::Task<SaveResult> saveToken(std::string token) override {
    stored = std::move(token);
    co_return SaveResult{true, false, {}};
  }
  QCoro::Task<> clearToken() override {
    stored.reset();
    co_return;
  }
};

// A timeline of one audio clip over the whole of one sound file.
class OneTakeTest : public ClipToolsTest {
 protected:
  void useTake(const QString& file, const std::string& id, double seconds) {
    auto take = std::make_shared<MediaAsset>(id, QUrl::fromLocalFile(file), ClipType::audio, id, seconds);
    vm().setMediaAssets({take});
    MediaManifest manifest;
    manifest.entries.push_back(take->toManifestEntry(std::nullopt));
    vm().setMediaManifest(manifest);
    Clip c = clipOf("s", ClipType::audio, 0, static_cast<int64_t>(seconds * 30));
    c.mediaRef = id;
    setTracks({trackOf("A1", ClipType::audio, {c})});
    endTurn();
  }
};

class TranscriptionRoadTest : public OneTakeTest {
 protected:
  TranscriptionRoadTest() {
    deviceRuns() = 0;
    TranscriptCache::shared().setTranscriber(countedDevice);
    // Ten seconds of tone: what is said is the server's to answer.
    file_ = dir_.filePath("take.wav");
    QProcess sox;
    sox.start("sox", {"-n", "-r", "16000", "-c", "1", file_, "synth", "10", "sine", "300", "vol", "0.1"});
    EXPECT_TRUE(sox.waitForFinished(60000));
    EXPECT_EQ(sox.exitCode(), 0) << sox.readAllStandardError().toStdString();
    useTake(file_, "take", 10.0);
  }
  ~TranscriptionRoadTest() override {
    TranscriptionEndpointSettings{}.store();
    TranscriptionEndpointKey::shared().replaceStore(std::make_shared<Keys>());
    UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey));
    TranscriptCache::shared().clearMemory();
  }
  void useServer(const QString& base) {
    TranscriptionEndpointSettings s;
    s.road = CloudTranscriptionRoad::endpoint;
    s.base = base.toStdString();
    s.store();
    TranscriptionEndpointKey::shared().replaceStore(std::make_shared<Keys>());
  }
  Json ok(const std::string& tool, Json args) {
    const ToolResult r = call(tool, std::move(args));
    EXPECT_FALSE(r.isError) << text(r);
    return Json::parse(text(r), nullptr, false);
  }
  QTemporaryDir dir_;
  QString file_;
};

TEST_F(TranscriptionRoadTest, SignedOutWithAServerSetTranscriptsComeFromIt) {
  ASSERT_FALSE(AccountService::shared().isSignedIn());
  testsupport::BackendStub server;
  server.on("POST", kTranscriptions, {200, kServerWords});
  useServer(server.baseURL());

  // The language argument is the device's; the server's road does not need it.
  const Json transcript = ok("get_transcript", {{"language", "uk"}});
  EXPECT_EQ(transcript["transcriptionSource"], "cloud") << transcript.dump();
  EXPECT_EQ(transcript["clips"][0]["words"], Json::parse(R"([[0, "Добрий", 30], [1, "день,", 45], [2, "друзі", 60]])"));
  ASSERT_EQ(server.count("POST", kTranscriptions), 1u);
  const auto form = testsupport::formParts(server.requests().back());
  EXPECT_EQ(form.value("file").data.size() - 44, 10 * 16000 * 2);  // the first block holds the whole file

  // A window of the file: only its words, from the block already fetched.
  const Json inspected = ok("inspect_media", {{"mediaRef", "take"}, {"startSeconds", 1.45}, {"endSeconds", 3},
                                              {"wordTimestamps", true}});
  EXPECT_EQ(inspected["words"], Json::parse(R"([["день,", 1.5, 1.9], ["друзі", 2.0, 2.5]])")) << inspected.dump();
  EXPECT_EQ(server.count("POST", kTranscriptions), 1u);
  EXPECT_EQ(deviceRuns(), 0);
}

TEST_F(TranscriptionRoadTest, SignedOutWithAServerSetCaptionsAreItsWords) {
  testsupport::BackendStub server;
  server.on("POST", kTranscriptions, {200, kServerWords});
  useServer(server.baseURL());
  expectStep("add_captions", {{"language", "uk"}}, "Generate Captions");
  EXPECT_EQ(server.count("POST", kTranscriptions), 1u);
  std::string all;
  for (const Clip& c : vm().activeTimeline().tracks.front().clips)
    if (c.mediaType == ClipType::text) all += c.textContent.value_or("") + " ";
  EXPECT_NE(all.find("Добрий"), std::string::npos) << all;
  EXPECT_NE(all.find("друзі"), std::string::npos) << all;
  EXPECT_EQ(deviceRuns(), 0);
}

// Signed out and no server: a language the device has not got is refused
// before anything runs, naming where the road is set; sign-in is offered
// only when there is a backend to sign in to.
TEST_F(TranscriptionRoadTest, WithoutAServerALanguageTheDeviceLacksIsRefusedNamingTheSetting) {
  ASSERT_FALSE(AccountService::shared().isSignedIn());
  ASSERT_EQ(CloudTranscription::chosenProvider(AccountService::shared()), TranscriptionProvider::local);
  std::string has;
  for (const std::string& l : speech::supportedLocales()) has += (has.empty() ? "" : ", ") + l;
  const auto refusal = [&](const std::string& tool, bool signIn) {
    return tool + ": on-device transcription does not support language 'uk' (it has " + has +
           "). To transcribe it, set an OpenAI-compatible transcription server in Параметри → Агент → «Хмарна "
           "транскрипція»" +
           (signIn ? " or sign in to Tremvalo" : "") + ".";
  };
  for (bool backend : {false, true}) {
    SCOPED_TRACE(backend ? "with a backend" : "without a backend");
    if (backend)
      UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey),
                                         QStringLiteral("https://backend.example"));
    expectRefused("get_transcript", {{"language", "uk"}}, refusal("get_transcript", backend));
    expectRefused("add_captions", {{"language", "uk"}}, refusal("add_captions", backend));
    expectRefused("inspect_media", {{"mediaRef", "take"}, {"language", "uk"}}, refusal("inspect_media", backend));
  }
  EXPECT_EQ(deviceRuns(), 0);
}

// The road the captions tab and every other caller of the recogniser take:
// a language asked for and missing on the device fails, where it used to
// run the system language's recogniser over the speech.
TEST_F(TranscriptionRoadTest, NoRecogniserRunsOnALanguageItLacks) {
  EditorViewModel::CaptionRequest request;
  request.provider = TranscriptionProvider::local;
  request.locale = "uk-UA";
  std::optional<Expected<EditorViewModel::CaptionsPlaced, std::string>> placed;
  QCoro::waitFor([&]() -> QCoro::Task<> { placed = co_await vm().generateCaptions(request); }());
  ASSERT_TRUE(placed && !*placed);
  EXPECT_EQ(placed->error(), "Локальне розпізнавання не підтримує мову «uk-UA». Якщо мовлення англійське чи іншою мовою, яку знає пристрій, оберіть її як мову мовлення; для інших мов задайте сервер транскрипції: Параметри → Агент → «Хмарна транскрипція».");
  EXPECT_EQ(vm().activeTimeline().tracks.size(), 1u);
}

// No server and no language given, on a desktop under the C locale: the
// device assumes American English and says so, and the captions it made
// come back with a warning naming the cloud setting, never as a plain
// success (the guess is said for English speech too: the recogniser's
// measure misses much Ukrainian speech); so does reading the file with
// inspect_media.
class OnDeviceLanguageTest : public OneTakeTest {
 protected:
  OnDeviceLanguageTest() {
    TranscriptCache::shared().setTranscriber([](std::string path, bool isVideo, CancellationToken cancel) {
      return isVideo ? Transcription::transcribeVideoAudio(path, false, std::nullopt, std::nullopt, cancel)
                     : Transcription::transcribe(path, false, std::nullopt, std::nullopt, cancel);
    });
    Transcription::setDesktopLocales(Transcription::DesktopLocales{{"en-US"}, "en-US", "C"});
  }
  ~OnDeviceLanguageTest() override {
    Transcription::setDesktopLocales(std::nullopt);
    TranscriptCache::shared().clearMemory();
  }
  // The sentence in that espeak-ng voice, a second into six seconds.
  void speak(const QString& voice, const QString& sentence) {
    const QString said = dir_.filePath(voice + "-said.wav");
    const QString file = dir_.filePath(voice + ".wav");
    QProcess espeak;
    espeak.start("espeak-ng", {"-v", voice, "-w", said, sentence});
    ASSERT_TRUE(espeak.waitForFinished(60000));
    ASSERT_EQ(espeak.exitCode(), 0) << espeak.readAllStandardError().toStdString();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-i",
                            said, "-filter_complex",
                            "[1:a]aresample=16000,adelay=1000:all=1[v];[0:a][v]amix=inputs=2:duration=first:normalize=0",
                            "-t", "6", "-ac", "1", "-ar", "16000", file});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    useTake(file, "voice", 6.0);
  }
  QTemporaryDir dir_;
};

TEST_F(OnDeviceLanguageTest, SpeechInAnotherLanguageIsCaptionedWithAWarningNamingTheSetting) {
  ASSERT_EQ(CloudTranscription::chosenProvider(AccountService::shared()), TranscriptionProvider::local);
  struct Row {
    const char* voice;
    const char* sentence;
    bool warned;
  };
  const Row rows[] = {
      // Measured wordless shares: 0.78 ("eat me off") and 0.29.
      {"uk", "Добрий день, сьогодні ми поговоримо про монтаж відео.", true},
      {"en", "The quick brown fox jumps over the lazy dog.", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.voice);
    speak(row.voice, QString::fromUtf8(row.sentence));
    const Json answer = expectStep("add_captions", Json::object(), "Generate Captions");
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["languageAssumed"],
              Json::array({"assumed en-US: no language given and the desktop's locale is C"}));
    EXPECT_EQ(vm().activeTimeline().tracks.size(), 2u);  // what was recognised is placed either way
    // Reading the file itself says the same.
    const ToolResult inspected = call("inspect_media", {{"mediaRef", "voice"}});
    ASSERT_FALSE(inspected.isError) << text(inspected);
    const Json meta = Json::parse(inspected.content.at(0).text, nullptr, false);
    EXPECT_EQ(meta["languageAssumed"], answer["languageAssumed"][0]) << meta.dump();
    EXPECT_EQ(meta.contains("warnings"), row.warned) << meta.dump();
    if (!row.warned) {
      EXPECT_FALSE(answer.contains("warnings")) << answer.dump();
      continue;
    }
    EXPECT_EQ(meta["warnings"], answer["warnings"]);
    ASSERT_TRUE(answer.contains("warnings")) << answer.dump();
    const std::string warning = answer["warnings"][0].get<std::string>();
    EXPECT_NE(warning.find("«en-US»"), std::string::npos) << warning;
    EXPECT_NE(warning.find("Параметри → Агент → «Хмарна транскрипція»"), std::string::npos) << warning;
    // The transcript of the same speech says it too.
    const ToolResult transcript = call("get_transcript", Json::object());
    EXPECT_NE(text(transcript).find("«Хмарна транскрипція»"), std::string::npos) << text(transcript);
  }
}

}  // namespace
}  // namespace tremvalo::test
