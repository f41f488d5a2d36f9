// The tools that reach cloud transcription, run against the backend
// stand-in with real media: a batch job paused by the quota, a library
// file's transcript uploaded once and then read from the cache, and the
// publishing metadata from transcript to document and covers.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "BatchLibrary.h"
#include "services/agent/tools/BatchTools.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/batch/BatchJobController.h"
#include "session/editor/SessionFixture.h"
#include "support/CloudServices.h"
#include "support/ShellFixtures.h"

namespace tremvalo::testing {
namespace {

namespace cloud = testsupport::cloud;
constexpr const char* kTranscribe = "/api/desktop/transcribe";

// Sign-in goes through the shared AccountService, which outlives a single test, so the fixture
// signs in before each test body and out after it.
class CloudTranscriptToolsTest : public BatchSessionTest {
 protected:
  void SetUp() override {
    BatchSessionTest::SetUp();
    cloud::signIn(stub);
    // A fatal failure in SetUp skips the test body, so a broken sign-in shows up here and not as a
    // puzzling refusal from a tool.
    ASSERT_TRUE(AccountService::shared().isSignedIn());
  }
  void TearDown() override { cloud::signOut(); }

  // The size check runs before the import, so a short list of generated files never reaches the
  // library.
  void videos(int count) {
    const auto made = makeBatchVideos(temp.path.string(), count);
    ASSERT_EQ(made.size(), size_t(count));
    addBatchVideos(*vm, made);
  }
  // Keeps the order of arrival, which lets a test tell the first cover request from the second by
  // index. Each matching body must be JSON, so this does not suit kTranscribe, whose upload is a
  // multipart form.
  std::vector<Json> bodies(const char* path) const {
    std::vector<Json> out;
    for (const auto& r : stub.requests())
      if (r.path == path) out.push_back(Json::parse(r.body.toStdString()));
    return out;
  }

  testsupport::BackendStub stub;
  TempDir temp;
};

TEST_F(CloudTranscriptToolsTest, QuotaRefusalOfTheTranscriptionPausesTheBatch) {
  videos(3);
  // Replies are handed out one per request: the first video gets its transcript, the second meets
  // the 402.
  stub.onInTurn("POST", kTranscribe,
                {{200, kBatchTranscript}, {402, R"({"detail": "Недостатньо хвилин транскрипції"})"}});
  const Json args{{"steps", Json::array({Json{{"kind", "transcribe"}}})}, {"confirm", true}};
  ASSERT_FALSE(call("run_batch", args).isError);
  BatchJobController* batch = BatchJobController::of(*vm);
  // qWaitFor keeps processing events while it polls, so the batch can advance on this thread; it
  // gives up after 60 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, 60000));
  using S = BatchItemStatus;
  std::vector<S> statuses;
  for (const BatchItem& i : batch->job()->items) statuses.push_back(i.status);
  // The refused item goes back to queued instead of failed, which is what lets resume() pick it up
  // again. The third was never sent, hence two requests for three videos.
  EXPECT_EQ(statuses, (std::vector<S>{S::done, S::queued, S::queued}));
  EXPECT_EQ(batch->job()->state, BatchJobState::paused);
  EXPECT_EQ(batch->job()->pauseReason, BatchJobController::kQuotaReason);
  EXPECT_EQ(stub.count("POST", kTranscribe), 2u);

  // The quota reply has to be replaced before resuming. The count then runs over the whole test: 2
  // earlier requests + 2 now = 4.
  stub.on("POST", kTranscribe, {200, kBatchTranscript});
  batch->resume();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !batch->isLoopActive(); }, 60000));
  EXPECT_EQ(batch->job()->state, BatchJobState::finished);
  EXPECT_EQ(batch->job()->doneCount(), 3);
  EXPECT_EQ(stub.count("POST", kTranscribe), 4u) << "the paused item is sent again, then the third";
}

TEST_F(CloudTranscriptToolsTest, MediaTranscriptUploadsOnceThenReadsTheCache) {
  videos(2);
  // The failure is tried on the second video, so the first one still has no transcript when its
  // own upload is tested.
  stub.on("POST", kTranscribe, {500, R"({"detail": "Сервіс перевантажено"})"});
  const ToolResult refused = call("get_media_transcript", {{"asset", "Урок 2"}});
  EXPECT_TRUE(refused.isError);
  EXPECT_NE(refused.firstText().find("Сервіс перевантажено"), std::string::npos) << refused.firstText();

  // Times are cut down to whole seconds, not rounded: 65.9 becomes 1:05 and 130.2 becomes 2:10.
  // The last word has no speaker, so its line carries no name.
  stub.on("POST", kTranscribe,
          {200, R"({"text": "Привіт всім. Далі", "words": [)"
                R"({"text": "Привіт", "type": "word", "start": 65.9, "end": 66.4, "speaker": "Олена"},)"
                R"({"text": "всім.", "type": "word", "start": 66.5, "end": 130.2, "speaker": "Олена"},)"
                R"({"text": "Далі", "type": "word", "start": 140, "end": 141}]})"});
  const std::string expected = "Транскрипт «Урок 1»:\n[1:05–2:10] Олена: Привіт всім.\n[2:20–2:21] Далі";
  // The name is given in lower case here and still finds «Урок 1»; the later call reaches the same
  // asset by its id, V1.
  EXPECT_EQ(call("get_media_transcript", {{"asset", "урок 1"}}).firstText(), expected);
  // Taken as a baseline because the total already includes the refused attempt for the other
  // video.
  const size_t uploads = stub.count("POST", kTranscribe);
  const testsupport::StubRequest& upload = stub.requests().back();
  EXPECT_EQ(upload.headers.value("authorization"), "Bearer SECRET-TOKEN");
  EXPECT_EQ(upload.body.indexOf("name=\"language\""), -1) << "the service detects the language";
  // The blank line ends the part's headers, so RIFF must be the very first bytes of the file, as
  // in a WAV.
  EXPECT_NE(upload.body.indexOf("filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\nRIFF"), -1);
  EXPECT_EQ(call("get_media_transcript", {{"asset", "V1"}}).firstText(), expected);
  EXPECT_EQ(stub.count("POST", kTranscribe), uploads) << "the second call is answered from the cache";
}

TEST_F(CloudTranscriptToolsTest, MetadataFromTheTimelinesSpeechToDocumentAndCovers) {
  videos(1);
  vm->mutateActiveTimeline([](Timeline& t) { t.tracks = {track(ClipType::video, {clip("C1", 0, 30, "V1")})}; });
  endTurn();
  stub.on("POST", kTranscribe, {200, kBatchTranscript});
  // The spaces and newline around the image prompt are deliberate: the cover prompts checked below
  // must start with the trimmed text.
  stub.on("POST", cloud::kMetadata,
          {200, R"({"recommended_title": "Урок про звук", "chapters": [{"time": 0, "title": "Вступ"}],)"
                R"( "thumbnail_image_prompt": "  звукова хвиля \n"})"});
  const QByteArray png = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
  // One reply serves both cover requests.
  stub.on("POST", cloud::kGenerate, {200, cloud::base64Reply(png)});

  const ToolResult made = call("generate_youtube_metadata", {{"prompt", "для новачків"}});
  ASSERT_FALSE(made.isError) << made.firstText();
  const std::string markdown =
      "# YouTube — метадані\n\n## Рекомендований заголовок\nУрок про звук\n\n## Розділи (для опису)\n0:00 Вступ\n";
  // The summary after the rule belongs to the tool's answer only; the stored document holds just
  // the markdown.
  EXPECT_EQ(made.firstText(), markdown +
                                  "\n\n---\n✅ Метадані збережено як документ «YouTube метадані» в бібліотеці (плитка "
                                  "— відкрий, щоб скопіювати).\n✅ Згенеровано обкладинок: 2 (концептуальна без "
                                  "спікера + з ведучим і назвою) — додано в медіатеку.\n");
  ASSERT_EQ(bodies(cloud::kMetadata).size(), 1u);
  // The cue comes from kBatchTranscript, and the clip of length 30 on the timeline is sent as a
  // duration of 1.0.
  EXPECT_EQ(bodies(cloud::kMetadata)[0],
            (Json{{"cues", Json::array({Json{{"start", 0.1}, {"text", "hello there."}}})},
                  {"duration", 1.0},
                  {"filename", "Урок 1"},
                  {"target", "youtube"},
                  {"prompt", "для новачків"}}));
  ASSERT_EQ(vm->documents().size(), 1u);
  EXPECT_EQ(vm->documents()[0].name, "YouTube метадані — Урок 1");
  EXPECT_EQ(vm->documents()[0].kind, "youtube-metadata");
  EXPECT_EQ(vm->documents()[0].content, markdown);

  const std::vector<Json> covers = bodies(cloud::kGenerate);
  ASSERT_EQ(covers.size(), 2u);
  EXPECT_EQ(covers[0]["model"], "gpt-image-2");
  // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
  // rest of the prompt free to change.
  EXPECT_EQ(covers[0]["prompt"].get<std::string>().rfind("звукова хвиля\n\nNO people, NO faces", 0), 0u);
  EXPECT_FALSE(covers[0].contains("image_b64")) << "the concept cover has no frame";
  EXPECT_EQ(covers[1]["prompt"].get<std::string>().rfind("звукова хвиля\n\nKeep the presenter", 0), 0u);
  // A missing image_b64 falls back to empty text, so the check below fails cleanly instead of
  // throwing.
  const QByteArray frame = QByteArray::fromBase64(QByteArray::fromStdString(covers[1].value("image_b64", "")));
  EXPECT_TRUE(frame.startsWith("\xff\xd8")) << "the presenter cover carries the middle frame as JPEG";
  size_t images = 0;
  // Each comparison adds 0 or 1, so the source video is left out of the total.
  for (const MediaAssetRef& a : vm->mediaAssets()) images += a->type() == ClipType::image;
  EXPECT_EQ(images, 2u);
}

}  // namespace
}  // namespace tremvalo::testing
