// One media file's transcript as inspect_media shows it, the choice of
// transcription road and the on-device language argument.
#include <gtest/gtest.h>

#include "engine/transcription/CloudTranscription.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {
namespace {

TranscriptionSegment segment(std::string text, double start, double end) { return {std::move(text), start, end, {}}; }

Clip clipAt(int64_t start, int64_t duration, int64_t trim, double speed = 1) {
  Clip c;
  c.id = "CLIP";
  c.startFrame = start;
  c.durationFrames = duration;
  c.trimStartFrame = trim;
  c.speed = speed;
  return c;
}

TEST(TranscriptionMeta, SourceSecondsAreThreeDecimalsAndUntimedWordsNull) {
  TranscriptionResult t;
  EXPECT_EQ(ToolExecutor::transcriptionMeta(t, std::nullopt, false),
            (Json{{"timing", "sourceSeconds"}, {"segments", Json::array()}}));

  t.language = "en-US";
  t.segments = {segment("Hello there", 1.25, 2.0), segment("x", 0.1 + 0.2, 1.0 / 3.0)};
  t.words = {{"Hello", 1.25, 1.5, {}}, {"there", std::nullopt, std::nullopt, {}}};
  const Json meta = ToolExecutor::transcriptionMeta(t, std::nullopt, true);
  EXPECT_EQ(meta["language"], "en-US");
  EXPECT_EQ(meta["segments"].dump(), R"([["Hello there",1.25,2.0],["x",0.3,0.333]])");
  EXPECT_EQ(meta["words"], Json::parse(R"([["Hello",1.25,1.5],["there",null,null]])"));
  EXPECT_FALSE(meta.contains("totalWords"));
}

TEST(TranscriptionMeta, MappedThroughAClipKeepsOnlyItsWindow) {
  // Speed 1, trim 30, 60 frames at frame 300, 30 fps: the source window is
  // frames 30 to 90 (1 s to 3 s).
  const Clip clip = clipAt(300, 60, 30);
  TranscriptionResult t;
  t.segments = {segment("clipped", 0.5, 1.5), segment("before", 0.0, 1.0), segment("inside", 2.0, 2.5),
                segment("past the end", 2.9, 4.0)};
  t.words = {{"a", 0.5, 1.5, {}}, {"b", 0.0, 1.0, {}}, {"c", std::nullopt, 2.0, {}}, {"d", 2.0, 2.01, {}}};
  const Json meta = ToolExecutor::transcriptionMeta(t, std::pair{clip, int64_t{30}}, true);
  EXPECT_EQ(meta["timing"], "projectFrames");
  EXPECT_EQ(meta["segments"], Json::parse(R"([["clipped",300,315],["inside",330,345],["past the end",357,360]])"));
  // A word shorter than a frame ends where it starts.
  EXPECT_EQ(meta["words"], Json::parse(R"([["a",300,315],["d",330,330]])"));

  EXPECT_EQ(ToolExecutor::timelineMappingMeta(clipAt(120, 90, 0), 30),
            (Json{{"clipId", "CLIP"},
                  {"clipStartFrame", 120},
                  {"clipEndFrame", 210},
                  {"fps", 30},
                  {"note", "transcription segments/words are project frames for this clip; out-of-range entries are "
                           "dropped."}}));
}

TEST(TranscriptionMeta, LongTranscriptsArePaged) {
  TranscriptionResult t;
  for (int i = 0; i < 401; ++i) t.segments.push_back(segment("s", i, i + 0.5));
  for (int i = 0; i < 12000; ++i) t.words.push_back({"w", i * 0.1, i * 0.1 + 0.05, {}});
  const Json meta = ToolExecutor::transcriptionMeta(t, std::nullopt, true);
  EXPECT_EQ(meta["segments"].size(), 400u);
  EXPECT_EQ(meta["totalSegments"], 401);
  EXPECT_EQ(meta["nextStartSeconds"], 399.5);
  EXPECT_EQ(meta["segmentsNote"], "First 400 of 401 segments. Continue with startSeconds = nextStartSeconds.");
  EXPECT_EQ(meta["words"].size(), 10000u);
  EXPECT_EQ(meta["totalWords"], 12000);
  EXPECT_EQ(meta["wordsNote"], "First 10000 of 12000 words. Narrow with startSeconds/endSeconds.");

  // Mapped, the continuation is still in source seconds.
  const Json mapped = ToolExecutor::transcriptionMeta(t, std::pair{clipAt(0, 100000, 0), int64_t{30}}, false);
  EXPECT_EQ(mapped["nextStartSeconds"], 399.5);
  EXPECT_FALSE(mapped.contains("words"));
}

TEST(TranscriptionMeta, FramesThatDoNotFitAreRefused) {
  // Speed raised to 0.0001: one source second is 300,000 frames, past the
  // end of the frame range from a start near its top.
  TranscriptionResult t;
  t.segments = {segment("far", 1, 2)};
  const Clip clip = clipAt(INT64_MAX - 10, 1000000, 0, 1e-9);
  EXPECT_THROW(ToolExecutor::transcriptionMeta(t, std::pair{clip, int64_t{30}}, false), ToolError);
}

TEST(TranscriptionContext, LanguageIsMatchedAgainstTheRecogniser) {
  EXPECT_EQ(ToolExecutor::parseLocale(Json::object(), "get_transcript"), std::nullopt);
  EXPECT_EQ(ToolExecutor::parseLocale(Json{{"language", ""}}, "get_transcript"), std::nullopt);
  // The supported identifier is returned, not the one written.
  EXPECT_EQ(ToolExecutor::parseLocale(Json{{"language", "en"}}, "get_transcript"), "en-US");
  EXPECT_EQ(ToolExecutor::parseLocale(Json{{"language", "en-GB"}}, "x"), "en-US");
  try {
    ToolExecutor::parseLocale(Json{{"language", "uk-UA"}}, "add_captions");
    ADD_FAILURE();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.message, "add_captions: on-device transcription does not support language 'uk-UA' (it has en-US). "
                         "To transcribe it, set an OpenAI-compatible transcription server in Параметри → Агент → "
                         "«Хмарна транскрипція».");
  }

  // Signed out: the device, with the language read; the last context wins
  // only when asked for.
  ToolExecutor executor(static_cast<EditorViewModel*>(nullptr));
  EXPECT_EQ(executor.transcriptionContext(Json{{"language", "en"}}, "remove_words", true),
            (TranscriptionToolContext{TranscriptionProvider::local, "en-US"}));
  executor.setLastTranscriptContext({TranscriptionProvider::cloud, std::nullopt});
  EXPECT_EQ(executor.transcriptionContext(Json{{"language", "xx"}}, "remove_words", true).provider,
            TranscriptionProvider::cloud);
  EXPECT_THROW(executor.transcriptionContext(Json{{"language", "xx"}}, "remove_words", false), ToolError);

  // Signed out with the user's own server chosen: the cloud, the language
  // not read, even for an address that cannot be asked (the tools say why).
  for (const char* base : {"http://127.0.0.1:9", ""}) {
    SCOPED_TRACE(base);
    TranscriptionEndpointSettings{CloudTranscriptionRoad::endpoint, base}.store();
    EXPECT_EQ(executor.transcriptionContext(Json{{"language", "xx"}}, "get_transcript", false),
              (TranscriptionToolContext{TranscriptionProvider::cloud, std::nullopt}));
  }
  TranscriptionEndpointSettings{}.store();
}

}  // namespace
}  // namespace tremvalo
