// remove_silence: the dead air the speech analysis found (pauses of at
// least a second), listed for the agent to weigh or cut everywhere and
// closed up in one undo step. It waits a bounded time for analyses still
// running and reads no transcript.
#include <chrono>
#include <cmath>

#include "core/platform/async/Async.h"
#include "core/platform/json/JsonWriter.h"
#include "services/agent/tools/AudioEditTools.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"

namespace tremvalo {

namespace {

constexpr auto kAnalysisPoll = std::chrono::milliseconds(400);
// Running out of polls is no error in itself: the tool goes on with the pauses known by then.
constexpr int kAnalysisPolls = 50;  // 20 s in all

// The scale sets the decimals kept: 1.234 with a scale of 100 becomes 1.23, with 10 it becomes
// 1.2.
double rounded(double v, double scale) { return std::round(v * scale) / scale; }

// Asked when no pause was found, to tell a finished analysis without dead air from one that has no
// answer yet.
bool analysisReady(const EditorViewModel& editor) {
  return editor.deadAirAvailability().kind == EditorViewModel::DeadAirAvailability::Kind::ready;
}

}  // namespace

QCoro::Task<ToolResult> AudioEditTools::removeSilence(QPointer<EditorViewModel> editor, Json args) {
  validateUnknownKeys(args, {"preview"}, "remove_silence");
  const auto it = args.find("preview");
  const bool preview = it != args.end() && it->is_boolean() && it->get<bool>();

  // Ends at whichever comes first: the last poll, no analysis running, or the editor gone. The
  // pointer is tested before each use because the editor can be destroyed during the sleep.
  for (int i = 0; i < kAnalysisPolls && editor && editor->speechAnalyzingCount() > 0; ++i) {
    const auto slept = co_await async::sleepFor(kAnalysisPoll);
    if (!slept) throw ToolError{"Cancelled"};
  }
  if (!editor) throw ToolError{"Editor not available"};

  if (preview) {
    // At least 1, since the frame counts below are divided by it.
    const double fps = std::max<double>(static_cast<double>(editor->activeTimeline().fps), 1);
    // Ranges stay in project frames so they can be passed on unchanged. At 30 fps the range 300 to
    // 345 is reported as 1.5 seconds long, at second 10.
    Json pauses = Json::array();
    for (const EditorViewModel::TrackDeadAir& track : editor->allDeadAir())
      for (const FrameRange& r : track.ranges)
        pauses.push_back({{"trackIndex", track.trackIndex},
                          {"range", {r.start, r.end}},
                          {"seconds", rounded(static_cast<double>(r.end - r.start) / fps, 100)},
                          {"atSecond", rounded(static_cast<double>(r.start) / fps, 10)}});
    if (pauses.empty()) {
      // An empty list is good news only once the analysis is ready; until then the caller gets the
      // reason as an error.
      if (!analysisReady(*editor)) throw ToolError{editor->deadAirUnavailableReason()};
      co_return ToolResult::text("No dead air ≥ 1 s — nothing to weigh.");
    }
    const Json out{
        {"pauses", pauses},
        {"note",
         "Preview only — nothing was cut. Read get_transcript around each pause and judge what it does before "
         "removing any: a beat held after a punchline, a question, a reveal, or a topic change is deliberate and "
         "must stay. Cut only the pauses that carry no meaning, via ripple_delete_ranges on the ranges above (they "
         "are project frames, already padded with ~0.3 s of air). Call remove_silence without preview only when "
         "every pause is safe to drop."}};
    auto text = json::write(out, {.pretty = false, .sortedKeys = true, .escapeSlashes = false});
    if (!text) throw ToolError{"Failed to encode pause preview"};
    co_return ToolResult::text(*text);
  }

  // Must be taken before the removal, since mutationResult is given it along with the edited
  // session.
  const ToolExecutor::TimelineSnapshot snapshot = ToolExecutor::timelineSnapshot(*editor);
  std::optional<EditorViewModel::DeadAirRemoval> removal;
  {
    // Named only once something was cut or refused.
    UndoManager* undo = editor->undoManager();
    // The undo manager may be null; the removal then runs without a group.
    if (undo) undo->beginUndoGrouping();
    removal = editor->removeAllDeadAir();
    if (undo && removal) undo->setActionName(QStringLiteral("Remove Silence (Agent)"));
    if (undo) undo->endUndoGrouping();
    if (undo && removal) undo->setActionName(QStringLiteral("Remove Silence (Agent)"));
  }
  // No removal means nothing was cut and nothing refused. With the analysis ready this is an
  // ordinary result with zero counts, otherwise an error.
  if (!removal) {
    if (!analysisReady(*editor)) throw ToolError{editor->deadAirUnavailableReason()};
    co_return ToolExecutor::mutationResult(
        *editor, snapshot, {}, {{"sectionsRemoved", 0}, {"removedFrames", 0}},
        {"No dead air ≥ 1 s found — analysis finished clean. Remaining quiet spots are shorter than ~1 s or carry "
         "background sound at speech level (a music bed is not dead air). For long speechless stretches under music, "
         "read get_transcript and cut by speech presence instead."});
  }
  // A refusal is an error only if no section was removed. Once earlier tracks have been cut the
  // call succeeds, and the refusal goes into the notes so the agent knows the edit is partial.
  if (removal->refusal && removal->sections == 0) throw ToolError{"Ripple delete refused: " + *removal->refusal};
  std::vector<std::string> notes;
  if (removal->refusal)
    notes.push_back("A later track refused: " + *removal->refusal + ". Earlier tracks were already edited.");
  co_return ToolExecutor::mutationResult(*editor, snapshot, {},
                           {{"sectionsRemoved", removal->sections}, {"removedFrames", removal->removedFrames}}, notes);
}

}  // namespace tremvalo
