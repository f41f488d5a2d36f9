// Handing edits to the preview engine, and the transport.
#include <algorithm>

#include "core/platform/async/Debouncer.h"
#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

void EditorViewModel::notifyTimelineChanged(bool refreshVisuals) {
  // Nested edits run with registration off; the outermost one rebuilds.
  if (undoManager_ && !undoManager_->isUndoRegistrationEnabled()) return;
  // The edits of one named step (a tool's, a drop's) are handed over once,
  // as the step closes: each would otherwise walk the voices and rebuild.
  if (undoManager_ && undoManager_->explicitGroupOpen()) {
    notifyAfterGroup_ = notifyAfterGroup_.value_or(false) || refreshVisuals;
    return;
  }
  enhancePendingDenoises();
  pendingRebuildTask_->cancel();
  // A local reference: pausing may make the engine replace itself.
  std::shared_ptr<VideoEngine> engine = videoEngine_;
  if (!engine) return;
  if (isPlaying_) engine->pause();
  if (refreshVisuals) engine->refreshVisuals();
  engine->rebuild();
}

void EditorViewModel::notifyTimelineChangedDebounced(std::chrono::milliseconds debounce) {
  // Scheduling replaces (cancels) the pending rebuild. The debouncer is a
  // child of the session and the action holds it weakly, so a closed
  // project never rebuilds.
  pendingRebuildTask_->setInterval(debounce);
  pendingRebuildTask_->schedule([session = QPointer<EditorViewModel>(this)] {
    if (session) session->runPendingRebuild();
  });
}

bool EditorViewModel::hasPendingRebuild() const { return pendingRebuildTask_->isPending(); }

void EditorViewModel::runPendingRebuild() {
  std::shared_ptr<VideoEngine> engine = videoEngine_;
  if (!engine) return;
  if (isPlaying_) engine->pause();
  engine->rebuild();
}

void EditorViewModel::seekToFrame(int64_t frame, PreviewSeekMode mode) {
  // The playhead may stand on the end itself, one past the last frame.
  const int64_t target =
      std::min(std::max<int64_t>(activeTimeline().totalFrames(), 0), std::max<int64_t>(frame, 0));
  if (mode == PreviewSeekMode::interactive) {
    playheadState_->setTimelineFrame(target);
  } else {
    setCurrentFrame(target);
  }
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->seek(target, mode);
}

void EditorViewModel::togglePlayback() {
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) {
    engine->togglePlayback();
  } else {
    setIsPlaying(!isPlaying_);
  }
}

void EditorViewModel::pause() {
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) {
    engine->pause();
  } else {
    setIsPlaying(false);
  }
}

void EditorViewModel::resumePlayback() {
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) {
    engine->resumePlayback();
  } else {
    setIsPlaying(true);
  }
}

}  // namespace tremvalo
