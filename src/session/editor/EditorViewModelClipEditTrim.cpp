// Plain trims: new source trims move a clip's edges, overwriting what it
// grows over on its own track, and the bracket commands that cut the
// selected clips back to the playhead.
#include <algorithm>

#include "core/platform/base/Checked.h"
#include "engine/editor/OverwriteEngine.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// A change of source frames at an edge, as timeline frames at the speed.
std::optional<int64_t> timelineShift(int64_t newTrim, int64_t oldTrim, double speed) {
  auto change = checked::sub(newTrim, oldTrim);
  if (!change) return std::nullopt;
  return checked::roundToInt<int64_t>(static_cast<double>(*change) / speed);
}

}  // namespace

void EditorViewModel::trimClipInternal(const TrimEntry& entry, const std::set<std::string>& protecting) {
  auto at = findClip(entry.clipId);
  if (!at) return;
  const Clip& clip = storedClip(*at);
  const int64_t oldStart = clip.startFrame;
  const int64_t oldLength = clip.durationFrames;
  auto head = timelineShift(entry.trimStartFrame, clip.trimStartFrame, clip.speed);
  auto tail = timelineShift(entry.trimEndFrame, clip.trimEndFrame, clip.speed);
  auto newStart = head ? checked::add(oldStart, *head) : std::nullopt;
  auto shortened = head && tail ? checked::sub(oldLength, *head) : std::nullopt;
  auto newLength = shortened ? checked::sub(*shortened, *tail) : std::nullopt;
  auto oldEnd = checked::add(oldStart, oldLength);
  auto newEnd = newStart && newLength ? checked::add(*newStart, *newLength) : std::nullopt;
  // Nothing is left of a clip shorter than a frame, and frames beyond the
  // 64-bit range are no trim.
  if (!newEnd || !oldEnd || *newLength < 1) return;

  std::set<std::string> excluded = protecting;
  excluded.insert(entry.clipId);
  const int64_t track = at->trackIndex;
  if (*newStart < oldStart) clearRegion(track, *newStart, oldStart, false, excluded);
  if (*oldEnd < *newEnd) clearRegion(track, *oldEnd, *newEnd, false, excluded);

  at = findClip(entry.clipId);
  if (!at) return;
  // The content stays where it is on the timeline: a moved start edge
  // takes keyframes and blur regions with it.
  changeStoredClip(*at, [&](Clip& c) {
    c.trimStartFrame = entry.trimStartFrame;
    c.trimEndFrame = entry.trimEndFrame;
    c.startFrame = *newStart;
    c.durationFrames = *newLength;
    OverwriteEngine::keepContentInPlace(c, *head, oldLength);
  });
  sortClips(at->trackIndex);
}

void EditorViewModel::trimClips(const std::vector<TrimEntry>& entries) {
  if (entries.empty()) return;
  std::set<std::string> protecting;
  for (const TrimEntry& e : entries) protecting.insert(e.clipId);
  const std::string name = entries.size() == 1 ? "Trim Clip" : "Trim Clips";
  // A group of its own; inside it one whole-timeline step: undo also brings
  // back the fades, keyframes and word timings a shortening dropped, and
  // every overwritten clip.
  asUndoGroup(name, [&] {
    asOneStep(name, true, [&] {
      for (const TrimEntry& e : entries) trimClipInternal(e, protecting);
    });
  });
}

void EditorViewModel::trimSelectionToPlayhead(TrimEdge edge) {
  const std::set<std::string> selected = selectedClipIds_;
  for (const std::string& id : selected) {
    auto at = findClip(id);
    if (!at) continue;
    const Clip& clip = storedClip(*at);
    const int64_t p = currentFrame_;
    const int64_t end = checked::addSat(clip.startFrame, clip.durationFrames);
    if (!(clip.startFrame < p && p < end)) continue;
    // Both distances lie strictly inside the clip's length.
    const int64_t cut = edge == TrimEdge::start ? p - clip.startFrame : end - p;
    auto source = checked::roundToInt<int64_t>(clip.speed * static_cast<double>(cut));
    if (!source) continue;
    TrimEntry entry{id, clip.trimStartFrame, clip.trimEndFrame};
    auto trim = checked::add(edge == TrimEdge::start ? entry.trimStartFrame : entry.trimEndFrame, *source);
    if (!trim) continue;
    (edge == TrimEdge::start ? entry.trimStartFrame : entry.trimEndFrame) = *trim;
    trimClips({entry});
  }
}

void EditorViewModel::trimStartToPlayhead() { trimSelectionToPlayhead(TrimEdge::start); }

void EditorViewModel::trimEndToPlayhead() { trimSelectionToPlayhead(TrimEdge::end); }

}  // namespace tremvalo
