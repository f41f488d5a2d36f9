// The one entry from timeline edits to the document's undo manager, and
// the whole-timeline removal and reinsertion steps.
#include <algorithm>
#include <utility>

#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

bool EditorViewModel::registerTimelineUndo(UndoHandler handler) {
  return fileUndo([this, recordedOn = activeTimelineId_, handler = std::move(handler)] {
    // Bring the user back to where the edit was made; a timeline removed
    // since then leaves the current one active.
    if (recordedOn != activeTimelineId_ && timeline(recordedOn)) activateTimeline(recordedOn);
    handler(*this);
  });
}

bool EditorViewModel::fileUndo(std::function<void()> handler) {
  if (!undoManager_ || !undoManager_->isUndoRegistrationEnabled()) return false;
  // Outside any group a registration starts a step (its own, or this
  // turn's); inside one it joins the step being filed.
  if (!openStepShare_ || undoManager_->groupingLevel() == 0) openStepShare_ = std::make_shared<UndoStepShare>();
  std::shared_ptr<UndoStepShare> share = openStepShare_;
  ++share->handlers;
  // The session is the target: its steps are dropped when it goes.
  undoManager_->registerUndo(this, [this, share = std::move(share), handler = std::move(handler)] {
    const bool outer = replayingSharedStep_;
    replayingSharedStep_ = share->handlers > 1;
    handler();
    replayingSharedStep_ = outer;
  });
  return true;
}

void EditorViewModel::watchUndoSteps(UndoManager* manager) {
  disconnect(undoGroupClosed_);
  disconnect(undoStepDone_);
  openStepShare_.reset();
  // A change held for a group of the manager let go is handed over now.
  if (auto held = std::exchange(notifyAfterGroup_, std::nullopt)) notifyTimelineChanged(*held);
  if (!manager) return;
  // A closed group or a step that landed ends the step being filed; the
  // change held for the group goes to the preview.
  undoGroupClosed_ = connect(manager, &UndoManager::groupClosed, this, [this, manager] {
    if (manager->groupingLevel() != 0) return;
    openStepShare_.reset();
    if (auto held = std::exchange(notifyAfterGroup_, std::nullopt)) notifyTimelineChanged(*held);
  });
  undoStepDone_ = connect(manager, &UndoManager::changeCountChanged, this, [this] { openStepShare_.reset(); });
}

void EditorViewModel::registerRemoveUndo(const std::string& timelineId, const std::string& actionName) {
  if (fileUndo([this, timelineId] { deleteTimeline(timelineId); })) setUndoActionName(actionName);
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
  fileUndo([this, id = timeline.id] { deleteTimeline(id); });
}

}  // namespace tremvalo
