// Creating, duplicating, renaming, deleting and switching timelines, and
// the timeline tabs.
#include <algorithm>
#include <unordered_map>

#include <QString>

#include "session/editor/EditorViewModel.h"
#include "session/editor/TimelineEdits.h"

namespace tremvalo {
namespace {

// Edits the list of timelines and the row of open tabs, and moves the session from one active
// timeline to another. Creating, duplicating, renaming and deleting each file an undo step that
// calls back into the session, and the replayed call files the step for redo in turn.
// activateTimeline carries out the switches for all of these methods: it settles the old timeline,
// changes the active id, opens a tab if needed and restores the new view. The list never drops
// below one timeline, and a deletion switches away first, so the active id keeps naming an entry.
constexpr const char* kDeleteLastTimelineMessage =
    "Can't delete every timeline \u2014 the project needs at least one.";

std::optional<size_t> indexOfTimeline(const std::vector<Timeline>& timelines, const std::string& id) {
  for (size_t i = 0; i < timelines.size(); ++i)
    if (timelines[i].id == id) return i;
  return std::nullopt;
}

std::optional<size_t> indexOfTab(const std::vector<std::string>& tabs, const std::string& id) {
  auto it = std::find(tabs.begin(), tabs.end(), id);
  if (it == tabs.end()) return std::nullopt;
  return static_cast<size_t>(it - tabs.begin());
}

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace

// The maker must give a new name for each number, or the loop may never end. With "Timeline 1" and
// "Timeline 3" in the list, createTimeline starts at 3, finds it taken and gets "Timeline 4".
std::string EditorViewModel::uniqueName(const std::function<std::string(int64_t)>& maker,
                                        int64_t start) const {
  std::set<std::string> taken;
  for (const Timeline& t : timelines_) taken.insert(t.name);
  int64_t n = start;
  std::string name = maker(n);
  while (taken.count(name)) name = maker(++n);
  return name;
}

// The first copy carries no number: "Intro" gives "Intro copy", then "Intro copy 2". An existing
// suffix is not parsed, so a copy of "Intro copy" becomes "Intro copy copy".
std::string EditorViewModel::duplicateName(const std::string& sourceName) const {
  return uniqueName(
      [&](int64_t n) { return n == 1 ? sourceName + " copy" : sourceName + " copy " + std::to_string(n); },
      1);
}

std::string EditorViewModel::createTimeline(std::optional<std::string> name, bool activate) {
  const Timeline& active = activeTimeline();
  Timeline created;
  // A name passed in is kept as it is, even if another timeline has it; only the generated one is
  // made unique.
  created.name = name ? *name
                      : uniqueName([](int64_t n) { return "Timeline " + std::to_string(n); },
                                   static_cast<int64_t>(timelines_.size()) + 1);
  created.fps = active.fps;
  created.width = active.width;
  created.height = active.height;
  created.settingsConfigured = active.settingsConfigured;
  // Taken before the move below, after which created must not be read.
  const std::string id = created.id;
  mutateTimelines([&](std::vector<Timeline>& list) { list.push_back(std::move(created)); });
  registerRemoveUndo(id, "New Timeline");
  if (activate) activateTimeline(id);
  return id;
}

std::optional<std::string> EditorViewModel::duplicateTimeline(const std::string& id, bool activate) {
  auto source = timeline(id);
  if (!source) return std::nullopt;
  Timeline copy = *source;
  copy.id = uuid::make();
  copy.name = duplicateName(source->name);
  regenerateIds(copy);
  const std::string copyId = copy.id;
  mutateTimelines([&](std::vector<Timeline>& list) { list.push_back(std::move(copy)); });
  // Stashed before viewState is asked, so that a duplicate of the active timeline starts from its
  // current view.
  stashActiveViewState();
  liveViewStates_[copyId] = viewState(id);
  registerRemoveUndo(copyId, "Duplicate Timeline");
  if (activate) activateTimeline(copyId);
  return copyId;
}

void EditorViewModel::renameTimeline(const std::string& id, const std::string& name) {
  auto index = indexOfTimeline(timelines_, id);
  if (!index) return;
  const std::string newName = trimmed(name);
  const std::string oldName = timelines_[*index].name;
  // Blank and unchanged names stop here, before an undo step is filed for nothing.
  if (newName.empty() || newName == oldName) return;
  mutateTimeline(*index, [&](Timeline& t) { t.name = newName; });
  // Filed directly: undoing a rename switches no timeline.
  if (fileUndo([this, id, oldName] { renameTimeline(id, oldName); })) setUndoActionName("Rename Timeline");
}

void EditorViewModel::deleteTimeline(const std::string& id) {
  auto index = indexOfTimeline(timelines_, id);
  if (!index) return;
  if (timelines_.size() < 2) {
    setMediaPanelToast(MediaPanelToast::warning(kDeleteLastTimelineMessage));
    return;
  }
  // Both are read before the switch below, which changes the active id and may add a tab: undo has
  // to bring back the state from before the deletion.
  const std::optional<size_t> tabIndex = indexOfTab(openTimelineIds_, id);
  const bool wasActive = id == activeTimelineId_;
  if (wasActive) {
    // The first other tab that still names a timeline, else the first
    // other timeline: the active id must never name a removed timeline.
    std::optional<std::string> next;
    for (const std::string& tab : openTimelineIds_)
      if (tab != id && indexOfTimeline(timelines_, tab)) {
        next = tab;
        break;
      }
    if (!next)
      for (const Timeline& t : timelines_)
        if (t.id != id) {
          next = t.id;
          break;
        }
    // The switch comes while the old timeline is still in the list, because activateTimeline
    // reverts its drag and stashes its view state.
    activateTimeline(*next);
  }
  index = indexOfTimeline(timelines_, id);
  // Copied for the undo step before the erase. Visibility is also asked now, since a timeline that
  // has left the list can no longer be found from the active one.
  const Timeline removed = timelines_[*index];
  const TimelineViewState state = viewState(id);
  const bool visible = isVisibleFromActive(id);

  mutateTimelines(
      [&](std::vector<Timeline>& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index)); });
  liveViewStates_.erase(id);
  if (selectedTimelineIds_.count(id)) {
    std::set<std::string> selection = selectedTimelineIds_;
    selection.erase(id);
    setSelectedTimelineIds(std::move(selection));
  }
  if (videoEngine_) videoEngine_->removeCompositionCacheEntry(id);
  if (tabIndex) {
    std::vector<std::string> tabs = openTimelineIds_;
    tabs.erase(std::remove(tabs.begin(), tabs.end(), id), tabs.end());
    setOpenTimelineIds(std::move(tabs));
  }
  // None when the timeline had no tab, so that undo puts it back in the list without opening one.
  const std::optional<int64_t> openAt =
      tabIndex ? std::optional<int64_t>(static_cast<int64_t>(*tabIndex)) : std::nullopt;
  const bool filed = fileUndo([this, removed, state, at = static_cast<int64_t>(*index), openAt, wasActive] {
    reinsertTimeline(removed, state, at, openAt, wasActive);
  });
  if (filed) setUndoActionName("Delete Timeline");
  if (visible) notifyTimelineChanged(false);  // the preview drops the nested timeline
}

void EditorViewModel::activateTimeline(const std::string& id) {
  if (id == activeTimelineId_ || !indexOfTimeline(timelines_, id)) return;
  // The drag is reverted while the old timeline is still the active one, and before
  // clearTimelineScopedState empties the saved clips it is restored from. The stash, too, must
  // come before the active id changes.
  revertInFlightDrag();
  stashActiveViewState();
  if (isPlaying_) pause();
  clearTimelineScopedState();
  setActiveTimelineId(id);
  if (!indexOfTab(openTimelineIds_, id)) {
    std::vector<std::string> tabs = openTimelineIds_;
    tabs.push_back(id);
    setOpenTimelineIds(std::move(tabs));
  }
  bumpTimelineRenderRevision();
  // Restored before the seek below, which takes currentFrame_ as it stands by then.
  restoreActiveViewState();
  notifyTimelineChanged(false);
  seekToFrame(currentFrame_, PreviewSeekMode::exact);
}

void EditorViewModel::revertInFlightDrag() {
  if (preDragTimeline_) {
    setTimeline(*preDragTimeline_);
    return;
  }
  // Without a whole-timeline snapshot the clips are put back one by one. Each is looked up by id
  // at its present position, and one that is gone is skipped.
  for (const auto& entry : dragBefore_) {
    auto at = findClip(entry.first);
    if (!at) continue;
    const Clip& saved = entry.second;
    mutateActiveTimeline([&](Timeline& t) { t.tracks[at->trackIndex].clips[at->clipIndex] = saved; });
  }
}

void EditorViewModel::clearTimelineScopedState() {
  setSelectedClipIds({});
  setSelectedGap(std::nullopt);
  setSelectedTimelineRange(std::nullopt);
  setPendingSwapClipId(std::nullopt);
  setDragBefore({});
  setPreDragTimeline(std::nullopt);
}

// Closing a tab leaves its timeline in the project, and the last tab stays open. With tabs a, b,
// c, closing an active b switches to a, its left neighbour, and closing an active a switches to b.
void EditorViewModel::closeTimelineTab(const std::string& id) {
  auto tab = indexOfTab(openTimelineIds_, id);
  if (openTimelineIds_.size() < 2 || !tab) return;
  if (id == activeTimelineId_) activateTimeline(openTimelineIds_[*tab == 0 ? 1 : *tab - 1]);
  std::vector<std::string> tabs = openTimelineIds_;
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*indexOfTab(tabs, id)));
  setOpenTimelineIds(std::move(tabs));
  if (videoEngine_) videoEngine_->removeCompositionCacheEntry(id);
}

void EditorViewModel::closeOtherTimelineTabs(const std::string& keeping) {
  if (!indexOfTab(openTimelineIds_, keeping)) return;
  activateTimeline(keeping);
  if (videoEngine_)
    for (const std::string& tab : openTimelineIds_)
      if (tab != keeping) videoEngine_->removeCompositionCacheEntry(tab);
  setOpenTimelineIds({keeping});
}

// True for the active timeline itself and for those nested in it at any depth that
// reachableTimelines reports. The map points into timelines_, so it must not outlive this call; an
// id without a timeline resolves to null.
bool EditorViewModel::isVisibleFromActive(const std::string& timelineId) const {
  const Timeline& active = activeTimeline();
  if (timelineId == active.id) return true;
  std::unordered_map<std::string, const Timeline*> byId;
  for (const Timeline& t : timelines_) byId.emplace(t.id, &t);
  auto reached = active.reachableTimelines([&](const std::string& id) -> const Timeline* {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
  });
  return std::any_of(reached.begin(), reached.end(), [&](const Timeline* t) { return t->id == timelineId; });
}

// The pointer leads into multicamGroups_ and holds only until that vector changes.
const MulticamSource* EditorViewModel::multicamGroup(const std::string& id) const {
  for (const MulticamSource& g : multicamGroups_)
    if (g.id == id) return &g;
  return nullptr;
}

std::optional<std::vector<MulticamSource>> EditorViewModel::savedMulticamGroups() const {
  // The qualifier is needed: inside the class the plain name finds this method and hides the free
  // function.
  return tremvalo::savedMulticamGroups(multicamGroups_, timelines_);
}

}  // namespace tremvalo
