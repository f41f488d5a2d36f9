// The executor against a real session: name resolution, the project tools'
// silent road, the session check, logging, agent-edit bookkeeping, the
// pending handlers, read_skill and clipSource, and the agent's undo of its
// own edits among the user's.
#include <gtest/gtest.h>

#include <set>

#include "ExecutorFixture.h"
#include "core/platform/async/Async.h"
#include "core/platform/base/Log.h"
#include "services/agent/skills/SkillStore.h"
#include "services/agent/tools/AgentInstructions.h"
#include "services/agent/tools/ToolDefinitions.h"
#include "services/agent/tools/ToolMedia.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo::test {
namespace {

// Drives ToolExecutor::execute against the fixture's session and checks result texts, log lines,
// breadcrumbs, the json() text and the stack of agent edit names. Calls made through call() run to
// completion and then end the main-loop turn, so one call's undo step is closed before the next
// begins. Tests that need another handler copy table(), replace a slot and rebuild the executor.
// User steps made with command() or userFieldEdit() land on the same undo manager as the agent's,
// and the undo tests check how the two are told apart.
const std::string kAsset = "11111111-2222-4333-8444-555555555555";

// Keeps breadcrumbs in arrival order, so tests can address them by index. A breadcrumb without
// data is stored with an empty LogData, and a later at() on it throws instead of reading an empty
// optional.
struct RecordingSink : LogTelemetrySink {
  void addBreadcrumb(TelemetryLevel, const std::string&, const std::string& message,
                     const std::optional<LogData>& data) override {
    crumbs.emplace_back(message, data.value_or(LogData{}));
  }
  // Captured messages are dropped, so they never shift the indexes in crumbs.
  void captureMessage(const std::string&, TelemetryLevel, const std::string&, const std::optional<LogData>&) override {}
  std::vector<std::pair<std::string, LogData>> crumbs;
};

TEST_F(ExecutorTest, NamesAndSessionsAreResolvedBeforeAnythingRuns) {
  // The provider yields no session, so each answer shows whether a tool got past the session
  // check.
  ToolExecutor noSession(ToolExecutor::EditorProvider([]() -> EditorViewModel* { return nullptr; }));
  ToolResult r;
  std::string log = testsupport::capturedStderr([&] {
    auto t = noSession.execute("get_projects", Json::object());
    r = QCoro::waitFor(t);
  });
  // get_projects gets as far as its pending handler without a session; get_timeline below stops at
  // the session check.
  EXPECT_EQ(r, ToolResult::error("Tool not available yet: get_projects"));
  EXPECT_EQ(log, "") << "the project tools log nothing";

  log = testsupport::capturedStderr([&] {
    auto t = noSession.execute("get_timeline", Json::object());
    r = QCoro::waitFor(t);
  });
  EXPECT_EQ(r, ToolResult::error("Editor not available"));
  EXPECT_EQ(log, "");

  // This call goes to the fixture's executor, which has a session, so the refusal can only come
  // from the name: matching is case-sensitive.
  r = callLogged("GET_TIMELINE", Json::object(), log);
  EXPECT_EQ(r, ToolResult::error("Unknown tool: GET_TIMELINE"));
  EXPECT_EQ(log, "");
  // A name that doesn't resolve leaves no trace in the list of recent tools either.
  EXPECT_TRUE(executor().feedbackState().recentTools.empty());
}

TEST_F(ExecutorTest, EveryToolAnswersAndPendingOnesNeverSucceed) {
  for (ToolName name : allToolNames()) {
    const std::string raw(rawValue(name));
    ToolResult r;
    // Empty arguments make tools with required fields fail, which is fine here: the loop asks only
    // for some content. The captured log is thrown away.
    testsupport::capturedStderr([&] { r = call(raw, Json::object()); });
    ASSERT_FALSE(r.content.empty()) << raw;
    if (r.firstText().starts_with("Tool not available yet"))
      EXPECT_EQ(r, ToolResult::error("Tool not available yet: " + raw)) << raw;
  }
  // None of these calls may count as an agent edit, whatever its handler answered.
  EXPECT_TRUE(executor().agentUndoStack().empty());
}

TEST_F(ExecutorTest, LogLinesAndTelemetry) {
  auto sink = std::make_shared<RecordingSink>();
  Log::setTelemetrySink(sink);
  std::string log;
  callLogged("read_skill", Json{{"id", "missing"}}, log);
  EXPECT_NE(log.find("[agent] NOTICE: tool start name=read_skill\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[agent] WARN: tool failed name=read_skill duration="), std::string::npos) << log;

  callLogged("add_clips", addAt(0), log);
  EXPECT_NE(log.find("[agent] NOTICE: tool ok name=add_clips duration="), std::string::npos) << log;
  // The sink is global, so it is removed before the ASSERT below, which returns from the test on
  // failure and would leave it installed.
  Log::setTelemetrySink(nullptr);
  // Two calls give at least two crumbs each: started and failed for read_skill, then started and
  // finished for add_clips. The last one is read with back(), so extra crumbs between them do no
  // harm.
  ASSERT_GE(sink->crumbs.size(), 4u);
  EXPECT_EQ(sink->crumbs[0].first, "Agent tool started");
  EXPECT_EQ(sink->crumbs[0].second.at("projectId"), "unknown");
  EXPECT_EQ(sink->crumbs[1].first, "Agent tool failed");
  EXPECT_EQ(sink->crumbs[1].second.at("timelineChanged"), "false");
  EXPECT_EQ(sink->crumbs.back().first, "Agent tool finished");
  EXPECT_EQ(sink->crumbs.back().second.at("timelineChanged"), "true");
  EXPECT_EQ(sink->crumbs.back().second.at("tool"), "add_clips");
}

TEST_F(ExecutorTest, AnErrorResultAfterAnEditRecordsNoAgentEdit) {
  auto sink = std::make_shared<RecordingSink>();
  ToolHandlerTable t = table();
  t[static_cast<size_t>(ToolName::addClips)] = [](ToolCall c) -> QCoro::Task<ToolResult> {
    // The inner task is awaited before the error is returned, so the clip is already placed and
    // its undo group closed when the executor sees the failure.
    auto placing = addClipsHandler(std::move(c));
    co_await placing;
    co_return ToolResult::error("half done");
  };
  // set_active_timeline and undo are never agent edits, even when they change the timelines.
  t[static_cast<size_t>(ToolName::setActiveTimeline)] = addClipsHandler;
  rebuildExecutor(std::move(t));
  Log::setTelemetrySink(sink);
  std::string log;
  EXPECT_TRUE(callLogged("add_clips", addAt(0), log).isError);
  Log::setTelemetrySink(nullptr);
  // The flag follows the timelines, not the result: it is true here although the call failed.
  EXPECT_EQ(sink->crumbs.back().second.at("timelineChanged"), "true");
  EXPECT_NE(log.find("tool failed name=add_clips"), std::string::npos);
  EXPECT_EQ(track(0).clips.size(), 1u) << "the edit stays";
  EXPECT_EQ(undoName(), "Add Clip (Agent)") << "in its one named step";
  EXPECT_TRUE(executor().agentUndoStack().empty());
  // The new clip covers frames 100 to 130, clear of the first one at 0 to 30, so both remain and
  // the count below is 2.
  EXPECT_FALSE(call("set_active_timeline", addAt(100)).isError);
  EXPECT_EQ(track(0).clips.size(), 2u);
  EXPECT_TRUE(executor().agentUndoStack().empty());
}

TEST_F(ExecutorTest, AClosedSessionEndsTheCallAndTouchesNothing) {
  auto session = std::make_unique<EditorViewModel>();
  ToolHandlerTable t = ToolHandlers::defaults();
  bool resumed = false;
  // The lambda's captures live in the closure, not in the coroutine frame, so the handler table
  // must outlive the task. The executor named bound holds it until the end of the test.
  t[static_cast<size_t>(ToolName::getTimeline)] = [&](ToolCall) -> QCoro::Task<ToolResult> {
    // The zero timer fires once the handler is suspended in its 20 ms sleep, so the session is
    // destroyed in the middle of the call.
    QTimer::singleShot(0, [&] { session.reset(); });
    co_await async::sleepFor(std::chrono::milliseconds(20));
    resumed = true;
    co_return ToolResult::text("late");
  };
  ToolExecutor bound(session.get(), std::move(t));
  ToolResult r;
  testsupport::capturedStderr([&] {
    auto task = bound.execute("get_timeline", Json::object());
    r = QCoro::waitFor(task);
  });
  // The handler does run to its end; the executor then replaces its "late" text with the session
  // error.
  EXPECT_TRUE(resumed);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(r, ToolResult::error("Editor not available"));
  EXPECT_TRUE(bound.feedbackState().recentTools.empty());
}

// A store with one skill. The body that read_skill returns and the index line for the instructions
// are separate data, so a skill added here needs both.
class TestSkills : public SkillStore {
 public:
  const std::map<std::string, std::string>& bodyCache() const override { return bodies_; }
  std::string skillIndex() const override { return "- captions: Styled captions"; }

 private:
  std::map<std::string, std::string> bodies_ = {{"captions", "Step 1. Transcribe."}};
};

TEST_F(ExecutorTest, ReadSkillAndTheSkillsBlock) {
  EXPECT_EQ(AgentInstructions::skillsSection(SkillStore::shared().skillIndex()), "") << "no skills, no block";
  // The store is shared by the whole process; the last line of the test resets it, so later tests
  // don't see this skill.
  SkillStore::setShared(std::make_unique<TestSkills>());
  // A missing id and an empty one get the same answer; only a non-empty id is looked up.
  const std::vector<std::pair<Json, ToolResult>> cases = {
      {Json::object(), ToolResult::error("read_skill requires an 'id'.")},
      {Json{{"id", ""}}, ToolResult::error("read_skill requires an 'id'.")},
      {Json{{"id", "nope"}}, ToolResult::error("Unknown skill: nope")},
      {Json{{"id", "captions"}}, ToolResult::text("Step 1. Transcribe.")},
  };
  for (const auto& [args, expected] : cases) {
    ToolResult r;
    testsupport::capturedStderr([&] { r = call("read_skill", args); });
    EXPECT_EQ(r, expected) << args.dump();
  }
  EXPECT_EQ(AgentInstructions::skillsSection(SkillStore::shared().skillIndex()),
            "\n# Skills\nBinding playbooks. When a task matches a skill's description you MUST call read_skill(id) "
            "first and follow its procedure — do not improvise an alternative.\n- captions: Styled captions");
  SkillStore::setShared(nullptr);
}

TEST_F(ExecutorTest, ClipSourcesAndAssets) {
  EXPECT_EQ(tools::asset(kAsset, vm(), "Media asset")->id(), kAsset);
  try {
    tools::asset("X", vm(), "Media asset");
    ADD_FAILURE();
  } catch (const ToolError& e) {
    EXPECT_EQ(e.message, "Media asset not found: X");
  }
  // Returns the refusal's message, or "accepted" when nothing is thrown, so an unexpected success
  // shows up as a plain string mismatch.
  auto refused = [&](const std::string& ref) {
    try {
      tools::clipSource(ref, vm(), "p.mediaRef");
    } catch (const ToolError& e) {
      return e.message;
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refused("A"), "p.mediaRef: \"Main\" is empty. Add clips before nesting it.");
  EXPECT_EQ(refused("nothing"), "p.mediaRef: media asset or timeline not found: nothing");
  // B holds one 50-frame clip; nesting A into B would make B contain itself.
  vm().activateTimeline("B");
  // The clip starts at frame 60 and lasts 30, so B now ends at frame 90.
  command([&] { vm().withTimelineSwap("Add Clip", true, [&] { vm().placeClip(*tools::asset(kAsset, vm(), "x"), 0, 60, 30); }); });
  vm().activateTimeline("A");
  setTracks({trackOf("V1", ClipType::video, {clipOf("a1", ClipType::sequence, 0, 10)})});
  // A's sequence clip now points at B. With B active next, nesting A there would close the loop A,
  // B, A.
  vm().mutateActiveTimeline([](Timeline& t) { t.tracks[0].clips[0].mediaRef = "B"; });
  vm().activateTimeline("B");
  EXPECT_EQ(refused("A"), "p.mediaRef: Can't nest \"Main\" — it would contain itself.");
  // Seen from A, taking B as a source closes no loop, even though A already holds it.
  vm().activateTimeline("A");
  MediaAssetRef nested = tools::clipSource("B", vm(), "p");
  EXPECT_EQ(nested->type(), ClipType::sequence);
  EXPECT_EQ(nested->url(), QUrl::fromLocalFile("/dev/null"));
  EXPECT_EQ(nested->name(), "Second");
  // B's end at frame 90, divided by 30, gives 3 seconds.
  EXPECT_DOUBLE_EQ(nested->duration(), 90.0 / 30.0);
  EXPECT_EQ(nested->sourceWidth(), 1920);
  EXPECT_FALSE(nested->hasAudio());
}

// ---- The agent's undo ----

TEST_F(ExecutorTest, AgentEditsUndoAndRedoExactly) {
  const std::string empty = json();
  call("add_clips", addAt(0));
  const std::string one = json();
  call("add_clips", addAt(100));
  const std::string two = json();
  // Both steps carry the same name; the stack keeps duplicates, one entry for each edit.
  EXPECT_EQ(executor().agentUndoStack(), (std::vector<std::string>{"Add Clip (Agent)", "Add Clip (Agent)"}));
  checkAll();
  // The second round shows that steps restored by redo can be undone again with the same result.
  // These calls go to the undo manager directly, not through the undo tool.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(json(), one);
    EXPECT_TRUE(undo().undo());
    EXPECT_EQ(json(), empty);
    EXPECT_TRUE(undo().redo());
    EXPECT_EQ(json(), one);
    EXPECT_TRUE(undo().redo());
    EXPECT_EQ(json(), two);
    checkAll();
  }
}

TEST_F(ExecutorTest, UndoTakesBackTheAgentsEditsNewestFirst) {
  EXPECT_EQ(call("undo").firstText(),
            "No assistant edit to undo this session. The user's own edits are theirs to undo.");
  const std::string empty = json();
  call("add_clips", addAt(0));
  const std::string one = json();
  call("add_clips", addAt(100));
  ToolResult r = call("undo");
  EXPECT_FALSE(r.isError);
  EXPECT_EQ(r.firstText(),
            "Undid: Add Clip (Agent). The timeline is restored to its state before that edit; re-read with "
            "get_timeline or get_transcript before editing again.");
  EXPECT_EQ(json(), one);
  EXPECT_FALSE(call("undo").isError);
  EXPECT_EQ(json(), empty);
  // Two edits allow two undos; the third call finds the agent's stack empty and is refused.
  EXPECT_EQ(call("undo"), ToolResult::error("No assistant edit to undo this session. The user's own edits are "
                                            "theirs to undo."));
}

TEST_F(ExecutorTest, EachProjectKeepsItsOwnAgentUndo) {
  // One executor over whichever project is active, as the MCP server has.
  QTemporaryDir dir;
  // The second session gets its own preferences file, apart from the one shared by the run.
  UserDefaults defaults(dir.filePath("preferences.json"));
  SessionServices services;
  services.defaults = &defaults;
  auto other = std::make_unique<EditorViewModel>(std::move(services));
  UndoManager otherUndo;
  other->setUndoManager(&otherUndo);
  EditorViewModel* active = &vm();
  // The provider captures active by reference, so assigning to that variable changes which project
  // the next call works on.
  ToolExecutor shared([&active] { return active; }, table());
  // Does what call() does, which is tied to the fixture's own executor and can't be used here.
  auto run = [&](const std::string& name, Json args) {
    auto task = shared.execute(name, std::move(args));
    ToolResult r = QCoro::waitFor(task);
    endTurn();
    return r;
  };
  const std::string empty = json();
  ASSERT_FALSE(run("add_clips", addAt(0)).isError);

  active = other.get();
  EXPECT_EQ(run("undo", Json::object()),
            ToolResult::error("No assistant edit to undo this session. The user's own edits are theirs to undo."));
  // agentUndoStack() answers for the project that is active now, so it is empty here while the
  // first project's entry waits.
  EXPECT_TRUE(shared.agentUndoStack().empty());

  active = &vm();
  EXPECT_EQ(shared.agentUndoStack(), std::vector<std::string>{"Add Clip (Agent)"}) << "the other project left it alone";
  EXPECT_FALSE(run("undo", Json::object()).isError);
  EXPECT_EQ(json(), empty);
}

TEST_F(ExecutorTest, UndoRefusesWhenTheUserUndidItFromTheMenu) {
  userFieldEdit("Typing");
  call("add_clips", addAt(0));
  // This takes back the agent's step, leaving "Typing" on top of the undo manager while the
  // agent's stack still names its edit. The tool compares the two and refuses.
  command([&] { undo().undo(); });
  EXPECT_EQ(call("undo"), ToolResult::error("The most recent change ('Typing') wasn't made by the assistant — not "
                                            "undoing it."));
  EXPECT_EQ(executor().agentUndoStack(), std::vector<std::string>{"Add Clip (Agent)"}) << "the stale name stays";
}

TEST_F(ExecutorTest, UndoWithNothingLeftEmptiesTheStack) {
  call("add_clips", addAt(0));
  command([&] { undo().undo(); });
  // Here no user step lies underneath, so the undo manager itself is empty; unlike in the test
  // above, the stale name is dropped.
  EXPECT_EQ(call("undo"), ToolResult::error("Nothing to undo."));
  EXPECT_TRUE(executor().agentUndoStack().empty());
}

TEST_F(ExecutorTest, UndoRefusesAfterAUserTimelineEdit) {
  call("add_clips", addAt(0));
  const std::string after = json();
  // The user's step is called "Add Clip" and the agent's "Add Clip (Agent)", so the name on top is
  // not the agent's. It also changes a timeline, so it isn't rolled back on the way as field
  // typing would be.
  command([&] { vm().withTimelineSwap("Add Clip", true, [&] { vm().placeClip(*vm().mediaAssets()[0], 0, 200, 30); }); });
  const std::string user = json();
  EXPECT_EQ(call("undo"), ToolResult::error("The most recent change ('Add Clip') wasn't made by the assistant — "
                                            "not undoing it."));
  EXPECT_EQ(json(), user) << "nothing undone";
  EXPECT_NE(json(), after);
}

TEST_F(ExecutorTest, UndoRollsBackInterposedFieldEdits) {
  const std::string empty = json();
  call("add_clips", addAt(0));
  for (const char* name : {"Typing 1", "Typing 2", "Typing 3"}) userFieldEdit(name);
  ToolResult r = call("undo");
  EXPECT_FALSE(r.isError) << r.firstText();
  EXPECT_NE(r.firstText().find("Undid: Add Clip (Agent)."), std::string::npos);
  EXPECT_TRUE(r.firstText().ends_with(
      " (3 interposed non-timeline change(s), e.g. field typing, were rolled back too.)"));
  EXPECT_EQ(json(), empty);
  // One call undid four steps: the three field edits on top and then the agent's own.
  EXPECT_FALSE(undo().canUndo());
}

TEST_F(ExecutorTest, UndoReachesAnOlderAgentEditThroughAUserEditBetween) {
  const std::string empty = json();
  call("add_clips", addAt(0));                       // A1
  command([&] { vm().withTimelineSwap("Add Clip", true, [&] { vm().placeClip(*vm().mediaAssets()[0], 0, 200, 30); }); });
  call("add_clips", addAt(100));                     // A2
  ToolResult first = call("undo");
  EXPECT_FALSE(first.isError) << first.firstText();
  EXPECT_EQ(first.firstText().find("interposed"), std::string::npos);
  // After A2 is gone the user's clip is on top, yet this call goes through it to A1 and counts it
  // as the one interposed change. The user's clip is removed too, as the final json() shows. In
  // the test before last, the same kind of edit made after the agent's latest call is refused.
  ToolResult second = call("undo");
  EXPECT_FALSE(second.isError) << second.firstText();
  EXPECT_TRUE(second.firstText().ends_with(
      " (1 interposed non-timeline change(s), e.g. field typing, were rolled back too.)"));
  EXPECT_EQ(json(), empty);
}

TEST_F(ExecutorTest, AGroupThatAddsNoStepRecordsNothing) {
  // The user's own step is on top; a tool's group that registers nothing
  // must not hand that name to the agent's undo.
  command([&] { vm().withTimelineSwap("Add Clip", true, [&] { vm().placeClip(*vm().mediaAssets()[0], 0, 200, 30); }); });
  ToolHandlerTable t = table();
  t[static_cast<size_t>(ToolName::closeGaps)] = [](ToolCall c) -> QCoro::Task<ToolResult> {
    tools::withUndoGroup(*c.editor, "Close Gaps (Agent)", [&] {
      // mutateActiveTimeline changes the timeline without registering an undo step, so the group
      // closes empty and the user's "Add Clip" remains the top name.
      c.editor->mutateActiveTimeline([](Timeline& tl) { tl.name = "Renamed"; });
    });
    co_return ToolResult::text("{}");
  };
  rebuildExecutor(std::move(t));
  call("close_gaps");
  EXPECT_TRUE(executor().agentUndoStack().empty());
  EXPECT_EQ(call("undo").firstText(),
            "No assistant edit to undo this session. The user's own edits are theirs to undo.");
  EXPECT_EQ(undoName(), "Add Clip") << "the user's step stays";
}

TEST_F(ExecutorTest, AThrowingHandlerKeepsItsStepButRecordsNoEdit) {
  ToolHandlerTable t = table();
  t[static_cast<size_t>(ToolName::addClips)] = [](ToolCall c) -> QCoro::Task<ToolResult> {
    tools::withUndoGroup(*c.editor, "Add Clip (Agent)", [&] {
      c.editor->withTimelineSwap("Add Clip", true, [&] { c.editor->placeClip(*c.editor->mediaAssets()[0], 0, 0, 30); });
      // Thrown after the clip is placed but inside the group. The group still closes under its own
      // name, and the error's message becomes the call's result.
      throw ToolError{"add_clips.entries[1]: missing required field 'startFrame'"};
    });
    // The co_return makes this lambda a coroutine; without it the body would be an ordinary
    // function that returns no task.
    co_return ToolResult{};
  };
  rebuildExecutor(std::move(t));
  EXPECT_EQ(call("add_clips", addAt(0)), ToolResult::error("add_clips.entries[1]: missing required field 'startFrame'"));
  EXPECT_EQ(undoName(), "Add Clip (Agent)");
  EXPECT_EQ(track(0).clips.size(), 1u);
  EXPECT_TRUE(executor().agentUndoStack().empty());
}

}  // namespace
}  // namespace tremvalo::test
