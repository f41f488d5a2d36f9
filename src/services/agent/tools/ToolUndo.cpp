// The named undo step around an agent edit, and the recorder of the steps
// a call closed.
#include "services/agent/tools/ToolUndo.h"

#include <utility>

#include "session/editor/EditorViewModel.h"

namespace tremvalo::tools {

UndoGroupRecorder::UndoGroupRecorder(UndoManager* manager) : manager_(manager) {
  if (!manager) return;
  landed_ = QObject::connect(manager, &UndoManager::changeCountChanged, [this](UndoManager::ChangeKind kind) {
    if (kind == UndoManager::ChangeKind::done) stepLanded_ = true;
  });
  closed_ = QObject::connect(manager, &UndoManager::groupClosed, [this] {
    if (!manager_ || manager_->groupingLevel() != 0) return;
    // A group that added no step leaves the name of the step below it.
    if (stepLanded_) names_.push_back(manager_->undoActionName().toStdString());
    stepLanded_ = false;
  });
}

UndoGroupRecorder::~UndoGroupRecorder() { stop(); }

void UndoGroupRecorder::stop() {
  QObject::disconnect(closed_);
  QObject::disconnect(landed_);
  closed_ = {};
  landed_ = {};
}

std::vector<std::string> UndoGroupRecorder::finish() {
  stop();
  return std::exchange(names_, {});
}

UndoGroupScope::UndoGroupScope(EditorViewModel& editor, std::string actionName)
    : manager_(editor.undoManager()), name_(QString::fromStdString(actionName)) {
  if (manager_) manager_->beginUndoGrouping();
}

UndoGroupScope::~UndoGroupScope() {
  if (!manager_) return;
  manager_->setActionName(name_);
  manager_->endUndoGrouping();
  manager_->setActionName(name_);
}

}  // namespace tremvalo::tools
