/*
 * Covers how reel ideas are read from JSON and how the planning request is sent and answered. The
 * decoder tests feed it short JSON texts and check which flaws are repaired, which drop one item
 * and which reject the idea. The service tests go through planAgainst, which waits for the
 * asynchronous plan against a local stub server, and then look at the result and the recorded
 * request. A stub needs its route registered before the plan is started.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "core/platform/json/JsonReader.h"
#include "services/reels/ReelsPlanService.h"
#include "support/BackendStub.h"

namespace tremvalo {
namespace {

std::optional<ReelIdea> decodeText(const std::string& text) { return ReelIdea::decode(Json::parse(text)); }

TEST(ReelIdeaDecode, ScoresTitlesSegmentsAndKeywords) {
  struct Row {
    const char* score;
    int64_t want;
  } scores[] = {{"250", 100}, {"-3", 0}, {"87.9", 87}, {"\"87\"", 0}, {"1e300", 100}, {"-1e300", 0}};
  // A score is limited to 0 to 100 and loses its fraction, so 87.9 gives 87. A number written as a
  // string counts as 0. For 1e300 the limit has to come before the conversion, because no int64_t
  // can hold that value.
  for (const Row& r : scores) {
    auto idea = decodeText(std::string(R"({"segments":[{"start":1,"end":2}],"score":)") + r.score + "}");
    ASSERT_TRUE(idea) << r.score;
    EXPECT_EQ(idea->score, r.want) << r.score;
  }
  // One bad part does not spoil the rest: the segment with a text start and the empty keyword are
  // dropped, the hook is trimmed, and the missing title gets a default.
  auto idea = decodeText(R"({"segments":[{"start":"1","end":4},{"start":5,"end":9}],
      "hook":"  Гачок \n","focus_keywords":["", "ціна"]})");
  ASSERT_TRUE(idea);
  EXPECT_EQ(idea->title, "Рілс");
  EXPECT_EQ(idea->hook, "Гачок");
  EXPECT_EQ(idea->segments, (std::vector<ReelSourceRange>{{5, 9}}));
  EXPECT_EQ(idea->focusKeywords, std::vector<std::string>{"ціна"});
  // A title that is present but blank is trimmed to nothing and does not get the default.
  EXPECT_EQ(decodeText(R"({"title":"   ","segments":[{"start":0,"end":1}]})")->title, "");
  // A single entry that is not a string empties the whole keyword list, though the idea itself
  // survives.
  EXPECT_TRUE(decodeText(R"({"segments":[{"start":0,"end":1}],"focus_keywords":["a",1]})")->focusKeywords.empty());
  // Segments of no length or with reversed ends are dropped. None is left here, and an idea
  // without segments is rejected.
  EXPECT_FALSE(decodeText(R"({"segments":[{"start":3,"end":3},{"start":4,"end":1}]})"));
  // An entry that is not even an object rejects the idea, although the other segment is good.
  EXPECT_FALSE(decodeText(R"({"segments":[{"start":0,"end":1},"x"]})"));
  EXPECT_FALSE(decodeText(R"({"title":"no segments"})"));
}

TEST(ReelRecords, EnumerationsAndDefaults) {
  // The names are matched with case, so "Auto" and "Fill" are unknown.
  EXPECT_EQ(reelDurationPresetFromString("s30to60"), ReelDurationPreset::s30to60);
  EXPECT_FALSE(reelDurationPresetFromString("Auto"));
  EXPECT_EQ(label(ReelDurationPreset::s15to30), "15\u201330 с");
  EXPECT_EQ(reelFrameTemplateFromString("fill"), ReelFrameTemplate::fill);
  EXPECT_FALSE(reelFrameTemplateFromString("Fill"));
  EXPECT_EQ(ReelsRequest::defaultCaptionTemplate().id, "brevank");
}

// Segments start 2.5 s apart and last 2 s. The speakers cover three cases: a name for the first,
// an empty label for the second and no label from the third on.
TranscriptionResult transcriptOf(int segments) {
  TranscriptionResult t;
  for (int i = 0; i < segments; ++i)
    t.segments.push_back({"частина " + std::to_string(i), i * 2.5, i * 2.5 + 2, i == 0 ? std::optional<std::string>("A")
                                                                              : i == 1 ? std::optional<std::string>("")
                                                                                       : std::nullopt});
  return t;
}

Expected<std::vector<ReelIdea>, ReelsPlanService::PlanError> planAgainst(testsupport::BackendStub& stub, int segments,
                                                                          ReelsRequest request = {}) {
  std::optional<Expected<std::vector<ReelIdea>, ReelsPlanService::PlanError>> out;
  auto task = ReelsPlanService::plan(transcriptOf(segments), 600.5, request, "T0K", QUrl(stub.baseURL()));
  // Waiting runs the event loop until the plan is done. The coroutine uses its lambda's
  // references, which stay valid because the temporary lambda lives to the end of this statement.
  // The task is moved because it can be awaited by one owner.
  QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); }());
  return std::move(*out);
}

testsupport::StubReply json(int status, std::string body, QByteArray type = "application/json") {
  testsupport::StubReply r;
  r.status = status;
  r.body = QByteArray::fromStdString(body);
  r.contentType = type;
  return r;
}

const std::string kGood = R"({"title":"T","segments":[{"start":1,"end":5}]})";

// Two segments are refused before any request goes out; the tests below use three, which are
// accepted.
TEST(ReelsPlanService, TooLittleSpeechSendsNothing) {
  testsupport::BackendStub stub;
  auto result = planAgainst(stub, 2);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, ReelsPlanService::kTooLittleSpeech);
  EXPECT_TRUE(stub.requests().empty());
}

TEST(ReelsPlanService, SendsTheTranscriptAndReturnsEveryIdea) {
  testsupport::BackendStub stub;
  stub.on("POST", "/api/desktop/reels/plan",
          json(200, R"({"reels":[)" + kGood + "," + kGood + "," + kGood + "," + kGood + "," + kGood + "]}"));
  auto result = planAgainst(stub, 3);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->size(), 5u);  // not cut to the three asked for
  ASSERT_EQ(stub.requests().size(), 1u);
  const auto& sent = stub.requests().front();
  EXPECT_EQ(sent.headers.value("authorization"), "Bearer T0K");
  EXPECT_EQ(sent.headers.value("content-type"), "application/json");
  const Json body = Json::parse(sent.body.toStdString());
  // The limits, the count and the empty focus come from a default request, so these values change
  // with its defaults. The fractional duration is sent unrounded.
  EXPECT_EQ(body["min_seconds"], 20);
  EXPECT_EQ(body["max_seconds"], 60);
  EXPECT_EQ(body["count"], 3);
  EXPECT_EQ(body["focus"], "");
  EXPECT_EQ(body["duration"], 600.5);
  ASSERT_EQ(body["segments"].size(), 3u);
  EXPECT_EQ(body["segments"][0]["speaker"], "A");
  EXPECT_FALSE(body["segments"][1].contains("speaker"));  // empty label
  EXPECT_FALSE(body["segments"][2].contains("speaker"));
  // The third segment starts at 2 × 2.5 = 5.0 s.
  EXPECT_EQ(body["segments"][2]["start"], 5.0);
}

TEST(ReelsPlanService, Refusals) {
  // A detail text from the server is shown as it is, and a body without one leads to a general
  // message with the status. With status 200, a reply that yields no valid idea and one that is
  // not JSON end in the same message.
  struct Row {
    testsupport::StubReply reply;
    std::string message;
  } rows[] = {
      {json(402, R"({"detail":"Недостатньо хвилин"})"), "Недостатньо хвилин"},
      {json(500, "<html>oops</html>", "text/html"), "Не вдалося спланувати рілси (HTTP 500)."},
      {json(200, R"({"reels":[{"segments":[{"start":3,"end":1}]}]})"), ReelsPlanService::kEmptyPlan},
      {json(200, "not json"), ReelsPlanService::kEmptyPlan},
  };
  for (const Row& r : rows) {
    // A new stub for each row keeps the replies apart.
    testsupport::BackendStub stub;
    stub.on("POST", "/api/desktop/reels/plan", r.reply);
    auto result = planAgainst(stub, 3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, r.message);
  }
  testsupport::BackendStub stub;
  stub.on("POST", "/api/desktop/reels/plan",
          json(200, R"({"reels":[{"segments":[{"start":3,"end":1}]},)" + kGood + "]}"));
  // The idea with reversed ends is dropped and the good one kept, so a plan fails only when no
  // idea is left.
  auto mixed = planAgainst(stub, 3);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->size(), 1u);
}

}  // namespace
}  // namespace tremvalo
