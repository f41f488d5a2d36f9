// The three undo record shapes of the clip edit layer. Applying a record
// writes its first state back and registers its mirror, which the undo
// manager files as the opposite step, so undo and redo alternate.
#include <QString>

#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

template <class Record>
bool EditorViewModel::registerRecord(Record record) {
  std::string name;
  if constexpr (std::is_same_v<Record, ClipPropertySwapRecord>) {
    name = kChangeClipPropertyName;
  } else {
    name = record.actionName;
  }
  // Nothing filed, nothing named: the name would land on the previous step.
  if (!registerTimelineUndo([record = std::move(record)](EditorViewModel& vm) { vm.applyRecord(record); }))
    return false;
  setUndoActionName(name);
  return true;
}

void EditorViewModel::setUndoActionName(const std::string& name) {
  // Undoing or redoing a step of several handlers: the step keeps the name
  // it was given, whichever of them runs last.
  if (undoManager_ && !replayingSharedStep_) undoManager_->setActionName(QString::fromStdString(name));
}

bool EditorViewModel::registerTimelineSwap(Timeline undoState, Timeline redoState,
                                           const std::string& actionName) {
  return registerRecord(TimelineSwapRecord{std::make_shared<const Timeline>(std::move(undoState)),
                                           std::make_shared<const Timeline>(std::move(redoState)), actionName});
}

bool EditorViewModel::registerClipStateSwap(ClipStates undoTarget, ClipStates redoTarget,
                                            const std::string& actionName) {
  return registerRecord(ClipStateSwapRecord{std::make_shared<const ClipStates>(std::move(undoTarget)),
                                            std::make_shared<const ClipStates>(std::move(redoTarget)), actionName});
}

bool EditorViewModel::registerClipPropertySwap(const std::string& clipId, Clip undoTarget, Clip redoTarget) {
  return registerRecord(ClipPropertySwapRecord{clipId, std::make_shared<const Clip>(std::move(undoTarget)),
                                               std::make_shared<const Clip>(std::move(redoTarget))});
}

void EditorViewModel::applyRecord(const TimelineSwapRecord& record) {
  setTimeline(*record.undoState);
  notifyTimelineChanged(true);
  registerRecord(TimelineSwapRecord{record.redoState, record.undoState, record.actionName});
}

void EditorViewModel::applyRecord(const ClipStateSwapRecord& record) {
  // Clips gone since are skipped; the mirror keeps every entry, so a later
  // undo still restores the ones that exist then.
  for (const ClipState& entry : *record.undoTarget) {
    if (auto at = findClip(entry.id)) changeStoredClip(*at, [&](Clip& c) { c = entry.clip; });
  }
  registerRecord(ClipStateSwapRecord{record.redoTarget, record.undoTarget, record.actionName});
  notifyTimelineChanged(true);
}

void EditorViewModel::applyRecord(const ClipPropertySwapRecord& record) {
  if (auto at = findClip(record.clipId)) changeStoredClip(*at, [&](Clip& c) { c = *record.undoTarget; });
  registerRecord(ClipPropertySwapRecord{record.clipId, record.redoTarget, record.undoTarget});
  // Decided by the value written back, found or not.
  refreshAfterClipWrite(record.undoTarget->mediaType);
}

}  // namespace tremvalo
