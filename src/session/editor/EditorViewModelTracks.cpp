// Tracks of the active timeline: insertion in their zone, removal,
// reordering, flags, lane height, pruning and the V1/A2 labels.
#include <algorithm>
#include <cmath>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Changes the tracks of the active timeline, which lie in two zones: visual tracks first, then
// audio from the first audio track on. zones finds the border, and insertion and reordering clamp
// their target to the right side of it. Adding, removing and reordering record the timeline as a
// whole, while flags and heights file a small undo step that finds the track again by id, since
// its index may have changed by then. During a drag reorderTrackLive moves the track without
// filing undo, and commitTrackReorder then records the whole drag as one step.
constexpr double kMinTrackHeight = 32;
constexpr double kMaxTrackHeight = 200;

std::optional<int64_t> indexOfTrack(const Timeline& t, const std::string& id) {
  for (size_t i = 0; i < t.tracks.size(); ++i)
    if (t.tracks[i].id == id) return static_cast<int64_t>(i);
  return std::nullopt;
}

Track newTrack(ClipType type) {
  Track track;
  track.type = type;
  return track;
}

char trackLetter(ClipType type) {
  switch (type) {
    case ClipType::video:
    case ClipType::sequence:
      return 'V';
    case ClipType::audio:
      return 'A';
    case ClipType::image:
      return 'I';
    case ClipType::text:
      return 'T';
    case ClipType::lottie:
      return 'L';
  }
  return 'V';
}

}  // namespace

// Without an audio track the search ends at the end of the list, so firstAudioIndex equals count
// and the whole list is the visual zone.
EditorViewModel::TrackZones EditorViewModel::zones() const {
  const auto& tracks = activeTimeline().tracks;
  auto firstAudio =
      std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.type == ClipType::audio; });
  return {static_cast<int64_t>(tracks.size()), static_cast<int64_t>(firstAudio - tracks.begin())};
}

int64_t EditorViewModel::insertTrack(int64_t at, ClipType type) {
  const TrackZones z = zones();
  // With two visual and two audio tracks, audio asked for at 0 lands at 2. A visual track asked
  // for at 9 is first clamped to 4, then also lands at 2.
  int64_t index = std::clamp<int64_t>(at, 0, z.count);
  // Audio never lands above the first audio track, visual never below.
  index = type == ClipType::audio ? std::max(index, z.firstAudioIndex) : std::min(index, z.firstAudioIndex);
  // Nested in another swap, the outer edit records and notifies for both.
  withTimelineSwap("Add Track", true, [&] {
    mutateActiveTimeline([&](Timeline& t) { t.tracks.insert(t.tracks.begin() + index, newTrack(type)); });
  });
  return index;
}

void EditorViewModel::removeTracks(const std::set<std::string>& ids) {
  const auto& tracks = activeTimeline().tracks;
  // Ids that match no track end here, so they leave no empty step in the undo history.
  if (std::none_of(tracks.begin(), tracks.end(), [&](const Track& t) { return ids.count(t.id) > 0; })) return;
  // Named after the ids asked for, not the tracks found.
  withTimelineSwap(ids.size() == 1 ? "Remove Track" : "Remove Tracks", true, [&] {
    mutateActiveTimeline([&](Timeline& t) {
      t.tracks.eraseIf([&](const Track& track) { return ids.count(track.id) > 0; });
    });
  });
}

void EditorViewModel::reorderTrackLive(const std::string& id, int64_t to) {
  auto from = indexOfTrack(activeTimeline(), id);
  if (!from) return;
  const TrackZones z = zones();
  const bool audio = activeTimeline().tracks[*from].type == ClipType::audio;
  // With two visual and two audio tracks, a visual one can move to 0 or 1 and an audio one to 2 or
  // 3.
  const int64_t lo = audio ? z.firstAudioIndex : 0;
  const int64_t hi = audio ? z.count - 1 : z.firstAudioIndex - 1;
  // Not std::clamp, which is undefined when hi is below lo. That occurs for a visual track when
  // audio is at index 0: hi is -1, and this form yields 0.
  const int64_t target = std::max(lo, std::min(to, hi));
  if (target == *from) return;
  Track moving;
  // The target is the index after the track has been taken out, so the insertion needs no shift:
  // moving 0 to 2 among three tracks leaves two and then appends.
  mutateActiveTimeline([&](Timeline& t) {
    moving = std::move(t.tracks[*from]);
    t.tracks.erase(t.tracks.begin() + *from);
  });
  mutateActiveTimeline([&](Timeline& t) { t.tracks.insert(t.tracks.begin() + target, std::move(moving)); });
}

void EditorViewModel::commitTrackReorder(const Timeline& before) {
  // A drag that ends where it began leaves no step.
  if (activeTimeline() == before) return;
  registerTimelineSwap(before, activeTimeline(), "Reorder Track");
  notifyTimelineChanged(true);
}

void EditorViewModel::toggleTrackFlag(int64_t trackIndex, bool Track::*flag, const std::string& onName,
                                      const std::string& offName) {
  if (!checked::validIndex(trackIndex, activeTimeline().tracks.size())) return;
  const Track& track = activeTimeline().tracks[trackIndex];
  // The undo step holds the id and the old value, both read before the mutation, rather than an
  // index or a reference into the tracks.
  const std::string id = track.id;
  const bool old = track.*flag;
  const std::string name = old ? offName : onName;
  mutateActiveTimeline([&](Timeline& t) { t.tracks[trackIndex].*flag = !old; });
  if (registerTimelineUndo([id, flag, old, name](EditorViewModel& vm) { vm.setTrackFlag(id, flag, old, name); }))
    setUndoActionName(name);
  notifyTimelineChanged(true);
}

// Serves as both undo and redo of a toggle: every call files a step that puts back the value it
// replaced, under the same action name. If the track no longer exists, nothing changes and no step
// is filed.
void EditorViewModel::setTrackFlag(const std::string& trackId, bool Track::*flag, bool value,
                                   const std::string& actionName) {
  auto index = indexOfTrack(activeTimeline(), trackId);
  if (!index) return;
  const bool previous = activeTimeline().tracks[*index].*flag;
  mutateActiveTimeline([&](Timeline& t) { t.tracks[*index].*flag = value; });
  const bool filed = registerTimelineUndo([trackId, flag, previous, actionName](EditorViewModel& vm) {
    vm.setTrackFlag(trackId, flag, previous, actionName);
  });
  if (filed) setUndoActionName(actionName);
  notifyTimelineChanged(true);
}

void EditorViewModel::toggleTrackSyncLock(int64_t trackIndex) {
  const auto& tracks = activeTimeline().tracks;
  // The multicam check concerns unlocking alone; locking goes straight to the toggle. An invalid
  // index also falls through to toggleTrackFlag, which ignores it.
  if (checked::validIndex(trackIndex, tracks.size()) && tracks[trackIndex].syncLocked) {
    const auto& clips = tracks[trackIndex].clips;
    auto grouped =
        std::find_if(clips.begin(), clips.end(), [](const Clip& c) { return c.multicamGroupId.has_value(); });
    // Only the first grouped clip counts; a group that is gone does not stop it.
    if (grouped != clips.end()) {
      if (const MulticamSource* group = multicamGroup(*grouped->multicamGroupId)) {
        refuseWithToast("Can't unlock sync on a multicam track \u2014 \"" + group->name +
                        "\" stays aligned through it.");
        return;
      }
    }
  }
  toggleTrackFlag(trackIndex, &Track::syncLocked, "Sync Lock Track", "Unlock Track Sync");
}

void EditorViewModel::setTrackHeight(int64_t trackIndex, double height) {
  if (!checked::validIndex(trackIndex, activeTimeline().tracks.size())) return;
  const std::string id = activeTimeline().tracks[trackIndex].id;
  const double old = activeTimeline().tracks[trackIndex].displayHeight;
  // NaN is handled apart because it compares false with both limits and std::clamp would hand it
  // back. A height of 10 is stored as 32, one of 500 as 200.
  const double stored =
      std::isnan(height) ? kMaxTrackHeight : std::clamp(height, kMinTrackHeight, kMaxTrackHeight);
  mutateActiveTimeline([&](Timeline& t) { t.tracks[trackIndex].displayHeight = stored; });
  // Undo goes through setTrackHeight again, which files the redo.
  const bool filed = registerTimelineUndo([id, old](EditorViewModel& vm) {
    if (auto index = indexOfTrack(vm.activeTimeline(), id)) vm.setTrackHeight(*index, old);
  });
  if (filed) setUndoActionName("Resize Track");
}

// Files no undo step here, so a caller that wants the pruning undone has to record it around this
// call.
void EditorViewModel::pruneEmptyTracks() {
  mutateActiveTimeline([](Timeline& t) {
    t.tracks.eraseIf([](const Track& track) { return track.clips.empty(); });
  });
}

// With two video tracks above two audio tracks the labels read V2, V1, A1, A2 from the top: both
// kinds count away from the border between the zones. An invalid index gives an empty label.
std::string EditorViewModel::timelineTrackDisplayLabel(int64_t index) const {
  const auto& tracks = activeTimeline().tracks;
  if (!checked::validIndex(index, tracks.size())) return "";
  const ClipType type = tracks[index].type;
  int64_t number = 0;
  if (type == ClipType::audio) {
    for (int64_t i = 0; i <= index; ++i) number += tracks[i].type == ClipType::audio;
  } else {
    // Visual lanes count upward from the bottom of the visual zone, each
    // kind on its own.
    const int64_t last = std::max(index, zones().firstAudioIndex - 1);
    // The track itself is always counted, so the number is at least 1, even for a visual track
    // that lies below the first audio one.
    for (int64_t i = index; i <= last; ++i) number += tracks[i].type == type;
  }
  return std::string(1, trackLetter(type)) + std::to_string(number);
}

// Returns the index of a track to use in either case. The count passed to insertTrack is one past
// the last track, which its clamping leaves unchanged, so the new track is appended.
int64_t EditorViewModel::resolveOrCreateAudioTrack(int64_t startFrame, int64_t duration) {
  if (auto free = availableAudioTrackIndex(startFrame, duration)) return *free;
  // At the bottom of the audio zone, as any edit adds a track: its own
  // "Add Track" step and notification, unless an enclosing edit records
  // and notifies for both.
  return insertTrack(zones().count, ClipType::audio);
}

}  // namespace tremvalo
