// Cloud transcription against the backend stub: the request as recorded,
// block widening and caching, refusals, and the segment builder.
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures.h"
#include "engine/account/AccountFixture.h"
#include "engine/transcription/CloudTranscription.h"
#include "support/TestFiles.h"

namespace tremvalo {
namespace {
using testing::finished;
using testing::noTemporaryAudio;
using TranscriptionBackend::CloudWord;

std::string probe(const std::string& path, const std::string& entries) {
  return testing::output("ffprobe -v error -show_entries stream=" + entries + " -of default=nw=1 '" + path + "'");
}

const char* kResponse = R"({"text": " hello there friend", "language": "en",
  "words": [{"text": "hello", "type": "word", "start": 1.0, "end": 1.4, "speaker": "A"},
            {"text": " ", "type": "spacing", "start": 1.4, "end": 1.5},
            {"text": "there", "type": "word", "start": 1.5, "end": 1.9, "speaker": "A"},
            {"text": "friend", "type": "word", "start": 3.0, "end": 3.5, "speaker": null}]})";

struct CloudFixture : testing::AccountFixture, testing::CloudMedia {
  CloudFixture() { stub.on("GET", "/api/auth/me", {200, QByteArray::fromStdString(testing::meBody())}); }
  void signIn() {
    account.adopt("tok-1");
    settle();
  }
  std::vector<testsupport::StubRequest> uploads() const { return testing::posts(stub, "/api/desktop/transcribe"); }
  Expected<TranscriptionResult, TranscriptionFailure> run(SecondsRange range, std::optional<std::string> locale = {}) {
    return finished(CloudTranscription::transcribe(media, range, locale, std::string("P1"), &cache, &account), 60000);
  }
};

TEST(CloudTranscriptionTest, UploadsTheWidenedBlocksAndServesLaterRangesFromTheCache) {
  CloudFixture f;
  f.signIn();
  f.stub.on("POST", "/api/desktop/transcribe", {200, kResponse});
  auto first = f.run({130, 170});
  ASSERT_TRUE(first) << first.error().description();
  ASSERT_EQ(f.uploads().size(), 1u);
  const auto& upload = f.uploads().front();
  EXPECT_EQ(upload.headers.value("authorization"), "Bearer tok-1");
  const QByteArray type = upload.headers.value("content-type");
  ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=trv-")) << type.toStdString();
  const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
  EXPECT_EQ(boundary.size(), 4 + 36);
  EXPECT_EQ(boundary, boundary.toUpper().replace("TRV-", "trv-"));
  const QByteArray head = "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"audio.wav\"\r\n"
                          "Content-Type: audio/wav\r\n\r\n";
  ASSERT_TRUE(upload.body.startsWith(head));  // no language part
  const QByteArray tail = "\r\n--" + boundary + "--\r\n";
  ASSERT_TRUE(upload.body.endsWith(tail));
  const QByteArray wav = upload.body.mid(head.size(), upload.body.size() - head.size() - tail.size());
  const std::string sent = f.dir.file("sent.wav");
  testsupport::writeFile(sent, wav.toStdString());
  EXPECT_EQ(probe(sent, "codec_name,sample_rate,channels"), "codec_name=pcm_s16le\nsample_rate=16000\nchannels=1\n");
  EXPECT_EQ(wav.size() - 44, 3840000);  // 120 s of 16 kHz 16-bit mono
  // Times are on the file's time line, inside the blocks.
  EXPECT_EQ(first->text, " hello there friend");
  EXPECT_EQ(first->language, "en");
  ASSERT_EQ(first->words.size(), 3u);
  EXPECT_EQ(first->words[0].start, 121.0);
  EXPECT_EQ(first->words[2].end, 123.5);
  ASSERT_EQ(first->segments.size(), 2u);
  EXPECT_EQ(first->segments[0].text, "hello there");
  EXPECT_EQ(first->segments[0].speaker, "A");
  EXPECT_EQ(first->segments[1].start, 123.0);

  auto second = f.run({150, 200});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(f.uploads().size(), 1u);
  EXPECT_TRUE(noTemporaryAudio());
}

TEST(CloudTranscriptionTest, RefusalsKeepTheStatusBesideTheMessage) {
  CloudFixture f;
  f.signIn();
  struct Row {
    testsupport::StubReply reply;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{401, R"({"detail": "Сесія завершилася"})"}, "Сесія завершилася"},
      {{502, "<html>Bad gateway</html>", 0, false, false, {}, "text/html"}, "Хмарна транскрипція не вдалася (HTTP 502)."},
      {{500, R"({"detail": 5})"}, "Хмарна транскрипція не вдалася (HTTP 500)."},
  };
  for (const Row& r : rows) {
    f.stub.on("POST", "/api/desktop/transcribe", r.reply);
    auto result = f.run({0, 10});
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().refusal);
    EXPECT_EQ(result.error().description(), r.message);
    EXPECT_EQ(result.error().httpStatus, r.reply.status);
  }
  EXPECT_TRUE(noTemporaryAudio());
  EXPECT_FALSE(finished(f.cache.hasCachedCloudTranscript(f.media, SecondsRange{0, 120}, std::nullopt)));
}

TEST(CloudTranscriptionTest, SignedOutOrABadLanguageSendsNothing) {
  CloudFixture f;
  auto signedOut = f.run({0, 10});
  ASSERT_FALSE(signedOut);
  EXPECT_EQ(signedOut.error().description(), TranscriptionBackend::kSignInMessage);
  f.signIn();
  auto bad = f.run({0, 10}, std::string("x\r\nContent-Disposition: form-data; name=\"audio\""));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().refusal);
  EXPECT_TRUE(f.uploads().empty());
  EXPECT_TRUE(noTemporaryAudio());
}

TEST(CloudTranscriptionTest, LanguageAndBlocks) {
  using CloudTranscription::languageIdentifier;
  EXPECT_EQ(languageIdentifier(std::nullopt), std::nullopt);
  EXPECT_EQ(languageIdentifier(std::string("uk-UA")), "uk");
  EXPECT_EQ(languageIdentifier(std::string("en")), "en");
  struct Row {
    double lower, upper, wantLower, wantUpper;
  };
  for (const Row& r : std::vector<Row>{{30, 45, 0, 120}, {100, 250, 0, 360}, {240, 240, 240, 360}, {-5, 10, 0, 120}}) {
    const SecondsRange w = CloudTranscription::widened({r.lower, r.upper});
    EXPECT_EQ(w.lower, r.wantLower) << r.lower;
    EXPECT_EQ(w.upper, r.wantUpper) << r.lower;
  }
  for (const char* good : {"uk", "en-US", "zh-Hans-CN", "sr-Latn", "es-419"})
    EXPECT_TRUE(TranscriptionBackend::isLanguageTag(good)) << good;
  for (const char* bad : {"", "en US", "en\r\n", "e-US", "-en", "en--US", "abcd", "1en", "toolongsubtag"})
    EXPECT_FALSE(TranscriptionBackend::isLanguageTag(bad)) << bad;
  const QByteArray body = TranscriptionBackend::multipartBody("trv-B", std::string("uk"), "AUD");
  EXPECT_EQ(body.toStdString(),
            "--trv-B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nuk\r\n"
            "--trv-B\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nAUD\r\n--trv-B--\r\n");
  EXPECT_FALSE(TranscriptionBackend::multipartBody("trv-B", std::string(""), "").contains("language"));
}

TEST(CloudTranscriptionTest, SegmentsSplitAtPausesSpeakersAndFortyWords) {
  const auto words = [](int n, double gap, std::optional<std::string> speaker = std::string("A")) {
    std::vector<CloudWord> out;
    double t = 0;
    for (int i = 0; i < n; ++i) {
      out.push_back({"w", "word", t, t + 0.2, speaker});
      t += 0.2 + gap;
    }
    return out;
  };
  const auto sizes = [](const std::vector<CloudWord>& entries) {
    std::vector<size_t> out;
    for (const auto& s : TranscriptionBackend::buildSegments(entries)) {
      size_t n = 1;
      for (char c : s.text) n += c == ' ';
      out.push_back(n);
    }
    return out;
  };
  EXPECT_EQ(sizes(words(95, 0)), (std::vector<size_t>{40, 40, 15}));
  std::vector<CloudWord> change = words(5, 0);
  for (size_t i = 3; i < 5; ++i) change[i].speaker = "B";
  const auto split = TranscriptionBackend::buildSegments(change);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[1].speaker, "B");
  EXPECT_EQ(sizes({{"a", "word", 0.5, 1.0, {}}, {"b", "word", 1.8, 2.0, {}}}), std::vector<size_t>{2});
  EXPECT_EQ(sizes({{"a", "word", 0.5, 1.0, {}}, {"b", "word", 1.81, 2.0, {}}}), (std::vector<size_t>{1, 1}));
  // Other entries neither count nor break; the gap is between kept words.
  EXPECT_EQ(sizes({{"a", "word", 0, 1.0, {}}, {"…", "audio_event", 1.0, 5.0, {}}, {"b", "word", 1.5, 2.0, {}}}),
            std::vector<size_t>{2});
  EXPECT_EQ(sizes({{"a", "word", 0, 1.0, std::string("A")}, {"b", "word", 1.1, 1.2, std::nullopt}}),
            (std::vector<size_t>{1, 1}));
  EXPECT_FALSE(TranscriptionBackend::decodeResponse(R"({"text": "x", "words": [{"text": "a", "type": "word", "start": 1}]})"));
  EXPECT_FALSE(TranscriptionBackend::decodeResponse(R"({"text": "x", "language": 3, "words": []})"));
  EXPECT_TRUE(TranscriptionBackend::decodeResponse(R"({"text": "x", "language": null, "words": [], "extra": 1})"));
}

}  // namespace
}  // namespace tremvalo
