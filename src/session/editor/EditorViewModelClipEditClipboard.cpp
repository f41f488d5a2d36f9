// Copy, paste and duplicate of timeline clips. The clipboard lives with the
// session; paste and duplicate share one clone that overwrites what lies
// under each copy and gives the copies fresh ids and groups of their own.
#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// Copying stores each clip with its track and frame offsets, so a group keeps its shape wherever
// it is pasted. Paste and duplicate each turn their input into placements, skip those that do not
// fit a track, and pass the rest to cloneClipsAt, which makes the copies in one undo step. The ids
// it returns become the new selection. Step names count the placements left after skipping.
std::string pasteStepName(size_t count) { return count == 1 ? "Paste Clip" : "Paste Clips"; }
std::string duplicateStepName(size_t count) { return count == 1 ? "Duplicate Clip" : "Duplicate Clips"; }

}  // namespace

void EditorViewModel::copySelectedClipsToClipboard() {
  struct Copied {
    Clip clip;
    int64_t track = 0;
    const Track* from = nullptr;
  };
  std::vector<Copied> copied;
  for (const std::string& id : selectedClipIds_) {
    auto at = findClip(id);
    if (!at) continue;
    copied.push_back({storedClip(*at), at->trackIndex, &activeTimeline().tracks[at->trackIndex]});
  }
  // With nothing to copy, the previous clipboard stays as it is.
  if (copied.empty()) return;
  // The first clip after sorting, on the lowest track index and earliest there, becomes the anchor
  // that pasteClipsAtPlayhead uses to choose a track.
  std::stable_sort(copied.begin(), copied.end(), [](const Copied& a, const Copied& b) {
    return std::tie(a.track, a.clip.startFrame, a.clip.id) < std::tie(b.track, b.clip.startFrame, b.clip.id);
  });
  const int64_t anchorTrack = copied.front().track;
  // The earliest clip need not be the anchor. Clips at track 1, frame 100 and track 3, frame 40
  // give offsets of 0 tracks and 60 frames, and 2 tracks and 0 frames.
  const int64_t earliest = std::min_element(copied.begin(), copied.end(), [](const Copied& a, const Copied& b) {
                             return a.clip.startFrame < b.clip.startFrame;
                           })->clip.startFrame;
  std::vector<ClipClipboardEntry> entries;
  for (Copied& c : copied) {
    // Both offsets are differences from the smallest value: never negative.
    const int64_t frameOffset = checked::subSat(c.clip.startFrame, earliest);
    entries.push_back({std::move(c.clip), c.track - anchorTrack, frameOffset, c.from->id, c.from->type});
  }
  setClipClipboard(std::move(entries));
}

// Prefers the track the anchor was copied from, if it still exists and takes that kind of clip,
// then the first track that does. Without either, nothing is pasted.
void EditorViewModel::pasteClipsAtPlayhead() {
  if (clipClipboard_.empty()) return;
  const ClipClipboardEntry& anchor = clipClipboard_.front();
  const auto& tracks = activeTimeline().tracks;
  std::optional<int64_t> target;
  if (auto source = activeTimeline().trackIndex(anchor.sourceTrackId);
      source && isCompatible(anchor.clip.mediaType, tracks[*source].type)) {
    target = source;
  } else {
    for (size_t i = 0; i < tracks.size() && !target; ++i)
      if (isCompatible(anchor.clip.mediaType, tracks[i].type)) target = static_cast<int64_t>(i);
  }
  if (target) pasteClips(*target, playheadState_->timelineFrame());
}

void EditorViewModel::pasteClips(int64_t atTrack, int64_t atFrame) {
  const auto& tracks = activeTimeline().tracks;
  if (clipClipboard_.empty() || !checked::validIndex(atTrack, tracks.size())) return;
  const int64_t base = std::max<int64_t>(atFrame, 0);
  std::vector<ClonePlacement> placements;
  for (const ClipClipboardEntry& entry : clipClipboard_) {
    // An anchor pasted on track 2 puts a clip with track offset 2 on track 4. If there are only
    // four tracks, that clip is skipped and the others still land.
    const int64_t destination = checked::addSat(atTrack, entry.trackOffset);
    if (!checked::validIndex(destination, tracks.size())) continue;
    if (!isCompatible(entry.clip.mediaType, tracks[destination].type)) continue;
    // A timeline placed inside itself would have no end, so such a clip is left out with a warning
    // while the rest of the paste goes on.
    if (entry.clip.sourceClipType == ClipType::sequence &&
        wouldCreateNestCycle(entry.clip.mediaRef, activeTimelineId_)) {
      setMediaPanelToast(MediaPanelToast::warning("Can't paste \"" + clipDisplayLabel(entry.clip) +
                                                  "\" here \u2014 it would nest this timeline inside itself."));
      continue;
    }
    // The track is kept by id, and cloneClipsAt looks up its index again at each use.
    placements.push_back({entry.clip, tracks[destination].id, checked::addSat(base, entry.frameOffset)});
  }
  std::vector<std::string> made = cloneClipsAt(placements, pasteStepName(placements.size()));
  // If no copy was made, the old selection stays.
  if (!made.empty()) setSelectedClipIds({made.begin(), made.end()});
}

void EditorViewModel::duplicateClipsToPositions(const std::vector<ClipMove>& positions) {
  std::vector<ClonePlacement> placements;
  const auto& tracks = activeTimeline().tracks;
  for (const ClipMove& p : positions) {
    auto at = findClip(p.clipId);
    if (!at || !checked::validIndex(p.toTrack, tracks.size())) continue;
    const Clip& clip = storedClip(*at);
    if (!isCompatible(clip.mediaType, tracks[p.toTrack].type)) continue;
    // A position before the timeline's start is moved to frame 0.
    placements.push_back({clip, tracks[p.toTrack].id, std::max<int64_t>(p.toFrame, 0)});
  }
  std::vector<std::string> made = cloneClipsAt(placements, duplicateStepName(placements.size()));
  if (!made.empty()) setSelectedClipIds({made.begin(), made.end()});
}

std::vector<std::string> EditorViewModel::cloneClipsAt(const std::vector<ClonePlacement>& placements,
                                                       const std::string& actionName) {
  if (placements.empty()) return {};
  // Counts how many of the clips being copied share each link group, to tell a lone copy from a
  // linked set.
  std::map<std::string, int64_t> linkCounts;
  for (const ClonePlacement& p : placements)
    if (p.source.linkGroupId) ++linkCounts[*p.source.linkGroupId];
  // Shared by link and caption groups: copies made together stay grouped
  // among themselves, never with the originals.
  std::unordered_map<std::string, std::string> groups;
  std::vector<std::string> made;

  asOneStep(actionName, true, [&] {
    // All spans are cleared before any copy lands, so copies never cut
    // each other.
    for (const ClonePlacement& p : placements)
      if (auto track = activeTimeline().trackIndex(p.trackId))
        clearRegion(*track, p.dstStart, checked::addSat(p.dstStart, p.source.durationFrames), false, {});
    for (const ClonePlacement& p : placements) {
      auto track = activeTimeline().trackIndex(p.trackId);
      if (!track) continue;
      Clip copy = p.source;
      // The one map passed for all copies is what lets clips of the same old group end up in the
      // same new one.
      copy.freshenIds(groups);
      copy.startFrame = p.dstStart;
      // A lone copy of a linked clip has nothing to be linked to.
      if (p.source.linkGroupId && linkCounts[*p.source.linkGroupId] < 2) copy.linkGroupId.reset();
      // The id is noted first, because the next line moves the copy away.
      made.push_back(copy.id);
      insertClipSorted(*track, std::move(copy));
    }
    sortUnsortedTracks();
    // Pruning waits until the copies are in: clearing may have emptied a destination track, and
    // removing it earlier would leave its copy nowhere to go.
    pruneEmptyTracks();
  });
  return made;
}

}  // namespace tremvalo
