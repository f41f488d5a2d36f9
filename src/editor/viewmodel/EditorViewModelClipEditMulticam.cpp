// What the structural edits ask of multicam groups: whether a batch of
// moves keeps every group together, and how far a grouped clip's edges
// may be trimmed.
#include <algorithm>

#include "editor/viewmodel/EditorViewModel.h"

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
  // No sync bounds are known yet: a grouped clip is held only by its own
  // trims, like any other.
  return std::nullopt;
}

}  // namespace tremvalo
