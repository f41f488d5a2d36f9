// Debounced commits: a stream of values under one key (a colour dragged
// in a picker) shows each value at once and becomes one undo step once
// the values have stopped coming for a while.
#include <QTimer>

#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

// The timer is a child of the session, so a closed project never
// commits; it is let go later, never while its own timeout runs.
struct EditorViewModel::PendingDebouncedCommit {
  explicit PendingDebouncedCommit(EditorViewModel* session) : timer(new QTimer(session)) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  ~PendingDebouncedCommit() {
    timer->stop();
    timer->deleteLater();
  }
  PendingDebouncedCommit(const PendingDebouncedCommit&) = delete;
  PendingDebouncedCommit& operator=(const PendingDebouncedCommit&) = delete;

  QTimer* timer;
};

void EditorViewModel::debouncedCommitClipProperties(std::vector<std::string> clipIds, const std::string& key,
                                                    std::chrono::milliseconds debounce,
                                                    std::function<void(Clip&)> change) {
  applyClipProperties(clipIds, true, change);

  auto pending = std::make_shared<PendingDebouncedCommit>(this);
  connect(pending->timer, &QTimer::timeout, this,
          [this, key, task = pending.get(), clipIds = std::move(clipIds), change = std::move(change)] {
            auto it = pendingDebouncedCommits_.find(key);
            if (it == pendingDebouncedCommits_.end() || it->second.get() != task) return;
            // Held to the end of this call; the key leaves the map after the commit.
            std::shared_ptr<PendingDebouncedCommit> self = it->second;
            // The kept pre-burst values become the step's values before.
            commitClipProperties(clipIds, change);
            it = pendingDebouncedCommits_.find(key);
            if (it != pendingDebouncedCommits_.end() && it->second == self) {
              pendingDebouncedCommits_.erase(it);
              emit pendingDebouncedCommitsChanged();
            }
          });
  pending->timer->start(debounce);
  // Replacing a pending task of the key cancels it: its timer goes with it.
  pendingDebouncedCommits_[key] = std::move(pending);
  emit pendingDebouncedCommitsChanged();
}

void EditorViewModel::cancelDebouncedCommit(const std::string& key) {
  if (pendingDebouncedCommits_.erase(key) > 0) emit pendingDebouncedCommitsChanged();
}

void EditorViewModel::debouncedCommitTextStyles(std::vector<std::string> clipIds, const std::string& key,
                                                std::function<void(TextStyle&)> change) {
  debouncedCommitClipProperties(std::move(clipIds), key, kDebouncedCommitDelay,
                                [change = std::move(change)](Clip& clip) {
                                  if (!clip.textStyle) clip.textStyle.emplace();
                                  change(*clip.textStyle);
                                });
}

bool EditorViewModel::hasPendingDebouncedCommit(const std::string& key) const {
  return pendingDebouncedCommits_.contains(key);
}

}  // namespace tremvalo
