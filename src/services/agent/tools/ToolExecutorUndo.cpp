// The agent's own steps in the document's undo history: the edits a call
// recorded, and the agent's undo of its own newest edit.
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {
// Interposed non-timeline steps the agent's undo may roll back with its own.
constexpr int kMaxInterposedSteps = 32;
}  // namespace

ToolExecutor::AgentUndoHistory& ToolExecutor::agentUndoHistory(EditorViewModel& editor) {
  std::erase_if(agentUndo_, [](const auto& entry) { return entry.second.session.isNull(); });
  AgentUndoHistory& history = agentUndo_[&editor];
  history.session = &editor;
  return history;
}

const std::vector<std::string>& ToolExecutor::agentUndoStack() const {
  static const std::vector<std::string> none;
  EditorViewModel* editor = editorProvider_ ? editorProvider_() : nullptr;
  auto it = agentUndo_.find(editor);
  return it == agentUndo_.end() || it->second.session.isNull() ? none : it->second.steps;
}

void ToolExecutor::recordAgentEdit(EditorViewModel& editor, tools::UndoGroupRecorder& recorder,
                                   const std::optional<std::string>& nameBefore) {
  AgentUndoHistory& history = agentUndoHistory(editor);
  const std::vector<std::string> names = recorder.finish();
  if (!names.empty()) {
    history.steps.insert(history.steps.end(), names.begin(), names.end());
  } else if (UndoManager* um = editor.undoManager()) {
    const std::string now = um->undoActionName().toStdString();
    if (!nameBefore || now != *nameBefore) history.steps.push_back(now);
  }
  history.timelinesAfterLastEdit = editor.timelines();
}

ToolResult ToolExecutor::undo(EditorViewModel& editor) {
  AgentUndoHistory& history = agentUndoHistory(editor);
  if (history.steps.empty())
    throw ToolError{"No assistant edit to undo this session. The user's own edits are theirs to undo."};
  const std::string target = history.steps.back();
  UndoManager* um = editor.undoManager();
  if (!um || !um->canUndo()) {
    history.steps.clear();
    throw ToolError{"Nothing to undo."};
  }
  auto current = [um] { return um->undoActionName().toStdString(); };
  int interposed = 0;
  if (current() != target) {
    if (!history.timelinesAfterLastEdit || *history.timelinesAfterLastEdit != editor.timelines())
      throw ToolError{"The most recent change ('" + current() + "') wasn't made by the assistant — not undoing it."};
    // Only non-timeline steps lie above the agent's: roll them back too.
    while (um->canUndo()) {
      if (current() == target || interposed >= kMaxInterposedSteps) break;
      um->undo();
      ++interposed;
    }
    if (current() != target || !um->canUndo())
      throw ToolError{"Couldn't reach the assistant's edit ('" + target + "') in the undo stack — not undoing."};
  }
  um->undo();
  history.steps.pop_back();
  history.timelinesAfterLastEdit = editor.timelines();
  std::string text = "Undid: " + target +
                     ". The timeline is restored to its state before that edit; re-read with get_timeline or "
                     "get_transcript before editing again.";
  if (interposed > 0)
    text += " (" + std::to_string(interposed) +
            " interposed non-timeline change(s), e.g. field typing, were rolled back too.)";
  return ToolResult::text(std::move(text));
}

}  // namespace tremvalo
