// The three undo record shapes of the clip edit layer. Applying a record
// writes its first state back and registers its mirror, which the undo
// manager files as the opposite step, so undo and redo alternate.
#include <QString>

#include "editor/viewmodel/EditorViewModel.h"
#include "platform/undo/UndoManager.h"

namespace tremvalo {

template <class Record>
void EditorViewModel::registerRecord(Record record) {
  std::string name;
  if constexpr (std::is_same_v<Record, ClipPropertySwapRecord>) {
    name = kChangeClipPropertyName;
  } else {
    name = record.actionName;
  }
  registerTimelineUndo([record = std::move(record)](EditorViewModel& vm) { vm.applyRecord(record); });
  setUndoActionName(name);
}

void EditorViewModel::setUndoActionName(const std::string& name) {
  if (undoManager_) undoManager_->setActionName(QString::fromStdString(name));
}

void EditorViewModel::registerTimelineSwap(Timeline undoState, Timeline redoState,
                                           const std::string& actionName) {
  registerRecord(TimelineSwapRecord{std::make_shared<const Timeline>(std::move(undoState)),
                                    std::make_shared<const Timeline>(std::move(redoState)), actionName});
}

void EditorViewModel::registerClipStateSwap(ClipStates undoTarget, ClipStates redoTarget,
                                            const std::string& actionName) {
  registerRecord(ClipStateSwapRecord{std::make_shared<const ClipStates>(std::move(undoTarget)),
                                     std::make_shared<const ClipStates>(std::move(redoTarget)), actionName});
}

void EditorViewModel::registerClipPropertySwap(const std::string& clipId, Clip undoTarget, Clip redoTarget) {
  registerRecord(ClipPropertySwapRecord{clipId, std::make_shared<const Clip>(std::move(undoTarget)),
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
