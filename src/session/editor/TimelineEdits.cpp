/*
 * Frame arithmetic on whole tracks: rate changes, fresh ids, and shifting clips after a neighbour
 * shrinks or grows. Sums and differences of frames saturate instead of overflowing. Both rescaling
 * and the push to the right walk the clips in a sorted index list with a running end, so the
 * track's own list order is left alone.
 */
#include "session/editor/TimelineEdits.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>
#include <unordered_map>

#include "core/platform/base/Checked.h"

namespace tremvalo {
namespace {

int64_t scaled(int64_t frames, double factor) {
  return checked::roundClamped<int64_t>(static_cast<double>(frames) * factor);
}

// Both edges of a clip are scaled, and the duration is their difference, so abutting clips share a
// rounded edge and errors do not add up. At factor 0.4, clips 3–6 and 6–9 become 1–2 and 2–4.
void rescaleTrack(Track& track, double factor) {
  std::vector<size_t> order(track.clips.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return track.clips[a].startFrame < track.clips[b].startFrame; });
  std::optional<int64_t> previousEnd;
  for (size_t i : order) {
    Clip& c = track.clips[i];
    const int64_t s = scaled(c.startFrame, factor);
    // The end as a double: start + duration may not fit 64 bits.
    const int64_t e = checked::roundClamped<int64_t>(
        (static_cast<double>(c.startFrame) + static_cast<double>(c.durationFrames)) * factor);
    // Rounding can put a clip under the one before. At factor 0.4, one-frame clips at 0 and 1 both
    // scale to start 0; the first is held at one frame and ends at 1, so the second starts there.
    const int64_t start = previousEnd ? std::max(s, *previousEnd) : s;
    const int64_t duration = std::max<int64_t>(checked::subSat(e, start), 1);
    c.trimStartFrame = scaled(c.trimStartFrame, factor);
    c.trimEndFrame = scaled(c.trimEndFrame, factor);
    c.fadeInFrames = scaled(c.fadeInFrames, factor);
    c.fadeOutFrames = scaled(c.fadeOutFrames, factor);
    c.startFrame = start;
    c.durationFrames = duration;
    // Runs after durationFrames is set, because both clamps below measure against the new length.
    c.rescaleKeyframes(factor);
    c.clampKeyframesToDuration();
    c.clampFadesToDuration();
    previousEnd = checked::addSat(start, duration);
  }
}

}  // namespace

void rescaleFrames(Timeline& timeline, double factor) {
  for (Track& track : timeline.tracks) rescaleTrack(track, factor);
}

void regenerateIds(Timeline& timeline) {
  // Declared outside the track loop: with a map per track, linked clips on different tracks would
  // get different new groups.
  std::unordered_map<std::string, std::string> groups;
  for (Track& track : timeline.tracks) {
    track.id = uuid::make();
    for (Clip& clip : track.clips) {
      clip.id = uuid::make();
      clip.renewGroupIds(groups);
    }
  }
}

void rippleRunAfter(Track& track, const std::string& shrunkId, int64_t oldEnd, int64_t newEnd) {
  if (newEnd == oldEnd) return;
  // The run is collected before any clip moves, since it is found from the current starts. With an
  // old end of 100 and a new one of 80, delta is -20, and clips at 100 and 150 go to 80 and 130.
  const std::set<std::string> run = track.contiguousClipIds(oldEnd, shrunkId);
  const int64_t delta = checked::subSat(newEnd, oldEnd);
  track.clips.updateIf([&](const Clip& c) { return run.contains(c.id); },
                       [&](Clip& c) { c.startFrame = checked::addSat(c.startFrame, delta); });
}

std::vector<MovedClip> moveCoveredClipsLater(Track& track, int64_t from, const Track* before) {
  // Another view of the same list, not a copy: a start written through track.clips is what later
  // reads here return.
  const CowList<Clip>& clips = std::as_const(track.clips);
  // Clips keep the order they had before the edit: a run drawn along with
  // the longer clip stays ahead of the clip it now reaches.
  std::unordered_map<std::string, int64_t> startBefore;
  if (before)
    for (const Clip& c : before->clips) startBefore.emplace(c.id, c.startFrame);
  // Sorts by the start before the edit, then by the current one; a clip missing from `before` uses
  // its current start for both. The sort must finish before the loop below changes any start.
  auto key = [&](size_t i) {
    auto it = startBefore.find(clips[i].id);
    return std::pair{it != startBefore.end() ? it->second : clips[i].startFrame, clips[i].startFrame};
  };
  std::vector<size_t> order;
  for (size_t i = 0; i < clips.size(); ++i)
    if (clips[i].startFrame >= from) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  std::vector<MovedClip> moved;
  std::optional<int64_t> cursor;
  for (size_t i : order) {
    // The first clip in order never moves, as no cursor exists yet. With A at 0–50, B at 30–50, C
    // at 50–60 and D at 65–75, B goes to 50, C to 70 and D to 80; a D at 200 would stay.
    if (cursor && clips[i].startFrame < *cursor) {
      // Recorded before the write below, which would overwrite the old start.
      moved.push_back({clips[i].id, clips[i].startFrame, *cursor});
      track.clips[i].startFrame = *cursor;
    }
    const int64_t end = checked::addSat(clips[i].startFrame, clips[i].durationFrames);
    cursor = cursor ? std::max(*cursor, end) : end;
  }
  return moved;
}

}  // namespace tremvalo
