/*
 * Runs one agent tool call by name and turns its outcome into a ToolResult, including exceptions
 * thrown by the handler. Project tools go straight to their handler with a null editor. For the
 * others, the timelines and ids are captured first, then the handler is awaited, and afterwards
 * the undo record, the queued document changes, the feedback state and the shortened ids follow in
 * that order. The editor is held weakly, because it can disappear while the handler is suspended.
 */
#include "services/agent/tools/ToolExecutor.h"

#include <chrono>

#include "core/models/MediaAsset.h"
#include "core/platform/base/DoubleText.h"
#include "core/platform/base/Log.h"
#include "core/platform/document/DocumentController.h"
#include "services/agent/skills/SkillStore.h"
#include "services/agent/tools/IdUniverse.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

// These tools must work with no project open. A tool added here receives a null editor and skips
// the undo recording and id expansion that execute gives the rest.
bool isProjectTool(ToolName name) {
  return name == ToolName::getProjects || name == ToolName::openProject || name == ToolName::newProject ||
         name == ToolName::closeProject;
}

ToolResult editorNotAvailable() { return ToolResult::error("Editor not available"); }

}  // namespace

// The weak pointer yields null once the editor is destroyed, so a late call ends in "Editor not
// available" instead of using a dangling pointer.
ToolExecutor::ToolExecutor(EditorViewModel* editor, ToolHandlerTable handlers)
    : editorProvider_([session = QPointer<EditorViewModel>(editor)]() -> EditorViewModel* { return session.data(); }),
      handlers_(std::move(handlers)) {}

ToolExecutor::ToolExecutor(EditorProvider provider, ToolHandlerTable handlers)
    : editorProvider_(std::move(provider)), handlers_(std::move(handlers)) {}

QCoro::Task<ToolResult> ToolExecutor::execute(std::string name, Json args) {
  // Null, an array or a bare value becomes an empty object, so handlers can look up keys without
  // checking the type first.
  if (!args.is_object()) args = Json::object();
  const std::optional<ToolName> tool = toolNameFromRaw(name);
  if (tool && isProjectTool(*tool)) {
    // No session, no log lines, no id rewriting, no feedback state.
    ToolResult result;
    try {
      // Named, not temporary: GCC 12 mishandles temporaries inside a
      // co_await expression in a try block.
      auto task = handlers_[static_cast<size_t>(*tool)](ToolCall{this, *tool, nullptr, std::move(args)});
      result = co_await task;
    } catch (const ToolError& e) {
      result = ToolResult::error(e.message);
    } catch (const std::exception& e) {
      result = ToolResult::error(e.what());
    } catch (...) {
      result = ToolResult::error("The tool failed.");
    }
    co_return result;
  }
  if (!tool) co_return ToolResult::error("Unknown tool: " + name);
  QPointer<EditorViewModel> editor = editorProvider_ ? editorProvider_() : nullptr;
  if (!editor) co_return editorNotAvailable();

  // A copy, not a reference: the handler changes the live timelines, and both later comparisons
  // need the state from before it ran.
  const std::vector<Timeline> timelinesBefore = editor->timelines();
  // Ids as the call finds them: its arguments' prefixes expand among them,
  // and ids the call removes are still shortened in its answer.
  const shortIds::IdUniverse universe = shortIds::idUniverse(*editor);
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string>& projectId = editor->projectId();
  Log::agent().notice("tool start name=" + name, "Agent tool started",
                      LogData{{"tool", name}, {"projectId", projectId.value_or("unknown")}});

  auto recorder = std::make_unique<tools::UndoGroupRecorder>(editor->undoManager());
  std::optional<std::string> nameBefore;
  if (UndoManager* um = editor->undoManager()) nameBefore = um->undoActionName().toStdString();

  ToolResult result;
  bool returned = false;
  try {
    Json expanded = expand(args, *universe);
    auto task = handlers_[static_cast<size_t>(*tool)](ToolCall{this, *tool, editor, std::move(expanded)});
    result = co_await task;
    returned = true;
  } catch (const ToolError& e) {
    result = ToolResult::error(e.message);
  } catch (const std::exception& e) {
    result = ToolResult::error(e.what());
  } catch (...) {
    result = ToolResult::error("The tool failed.");
  }
  // The handler may have suspended long enough for the editor to go away. Its result is dropped
  // then, since each step below reads the editor.
  if (!editor) co_return editorNotAvailable();

  if (returned) {
    // An edit is recorded only when the call succeeded and the timelines really differ. Switching
    // timelines and undo are left out even if they change that state, so they do not count as
    // agent edits.
    const bool recordable = *tool != ToolName::setActiveTimeline && *tool != ToolName::undo && !result.isError &&
                            editor->timelines() != timelinesBefore;
    if (recordable) recordAgentEdit(*editor, *recorder, nameBefore);
    else recorder->finish();
  }
  recorder.reset();
  // The answer reports the edit: a quit cut short by whatever call runs
  // next still writes it.
  DocumentController::shared().publishQueuedChanges();

  feedbackState_.record(result, *tool);

  const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool timelineChanged = editor->timelines() != timelinesBefore;
  const LogData data{{"tool", name},
                     {"durationSeconds", describeDouble(duration)},
                     {"timelineChanged", timelineChanged ? "true" : "false"}};
  if (result.isError)
    Log::agent().warning("tool failed name=" + name + " duration=" + describeDouble(duration), "Agent tool failed",
                         data);
  else
    Log::agent().notice("tool ok name=" + name + " duration=" + describeDouble(duration), "Agent tool finished",
                        data);

  auto shortened = shortIds::shorteningIds(std::move(result), *editor, universe);
  ToolResult out = co_await shortened;
  co_return out;
}

ToolResult ToolExecutor::readSkill(const Json& args) {
  const std::optional<std::string> id = argString(args, "id");
  if (!id) return ToolResult::error("read_skill requires an 'id'.");
  const auto& cache = SkillStore::shared().bodyCache();
  if (auto it = cache.find(*id); it != cache.end()) return ToolResult::text(it->second);
  return ToolResult::error("Unknown skill: " + *id);
}

}  // namespace tremvalo
