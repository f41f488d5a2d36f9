// The cloud road through an OpenAI-compatible transcription server (a stub
// on 127.0.0.1): the form it receives, words and times on the file's time
// line in the cache, refusals that keep everything, and reading the
// shapes of verbose_json that servers send.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "core/platform/base/OpenBeneath.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/AccountFixture.h"
#include "engine/account/BackendConfig.h"
#include "engine/transcription/CloudTranscription.h"
#include "support/FormParts.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {
using testing::finished;
using testing::noTemporaryAudio;

const char* kVerbose = R"({"task": "transcribe", "language": "ukrainian", "duration": 120.0,
  "text": "Привіт, світе. Як справи?",
  "words": [{"word": " Привіт,", "start": 1.0, "end": 1.4}, {"word": "світе.", "start": 1.5, "end": 1.9},
            {"word": "Як", "start": 4.0, "end": 4.2}, {"word": "справи?", "start": 4.3, "end": 4.8}],
  "segments": [{"id": 0, "start": 1.0, "end": 4.8, "text": "Привіт, світе. Як справи?"}]})";

struct EndpointFixture : testing::CloudMedia {
  testsupport::BackendStub server;
  std::shared_ptr<testing::RecordingStore> keys = std::make_shared<testing::RecordingStore>();
  // Signed out: this road needs no account.
  std::shared_ptr<testing::RecordingStore> tokens = std::make_shared<testing::RecordingStore>();
  AccountService account{tokens};

  explicit EndpointFixture(std::optional<std::string> key = "sk-test-0123456789") {
    keys->stored = key;
    TranscriptionEndpointKey::shared().replaceStore(keys);
    TranscriptionEndpointSettings s;
    s.road = CloudTranscriptionRoad::endpoint;
    s.base = server.baseURL().toStdString() + "/";
    s.model = "whisper-large-v3";
    s.store();
  }
  ~EndpointFixture() {
    TranscriptionEndpointSettings{}.store();
    TranscriptionEndpointKey::shared().replaceStore(std::make_shared<testing::RecordingStore>());
  }
  std::vector<testsupport::StubRequest> uploads() const { return testing::posts(server, "/v1/audio/transcriptions"); }
  Expected<TranscriptionResult, TranscriptionFailure> run(SecondsRange range, std::optional<std::string> locale = {}) {
    return finished(CloudTranscription::transcribe(media, range, locale, std::string("P1"), &cache, &account), 60000);
  }
};

TEST(EndpointTranscriptionTest, UploadsTheBlockAsAnOpenAIFormAndCachesItsWordsOnTheFilesTimeLine) {
  EndpointFixture f;
  ASSERT_FALSE(f.account.isSignedIn());
  f.server.on("POST", "/v1/audio/transcriptions", {200, kVerbose});
  auto first = f.run({130, 170}, std::string("uk-UA"));
  ASSERT_TRUE(first) << first.error().description();
  ASSERT_EQ(f.uploads().size(), 1u);
  const testsupport::StubRequest upload = f.uploads().front();
  EXPECT_EQ(upload.headers.value("authorization"), "Bearer sk-test-0123456789");
  const auto parts = testsupport::formParts(upload);
  EXPECT_EQ(parts.keys(), (QList<QByteArray>{"file", "language", "model", "response_format", "timestamp_granularities[]"}));
  EXPECT_EQ(parts.value("model").data, "whisper-large-v3");
  EXPECT_EQ(parts.value("response_format").data, "verbose_json");
  EXPECT_EQ(parts.value("timestamp_granularities[]").data, "word");
  EXPECT_EQ(parts.value("language").data, "uk");
  EXPECT_EQ(parts.value("file").filename, "audio.wav");
  EXPECT_EQ(parts.value("file").contentType, "audio/wav");
  EXPECT_EQ(parts.value("file").data.size() - 44, 120 * 16000 * 2);  // the block 120–240 s

  // Words trimmed and shifted by the block's start; text and language as sent.
  EXPECT_EQ(first->text, "Привіт, світе. Як справи?");
  EXPECT_EQ(first->language, "ukrainian");
  ASSERT_EQ(first->words.size(), 4u);
  EXPECT_EQ(first->words[0], (TranscriptionWord{"Привіт,", 121.0, 121.4, std::nullopt}));
  EXPECT_EQ(first->words[3].end, 124.8);
  ASSERT_EQ(first->segments.size(), 2u);  // split at the 2.1 s pause
  EXPECT_EQ(first->segments[0].text, "Привіт, світе.");
  EXPECT_EQ(first->segments[1].start, 124.0);
  auto cached = finished(f.cache.cachedCloudTranscript(f.media, SecondsRange{120, 240}, std::string("uk")));
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, *first);
  auto again = f.run({150, 200}, std::string("uk-UA"));
  ASSERT_TRUE(again);
  EXPECT_EQ(f.uploads().size(), 1u);
  EXPECT_TRUE(noTemporaryAudio());
}

TEST(EndpointTranscriptionTest, WithoutAKeyOrALanguageTheFormSaysSo) {
  EndpointFixture f(std::nullopt);
  f.server.on("POST", "/v1/audio/transcriptions", {200, kVerbose});
  ASSERT_TRUE(f.run({0, 10}));
  ASSERT_EQ(f.uploads().size(), 1u);
  EXPECT_FALSE(f.uploads().front().headers.contains("authorization"));
  EXPECT_FALSE(testsupport::formParts(f.uploads().front()).contains("language"));
}

TEST(EndpointTranscriptionTest, RefusalsSayWhatWentWrongAndKeepWhatWasThere) {
  EndpointFixture f;
  f.server.on("POST", "/v1/audio/transcriptions", {200, kVerbose});
  ASSERT_TRUE(f.run({0, 10}));  // the first block stays cached throughout
  struct Row {
    testsupport::StubReply reply;
    std::string message;
    std::optional<int> status;
  };
  const std::vector<Row> rows = {
      {{401, R"({"error": {"message": "Incorrect API key provided: sk-test-0123456789.", "type": "invalid_request_error"}})"},
       "Сервер транскрипції не прийняв ключ (HTTP 401). Перевірте ключ у Параметрах → Агент. Incorrect API key "
       "provided: •••.",
       401},
      {{429, R"({"detail": "Rate limit exceeded"})"},
       "Сервер транскрипції обмежив запити (HTTP 429). Спробуйте пізніше. Rate limit exceeded", 429},
      {{200, "<html>It works!</html>", 0, false, false, {}, "text/html"},
       "Сервер транскрипції повернув відповідь, яку не вдалося прочитати (очікувався verbose_json).", std::nullopt},
      {{200, "", 0, false, true}, "", std::nullopt},
  };
  for (const Row& r : rows) {
    f.server.on("POST", "/v1/audio/transcriptions", r.reply);
    auto result = f.run({130, 140});
    ASSERT_FALSE(result);
    const std::string shown = result.error().description();
    if (r.message.empty())
      EXPECT_TRUE(shown.starts_with("Сервер транскрипції " + TranscriptionEndpointSettings::stored().shownAddress() +
                                    " недоступний: "))
          << shown;
    else
      EXPECT_EQ(shown, r.message);
    EXPECT_EQ(result.error().httpStatus, r.status);
    EXPECT_EQ(shown.find("sk-test"), std::string::npos);
    EXPECT_EQ(f.uploads().back().headers.value("authorization"), "Bearer sk-test-0123456789");
  }
  EXPECT_TRUE(noTemporaryAudio());
  EXPECT_FALSE(finished(f.cache.hasCachedCloudTranscript(f.media, SecondsRange{120, 240}, std::nullopt)));
  EXPECT_TRUE(finished(f.cache.hasCachedCloudTranscript(f.media, SecondsRange{0, 120}, std::nullopt)));
  // No address: refused before any audio is taken or sent.
  TranscriptionEndpointSettings s = TranscriptionEndpointSettings::stored();
  s.base = "";
  s.store();
  const size_t sent = f.uploads().size();
  auto unset = f.run({130, 140});
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().description(), "Вкажіть адресу сервера транскрипції в Параметрах → Агент.");
  EXPECT_EQ(f.uploads().size(), sent);
  EXPECT_TRUE(noTemporaryAudio());
}

// The key goes over plain http to this machine only, and neither it nor
// the audio follows a redirect, to another host or the same one.
TEST(EndpointTranscriptionTest, AKeyNeverCrossesPlainHttpAndNoRedirectIsFollowed) {
  for (const char* base : {"http://203.0.113.5:8080", "http://192.168.1.20/whisper"}) {
    EndpointFixture f;
    TranscriptionEndpointSettings s = TranscriptionEndpointSettings::stored();
    s.base = base;
    s.store();
    auto refused = f.run({0, 10});
    ASSERT_FALSE(refused) << base;
    EXPECT_EQ(refused.error().description(), std::string(BackendConfig::kKeyNeedsHttps) +
                                                 " (Параметри → Агент → «Хмарна транскрипція»).");
    EXPECT_TRUE(noTemporaryAudio());
  }

  testsupport::BackendStub elsewhere;
  elsewhere.on("POST", "/v1/audio/transcriptions", {200, kVerbose});
  const QByteArray away = QString("http://localhost:%1/v1/audio/transcriptions").arg(QUrl(elsewhere.baseURL()).port()).toUtf8();
  struct Row {
    std::optional<std::string> key;
    int status;
    QByteArray location;
  };
  for (const Row& r : std::vector<Row>{{std::nullopt, 307, away}, {"sk-test-0123456789", 308, away},
                                       {std::nullopt, 302, "/v2/audio/transcriptions"}}) {
    SCOPED_TRACE(r.location.toStdString());
    EndpointFixture f(r.key);
    f.server.on("POST", "/v1/audio/transcriptions", {r.status, "", 0, false, false, r.location});
    f.server.on("POST", "/v2/audio/transcriptions", {200, kVerbose});
    auto result = f.run({0, 10});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(),
              "Сервер транскрипції " + TranscriptionEndpointSettings::stored().shownAddress() + " переадресовує запит (HTTP " +
                  std::to_string(r.status) +
                  "), а за переадресацією аудіо не надсилається. Вкажіть кінцеву адресу (Параметри → Агент → «Хмарна "
                  "транскрипція»).");
    EXPECT_EQ(f.uploads().size(), 1u);
    EXPECT_EQ(f.server.count("POST", "/v2/audio/transcriptions"), 0u);
  }
  EXPECT_EQ(elsewhere.requests().size(), 0u);
}

// A server that stalls, trickles or floods its reply is refused by the
// bound its error names (the trickle would run on for 20 s, the silence for
// ever), having had only the bounds' worth of it read.
TEST(EndpointTranscriptionTest, RepliesThatWouldNotEndOrFitAreRefusedInBoundedTimeAndMemory) {
  using testsupport::StubReply;
  EndpointTranscription::ReplyBounds bounds;
  bounds.stream.silence = std::chrono::milliseconds(300);
  bounds.stream.slowWindow = std::chrono::milliseconds(500);
  bounds.stream.maxRefusedBodyBytes = 64 << 10;
  bounds.maxBodyBytes = 1 << 20;

  StubReply silent{200, {}};
  silent.chunks = {{0, R"({"text": "Прив)"}};
  silent.chunkEnd = StubReply::ChunkEnd::hang;
  StubReply trickle{200, {}};
  for (int i = 0; i < 400; ++i) trickle.chunks.emplace_back(50, " ");
  StubReply flood{200, {}};
  flood.floodPiece = R"({"text": ")";
  flood.floodBytes = int64_t(256) << 20;
  StubReply failing = flood;
  failing.status = 500;
  failing.floodPiece = "Internal Server Error ";

  struct Row {
    const char* what;
    StubReply reply;
    std::string tail;  // after "Сервер транскрипції <address>"
    std::optional<int> status;
  };
  const std::vector<Row> rows = {
      {"silence after the head", silent, " перестав надсилати відповідь: нічого не надходило 0.3 с.", std::nullopt},
      {"a trickle", trickle, " надсилає відповідь надто повільно: менше 60 байтів за 0.5 с.", std::nullopt},
      {"a body above the bound", flood, " надіслав завелику відповідь (понад 1 МіБ), її не прочитано.", std::nullopt},
      {"an error with a flood of a body", failing, "", 500},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EndpointFixture f;
    const std::string audio = f.dir.file("block.wav");
    testsupport::writeFile(audio, std::string(44 + 3200, '\0'));
    f.server.on("POST", "/v1/audio/transcriptions", r.reply);
    const TranscriptionEndpointSettings settings = TranscriptionEndpointSettings::stored();
    auto result = finished(EndpointTranscription::transcribe(audio, std::nullopt, settings, nullptr, bounds), 20000);
    ASSERT_FALSE(result);
    const std::string shown = result.error().description();
    if (r.tail.empty())
      EXPECT_EQ(shown, "Сервер транскрипції відповів помилкою (HTTP 500).");
    else
      EXPECT_EQ(shown, "Сервер транскрипції " + settings.shownAddress() + r.tail);
    EXPECT_EQ(result.error().httpStatus, r.status);
    // Loopback socket buffers hold a few MiB beyond what was read.
    EXPECT_LT(f.server.floodedBytes(), int64_t(8) << 20);
  }
}

TEST(EndpointTranscriptionTest, AddressesAndTheShapesServersAnswerIn) {
  struct Address {
    const char* base;
    const char* url;  // empty: refused
  };
  for (const Address& a : std::vector<Address>{{"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/audio/transcriptions"},
                                               {" https://api.example.org/v1/ ", "https://api.example.org/v1/audio/transcriptions"},
                                               {"http://host/whisper", "http://host/whisper/v1/audio/transcriptions"},
                                               {"127.0.0.1:8080", ""},
                                               {"ftp://host", ""},
                                               {"http://host/?a=1", ""},
                                               // As on the other roads, no name or password in the address.
                                               {"https://user:pw@api.example.org", ""},
                                               {"http://user@127.0.0.1:8080", ""},
                                               {"", ""}}) {
    TranscriptionEndpointSettings s;
    s.road = CloudTranscriptionRoad::endpoint;
    s.base = a.base;
    const auto url = s.transcriptionsURL();
    EXPECT_EQ(url ? url->toString().toStdString() : "", a.url) << a.base;
    EXPECT_EQ(CloudTranscription::endpointProblem(s).has_value(), !url) << a.base;
  }
  EXPECT_FALSE(CloudTranscription::endpointProblem(TranscriptionEndpointSettings{}));  // the account road
  {
    // The password is not shown back, and a model id has the bounds of one.
    TranscriptionEndpointSettings s;
    s.road = CloudTranscriptionRoad::endpoint;
    s.base = "https://user:hunter2@api.example.org:8443";
    EXPECT_EQ(CloudTranscription::endpointProblem(s),
              "Адреса сервера транскрипції не може містити ім’я користувача чи пароль — ключ вводиться окремим полем: "
              "api.example.org:8443");
    s.base = "https://api.example.org";
    s.model = std::string(TranscriptionEndpointSettings::kMaxModelBytes, 'm');
    EXPECT_EQ(CloudTranscription::endpointProblem(s), std::nullopt);
    s.model = std::string(3 << 20, 'm');
    EXPECT_EQ(CloudTranscription::endpointProblem(s), "Назва моделі транскрипції задовга: щонайбільше 256 байтів.");
  }

  using EndpointTranscription::decodeVerboseJson;
  // Words inside the segments, as some servers send them.
  auto nested = decodeVerboseJson(R"({"text": "a b", "segments": [
      {"start": 0, "end": 1, "text": "a b", "words": [{"word": " a", "start": 0.1, "end": 0.4},
                                                      {"word": " b", "start": 0.5, "end": 0.9}]}]})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->words.size(), 2u);
  EXPECT_EQ(nested->words[1].text, "b");
  EXPECT_EQ(nested->segments.size(), 1u);
  // No timed words: the server's segments stand.
  auto plain = decodeVerboseJson(R"({"text": "a b", "segments": [{"start": 2, "end": 3.5, "text": " a b "}]})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->words.empty());
  ASSERT_EQ(plain->segments.size(), 1u);
  EXPECT_EQ(plain->segments[0], (TranscriptionSegment{"a b", 2, 3.5, std::nullopt}));
  for (const char* bad : {"", "[]", R"({"words": []})", R"({"text": "x", "words": [{"word": "a", "start": "0"}]})"})
    EXPECT_FALSE(decodeVerboseJson(bad)) << bad;
}

// Sound a package names is uploaded from the file opened beneath the
// package: a link in it to the user's own recording sends nothing, and the
// package's own block is sent as it is.
TEST(EndpointTranscriptionTest, ALinkOutOfThePackageUploadsNothing) {
  EndpointFixture f;
  const std::filesystem::path pkg = f.dir.path / "Shared.tremvalo";
  std::filesystem::create_directories(pkg / "media");
  const std::string memo = f.dir.file("memo.wav"), own = (pkg / "media" / "own.wav").string();
  testsupport::writeFile(memo, "RIFF the user's own voice");
  testsupport::writeFile(own, "RIFF the package's own block");
  std::filesystem::create_symlink(memo, pkg / "media" / "memo.wav");
  files::confineToFolder(pkg.string());
  f.server.on("POST", "/v1/audio/transcriptions", testsupport::StubReply{200, kVerbose});
  const TranscriptionEndpointSettings settings = TranscriptionEndpointSettings::stored();
  EXPECT_FALSE(finished(EndpointTranscription::transcribe((pkg / "media" / "memo.wav").string(), std::nullopt, settings), 20000));
  EXPECT_TRUE(f.uploads().empty()) << "the recording was sent";
  EXPECT_TRUE(finished(EndpointTranscription::transcribe(own, std::nullopt, settings), 20000));
  ASSERT_EQ(f.uploads().size(), 1u);
  EXPECT_TRUE(f.uploads()[0].body.contains("RIFF the package's own block"));
}

}  // namespace
}  // namespace tremvalo
