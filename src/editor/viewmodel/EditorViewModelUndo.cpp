// The one entry from timeline edits to the document's undo manager, and
// the whole-timeline removal and reinsertion steps.
#include <algorithm>

#include <QString>

#include "editor/viewmodel/EditorViewModel.h"
#include "platform/undo/UndoManager.h"

namespace tremvalo {

void EditorViewModel::registerTimelineUndo(UndoHandler handler) {
  std::string recordedOn = activeTimelineId_;
  if (!undoManager_) return;
  // The session is the target: its steps are dropped when it goes.
  undoManager_->registerUndo(this, [this, recordedOn = std::move(recordedOn), handler = std::move(handler)] {
    // Bring the user back to where the edit was made; a timeline removed
    // since then leaves the current one active.
    if (recordedOn != activeTimelineId_ && timeline(recordedOn)) activateTimeline(recordedOn);
    handler(*this);
  });
}

void EditorViewModel::registerRemoveUndo(const std::string& timelineId, const std::string& actionName) {
  if (!undoManager_) return;
  undoManager_->registerUndo(this, [this, timelineId] { deleteTimeline(timelineId); });
  undoManager_->setActionName(QString::fromStdString(actionName));
}

void EditorViewModel::reinsertTimeline(const Timeline& timeline, const TimelineViewState& viewState,
                                       int64_t index, std::optional<int64_t> openAt, bool reactivate) {
  mutateTimelines([&](std::vector<Timeline>& list) {
    const size_t at = std::min(static_cast<size_t>(std::max<int64_t>(index, 0)), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), timeline);
  });
  liveViewStates_[timeline.id] = viewState;
  if (openAt) {
    std::vector<std::string> tabs = openTimelineIds_;
    const size_t at = std::min(static_cast<size_t>(std::max<int64_t>(*openAt, 0)), tabs.size());
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), timeline.id);
    setOpenTimelineIds(std::move(tabs));
  }
  if (reactivate) {
    activateTimeline(timeline.id);
  } else if (isVisibleFromActive(timeline.id)) {
    notifyTimelineChanged(false);  // the preview shows the nested timeline again
  }
  // The group keeps the name it was undone under.
  if (undoManager_) undoManager_->registerUndo(this, [this, id = timeline.id] { deleteTimeline(id); });
}

}  // namespace tremvalo
