// What the structural edits ask of multicam groups: whether a batch of
// moves keeps every group together, and how far a grouped clip's edges
// may be trimmed.
#include <algorithm>

#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

std::optional<std::string> EditorViewModel::multicamMoveViolation(const std::vector<ClipMove>& moves) const {
  struct Moved {
    const Clip* clip;
    const ClipMove* move;
  };
  std::vector<Moved> found;
  std::set<std::string> movedIds;
  for (const ClipMove& move : moves) {
    auto at = findClip(move.clipId);
    if (!at) continue;
    const Clip& clip = storedClip(*at);
    // The group's program track holds its picture; only sound may leave it.
    if (clip.multicamGroupId && clip.mediaType != ClipType::audio && move.toTrack != at->trackIndex)
      return "Can't move a multicam camera clip to another track \u2014 the group's program track stays fixed.";
    found.push_back({&clip, &move});
    movedIds.insert(move.clipId);
  }
  const bool shifts =
      std::any_of(found.begin(), found.end(), [](const Moved& m) { return m.move->toFrame != m.clip->startFrame; });
  if (!shifts) return std::nullopt;
  for (const Moved& m : found) {
    if (!m.clip->multicamGroupId) continue;
    const std::string& group = *m.clip->multicamGroupId;
    for (const Track& t : activeTimeline().tracks)
      for (const Clip& c : t.clips) {
        if (c.multicamGroupId != group || movedIds.contains(c.id)) continue;
        const MulticamSource* record = multicamGroup(group);
        return "Can't move part of multicam group \"" + (record ? record->name : std::string("Multicam")) +
               "\" \u2014 its clips stay in sync and move together.";
      }
  }
  return std::nullopt;
}

std::optional<EditorViewModel::TrimBounds> EditorViewModel::multicamTrimBounds(const Clip& clip) const {
  if (!clip.multicamGroupId) return std::nullopt;
  const MulticamSource* group = multicamGroup(*clip.multicamGroupId);
  if (!group) return std::nullopt;
  const MulticamSource::Member* own = group->member(clip.mediaRef);
  if (!own) return std::nullopt;
  const double fps = static_cast<double>(activeTimeline().fps);
  // The frame where group time zero falls according to a clip: clips placed
  // or moved together share it; one that differs is out of sync.
  auto anchor = [&](const Clip& c, const MulticamSource::Member& m) {
    return checked::subSat(checked::subSat(c.startFrame, c.trimStartFrame),
                           checked::roundClamped<int64_t>(m.sync.offsetSeconds * fps));
  };
  const int64_t a = anchor(clip, *own);
  const int64_t end = checked::addSat(clip.startFrame, clip.durationFrames);
  int64_t left = clip.trimStartFrame;
  int64_t right = clip.trimEndFrame;
  // An edge may not be pulled over a group clip that is out of sync with
  // this one: the two would show the same moment twice.
  for (const MulticamClip& other : multicamClips(*clip.multicamGroupId)) {
    if (other.clip.id == clip.id) continue;
    const MulticamSource::Member* m = group->member(other.clip.mediaRef);
    if (!m || anchor(other.clip, *m) == a) continue;
    const int64_t otherEnd = checked::addSat(other.clip.startFrame, other.clip.durationFrames);
    if (clip.startFrame >= otherEnd) left = std::min(left, checked::subSat(clip.startFrame, otherEnd));
    if (other.clip.startFrame >= end) right = std::min(right, checked::subSat(other.clip.startFrame, end));
  }
  return TrimBounds{std::max<int64_t>(left, 0), std::max<int64_t>(right, 0)};
}

}  // namespace tremvalo
