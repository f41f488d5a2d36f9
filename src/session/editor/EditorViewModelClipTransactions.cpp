// The clip edit transactions: the timeline swap, property commits from
// the pre-gesture snapshot, live application without undo, and clip-set
// mutation. Every write goes into the active timeline in place.
#include <QPointer>
#include <utility>

#include "core/platform/undo/UndoManager.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

// ---- In-place access ----

const Clip& EditorViewModel::storedClip(const ClipLocation& at) const {
  return activeTimeline().tracks[static_cast<size_t>(at.trackIndex)].clips[static_cast<size_t>(at.clipIndex)];
}

void EditorViewModel::changeStoredClip(const ClipLocation& at, ClipChange change) {
  mutateActiveTimeline([&at, &change](Timeline& t) {
    change(t.tracks[static_cast<size_t>(at.trackIndex)].clips[static_cast<size_t>(at.clipIndex)]);
  });
}

std::optional<Clip> EditorViewModel::takeDragBefore(const std::string& clipId) {
  std::optional<Clip> taken;
  if (auto it = dragBefore_.find(clipId); it != dragBefore_.end()) {
    taken = std::move(it->second);
    dragBefore_.erase(it);
  }
  // Told even when there was no entry: taking one ends the clip's gesture.
  emit dragBeforeChanged();
  return taken;
}

void EditorViewModel::keepDragBefore(const std::string& clipId, const Clip& clip) {
  // Only the first live change of a gesture is kept.
  if (dragBefore_.try_emplace(clipId, clip).second) emit dragBeforeChanged();
}

void EditorViewModel::refreshPicture() {
  if (std::shared_ptr<VideoEngine> engine = videoEngine_) engine->refreshVisuals();
}

void EditorViewModel::refreshAfterClipWrite(ClipType writtenType) {
  // A text clip changes only how the frame looks: no rebuild, no pause.
  if (writtenType == ClipType::text) {
    refreshPicture();
  } else {
    notifyTimelineChanged(true);
  }
}

// ---- Timeline swap ----

// A step writes the timeline several times (a split: each half, each
// partner, the new links); every listener walks the timeline on each
// announcement, so the step is announced once, when it ends.
class EditorViewModel::HeldTimelineAnnouncements {
 public:
  explicit HeldTimelineAnnouncements(EditorViewModel& session) : session_(session) {
    ++session_.timelineAnnouncementHolds_;
  }
  ~HeldTimelineAnnouncements() {
    if (--session_.timelineAnnouncementHolds_ > 0) return;
    if (std::exchange(session_.timelinesChangeHeld_, false)) emit session_.timelinesChanged();
    if (std::exchange(session_.timelineRevisionHeld_, false)) emit session_.timelineRenderRevisionChanged();
  }
  HeldTimelineAnnouncements(const HeldTimelineAnnouncements&) = delete;
  HeldTimelineAnnouncements& operator=(const HeldTimelineAnnouncements&) = delete;

 private:
  EditorViewModel& session_;
};

void EditorViewModel::withTimelineSwap(const std::string& actionName, bool refreshVisuals,
                                       ChangeRef<void()> change) {
  Timeline before = activeTimeline();
  // The same manager gets the matching enable, even if the change swaps it.
  QPointer<UndoManager> manager = undoManager_;
  if (manager) manager->disableUndoRegistration();
  {
    const HeldTimelineAnnouncements held(*this);
    change();
  }
  if (manager) manager->enableUndoRegistration();

  const Timeline& after = activeTimeline();
  if (after == before) return;
  // Inside an enclosing edit: it records and notifies for both.
  if (undoManager_ && !undoManager_->isUndoRegistrationEnabled()) return;
  if (undoManager_) registerTimelineSwap(std::move(before), after, actionName);
  notifyTimelineChanged(refreshVisuals);
}

// ---- Commits ----

std::optional<EditorViewModel::CommittedClip> EditorViewModel::commitOneClip(const std::string& clipId,
                                                                           ClipChange change) {
  auto at = findClip(clipId);
  if (!at) return std::nullopt;  // a kept value for it stays
  return commitOneClip(clipId, *at, change);
}

std::optional<EditorViewModel::CommittedClip> EditorViewModel::commitOneClip(const std::string& clipId,
                                                                           const ClipLocation& at,
                                                                           ClipChange change) {
  // The gesture ends here whatever follows.
  std::optional<Clip> snapshot = takeDragBefore(clipId);
  const Clip& current = storedClip(at);
  Clip after = current;
  change(after);
  if (after == current && (!snapshot || after == *snapshot)) return std::nullopt;

  CommittedClip committed{after.mediaType, std::nullopt};
  if (!snapshot) {
    committed.beforeAfter.emplace(current, after);
  } else if (*snapshot != after) {
    committed.beforeAfter.emplace(std::move(*snapshot), after);
  }
  // Written even when equal to current: a live change is then the step.
  changeStoredClip(at, [&after](Clip& c) { c = std::move(after); });
  return committed;
}

void EditorViewModel::commitClipProperty(const std::string& clipId, ClipChange change) {
  commitClipPropertyFiled(clipId, change);
}

void EditorViewModel::commitClipProperty(const std::string& clipId, const ClipLocation& at, ClipChange change) {
  const auto& tracks = activeTimeline().tracks;
  const bool holds = at.trackIndex >= 0 && static_cast<size_t>(at.trackIndex) < tracks.size() && at.clipIndex >= 0 &&
                     static_cast<size_t>(at.clipIndex) < tracks[static_cast<size_t>(at.trackIndex)].clips.size() &&
                     storedClip(at).id == clipId;
  if (holds)
    commitClipPropertyFiled(clipId, at, change);
  else
    commitClipPropertyFiled(clipId, change);
}

bool EditorViewModel::commitClipPropertyFiled(const std::string& clipId, ClipChange change) {
  auto at = findClip(clipId);
  if (!at) return false;  // a kept value for it stays
  return commitClipPropertyFiled(clipId, *at, change);
}

bool EditorViewModel::commitClipPropertyFiled(const std::string& clipId, const ClipLocation& at, ClipChange change) {
  std::optional<CommittedClip> committed = commitOneClip(clipId, at, change);
  if (!committed) return false;
  bool filed = false;
  if (committed->beforeAfter) {
    auto& [before, after] = *committed->beforeAfter;
    filed = registerClipPropertySwap(clipId, std::move(before), std::move(after));
  }
  refreshAfterClipWrite(committed->type);
  return filed;
}

void EditorViewModel::commitClipProperties(const std::vector<std::string>& clipIds, ClipChange change) {
  commitClipPropertiesFiled(clipIds, change);
}

bool EditorViewModel::commitClipPropertiesFiled(const std::vector<std::string>& clipIds, ClipChange change) {
  ClipStates undoList;
  ClipStates redoList;
  bool wroteText = false;
  bool wroteOther = false;
  for (const std::string& id : clipIds) {
    std::optional<CommittedClip> committed = commitOneClip(id, change);
    if (!committed) continue;
    if (committed->beforeAfter) {
      auto& [before, after] = *committed->beforeAfter;
      undoList.push_back({id, std::move(before)});
      redoList.push_back({id, std::move(after)});
    }
    (committed->type == ClipType::text ? wroteText : wroteOther) = true;
  }
  const bool filed =
      !undoList.empty() && registerClipStateSwap(std::move(undoList), std::move(redoList), kChangeClipPropertyName);
  if (wroteText) refreshPicture();
  if (wroteOther) notifyTimelineChanged(true);
  return filed;
}

void EditorViewModel::revertClipProperty(const std::string& clipId) {
  std::optional<Clip> snapshot = takeDragBefore(clipId);
  if (!snapshot) return;
  auto at = findClip(clipId);
  if (!at) return;  // the snapshot is dropped
  const ClipType type = snapshot->mediaType;
  changeStoredClip(*at, [&snapshot](Clip& c) { c = std::move(*snapshot); });
  refreshAfterClipWrite(type);
}

// ---- Live application ----

std::optional<ClipType> EditorViewModel::applyOneClip(const std::string& clipId, ClipChange change) {
  auto at = findClip(clipId);
  if (!at) return std::nullopt;
  keepDragBefore(clipId, storedClip(*at));
  // Changed where it is stored: a mouse move copies no clip once the
  // gesture's snapshot exists.
  changeStoredClip(*at, change);
  return storedClip(*at).mediaType;
}

void EditorViewModel::applyClipProperty(const std::string& clipId, bool rebuild, ClipChange change) {
  std::optional<ClipType> type = applyOneClip(clipId, change);
  if (!type) return;
  if (rebuild && *type != ClipType::text) {
    notifyTimelineChangedDebounced(kRebuildDebounce);
  } else {
    refreshPicture();
  }
}

void EditorViewModel::applyClipProperties(const std::vector<std::string>& clipIds, bool rebuild,
                                          ClipChange change) {
  // Each clip's state before the gesture is kept; then the clips are
  // written in one go. The render revision still counts one per write, but
  // observers hear of a scrub step once, not once per clip.
  std::vector<ClipLocation> located;
  for (const std::string& id : clipIds)
    if (auto at = findClip(id)) {
      keepDragBefore(id, storedClip(*at));
      located.push_back(*at);
    }
  if (located.empty()) return;
  bool wroteText = false;
  bool wroteOther = false;
  timelineRenderRevision_ += static_cast<decltype(timelineRenderRevision_)>(located.size() - 1);
  mutateActiveTimeline([&](Timeline& t) {
    for (const ClipLocation& at : located) {
      Clip& clip = t.tracks[static_cast<size_t>(at.trackIndex)].clips[static_cast<size_t>(at.clipIndex)];
      change(clip);
      (clip.mediaType == ClipType::text ? wroteText : wroteOther) = true;
    }
  });
  if (wroteText) refreshPicture();
  if (!wroteOther) return;
  if (rebuild) {
    notifyTimelineChangedDebounced(kRebuildDebounce);
  } else {
    refreshPicture();
  }
}

// ---- Clip-set mutation ----

void EditorViewModel::mutateClips(const std::set<std::string>& ids, const std::string& actionName,
                                  ClipChange body) {
  ClipStates before;
  const size_t trackCount = activeTimeline().tracks.size();
  for (size_t t = 0; t < trackCount && t < activeTimeline().tracks.size(); ++t) {
    const size_t clipCount = activeTimeline().tracks[t].clips.size();
    for (size_t c = 0; c < clipCount && c < activeTimeline().tracks[t].clips.size(); ++c) {
      const ClipLocation at{static_cast<int64_t>(t), static_cast<int64_t>(c)};
      const Clip& clip = storedClip(at);
      if (!ids.contains(clip.id)) continue;
      before.push_back({clip.id, clip});
      // Every match is recorded and stored, changed or not.
      changeStoredClip(at, body);
    }
  }
  if (before.empty()) return;

  ClipStates after;
  after.reserve(before.size());
  for (const ClipState& entry : before) {
    // A body that renamed its clip leaves it out of the redo.
    if (auto at = findClip(entry.id)) after.push_back({entry.id, storedClip(*at)});
  }
  registerClipStateSwap(std::move(before), std::move(after), actionName);
  notifyTimelineChanged(true);
}

}  // namespace tremvalo
