// The feedback tool against the backend stand-in, which records every
// upload: the report's lines, the argument checks, duplicates and the cap,
// failed uploads, the recent-tool window and paths cut from the last error.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "ExecutorFixture.h"
#include "core/platform/defaults/UserDefaults.h"
#include "engine/account/BackendConfig.h"
#include "support/BackendStub.h"

namespace tremvalo::test {
namespace {

class FeedbackTest : public ExecutorTest {
 protected:
  FeedbackTest() {
    UserDefaults::standard().setString(QString::fromLatin1(BackendConfig::kServerURLKey), stub_.baseURL());
    stub_.on("POST", "/api/feedback", {201, ""});
  }
  ~FeedbackTest() override { UserDefaults::standard().removeObject(QString::fromLatin1(BackendConfig::kServerURLKey)); }

  ToolResult feedback(Json args) {
    ToolResult r;
    testsupport::capturedStderr([&] { r = call("send_feedback", std::move(args)); });
    return r;
  }
  std::string lastMessage() const {
    if (stub_.requests().empty()) return {};
    return Json::parse(stub_.requests().back().body.toStdString())["message"].get<std::string>();
  }
  size_t uploads() const { return stub_.count("POST", "/api/feedback"); }
  void runTool(const std::string& name) {
    testsupport::capturedStderr([&] { call(name, Json::object()); });
  }

  testsupport::BackendStub stub_;
};

const char* kSent = "Flagged this to the Tremvalo team. Thanks — this helps us improve the agent.";

TEST_F(FeedbackTest, TheReportCarriesItsLinesAndDiagnostics) {
  EXPECT_EQ(feedback(Json{{"category", "suggestion"}, {"summary", "First"}}).firstText(), kSent);
  EXPECT_EQ(lastMessage(), "[Agent] First\n\nCategory: suggestion\n\nDiagnostics (auto-collected):\n"
                           "- Recent tools: none\n- Last error: none");
  const Json body = Json::parse(stub_.requests().back().body.toStdString());
  EXPECT_EQ(body["may_contact"], false);
  EXPECT_FALSE(body.contains("email"));
  EXPECT_EQ(body["app_version"], ToolExecutor::appVersion());
  EXPECT_TRUE(QString::fromStdString(ToolExecutor::osVersion()).contains(QRegularExpression("^\\d+\\.\\d+\\.\\d+$")));

  ToolHandlerTable t = table();
  t[static_cast<size_t>(ToolName::getMedia)] = [](ToolCall) -> QCoro::Task<ToolResult> {
    throw ToolError{"Media asset not found in /home/olena/Projects/secret/clip.mp4 (copy of ~/Videos/raw/take 2.mov)"};
    co_return ToolResult{};
  };
  rebuildExecutor(std::move(t));
  runTool("get_timeline");
  runTool("get_media");
  ToolResult r = feedback(Json{{"category", " failure\n"}, {"summary", "  Import fails "}, {"details", " It broke. "},
                               {"severity", "high"}, {"extra", 1}});
  EXPECT_EQ(r.firstText(), kSent);
  EXPECT_EQ(lastMessage(), "[Agent] Import fails\n\nCategory: failure · high\n\nDetails:\nIt broke.\n\n"
                           "Diagnostics (auto-collected):\n- Recent tools: get_timeline, get_media\n"
                           "- Last error: Media asset not found in …/clip.mp4 (copy of …/take 2.mov)");
  EXPECT_EQ(executor().feedbackState().recentTools, (std::vector<std::string>{"get_timeline", "get_media"}))
      << "send_feedback never lists itself";
}

TEST_F(FeedbackTest, ArgumentsAreChecked) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"category", "Failure"}, {"summary", "s"}},
       "Invalid category 'Failure'. Expected one of: confusing_ux, failure, missing_capability, suggestion, "
       "wrong_result."},
      {Json{{"summary", "s"}}, "Missing required argument: category"},
      {Json{{"category", "failure"}}, "Missing required argument: summary"},
      {Json{{"category", "failure"}, {"summary", "   "}}, "summary must not be empty."},
      {Json{{"category", "failure"}, {"summary", "s"}, {"severity", " "}},
       "Invalid severity ''. Expected low, medium, or high."},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(feedback(args), ToolResult::error(message)) << args.dump();
  EXPECT_EQ(uploads(), 0u);
  EXPECT_EQ(feedback(Json{{"category", "failure"}, {"summary", "s"}, {"severity", ""}}).firstText(), kSent);
  EXPECT_EQ(lastMessage().find("·"), std::string::npos) << "an empty severity is none";
}

TEST_F(FeedbackTest, DuplicatesAndTheCap) {
  EXPECT_EQ(feedback(Json{{"category", "failure"}, {"summary", "same"}}).firstText(), kSent);
  EXPECT_EQ(feedback(Json{{"category", "failure"}, {"summary", "same"}, {"details", "other"}, {"severity", "low"}})
                .firstText(),
            "Already flagged this to the team this session — not sending a duplicate.");
  EXPECT_EQ(uploads(), 1u);
  // A failed upload is reported and not counted.
  stub_.onInTurn("POST", "/api/feedback", {{500, R"({"detail":"down"})"}, {201, ""}});
  ToolResult failed = feedback(Json{{"category", "failure"}, {"summary", "report 1"}});
  EXPECT_TRUE(failed.isError);
  EXPECT_EQ(failed.firstText(), "Couldn't send feedback: down");
  for (int i = 1; i < 8; ++i)
    EXPECT_EQ(feedback(Json{{"category", "failure"}, {"summary", "report " + std::to_string(i)}}).firstText(), kSent);
  EXPECT_EQ(executor().feedbackState().sentKeys.size(), 8u);
  EXPECT_EQ(feedback(Json{{"category", "failure"}, {"summary", "ninth"}}).firstText(),
            "Feedback limit reached for this session. Summarize any remaining issues to the user instead of sending "
            "more.");
  EXPECT_EQ(feedback(Json{{"category", "failure"}, {"summary", "same"}}).firstText(),
            "Already flagged this to the team this session — not sending a duplicate.");
  EXPECT_EQ(uploads(), 9u);
}

TEST_F(FeedbackTest, OnlyTheFifteenLatestToolsAreListed) {
  for (int i = 0; i < 20; ++i) runTool(i < 5 ? "get_media" : "get_timeline");
  feedback(Json{{"category", "failure"}, {"summary", "window"}});
  std::string expected = "- Recent tools: get_timeline";
  for (int i = 1; i < 15; ++i) expected += ", get_timeline";
  EXPECT_NE(lastMessage().find(expected + "\n"), std::string::npos) << lastMessage();
  EXPECT_EQ(lastMessage().find("- Project: "), std::string::npos) << "no project id, no project line";
}

TEST(FeedbackState, OnlyTextErrorsBecomeTheLastError) {
  ToolExecutor::FeedbackState state;
  state.record(ToolResult::error("first"), ToolName::getMedia);
  state.record(ToolResult{{ToolResult::Block::makeImage("x", "image/png")}, true}, ToolName::inspectTimeline);
  state.record(ToolResult::text("fine"), ToolName::getTimeline);
  state.record(ToolResult::error("own"), ToolName::sendFeedback);
  EXPECT_EQ(state.lastError, "first");
  EXPECT_EQ(state.recentTools, (std::vector<std::string>{"get_media", "inspect_timeline", "get_timeline"}));
}

}  // namespace
}  // namespace tremvalo::test
