/*
 * Clearing a region runs in two steps: computeOverwrite compares each clip's span with the region
 * and emits plain actions, and apply later looks those actions up by clip id and rebuilds the clip
 * list. In apply, the parts of a cut clip come from headPiece and tailPiece, which build new clips
 * from an unchanged original. applyTrim instead edits one clip in place and leaves its animation,
 * blur and fades to keepContentInPlace. Both routes share the small track helpers at the top, so
 * keyframes are cut the same way in each. No state outlives a call; a plan is tied to the clips
 * only by ids and frame numbers, which are checked again when it is carried out.
 */
#include "engine/editor/OverwriteEngine.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/platform/base/Checked.h"
#include "core/platform/base/Uuid.h"

namespace tremvalo::OverwriteEngine {
namespace {

// Source frames shown by `frames` timeline frames of the clip.
int64_t sourceFrames(const Clip& clip, int64_t frames) {
  // Rounded once per cut, on the whole product: speed 1.5 over 5 frames is 7.5 and gives 8.
  return checked::roundClamped<int64_t>(clip.speed * static_cast<double>(frames));
}

// The plan and tailPiece both take the new trim start from here, so they agree as long as the clip
// has not changed in between.
int64_t trimStartAfterCut(const Clip& clip, int64_t cut) {
  return checked::addSat(clip.trimStartFrame, sourceFrames(clip, cut));
}

// The limit is raised to 0 first because std::clamp is undefined when its upper bound lies below
// its lower one.
int64_t within(int64_t value, int64_t limit) {
  return std::clamp<int64_t>(value, 0, std::max<int64_t>(limit, 0));
}

// Both bounds are strict, so neither side of a cut can be an empty clip.
bool cutsInside(const Clip& clip, int64_t frames) {
  return frames > 0 && frames < clip.durationFrames;
}

// Calls f with each of the clip's six keyframe tracks and the value the
// property has without one.
template <class F>
void forEachTrack(Clip& clip, F&& f) {
  // Opacity, crop and volume fall back to the clip's own static value, the others to a neutral
  // constant.
  f(clip.opacityTrack, clip.opacity);
  f(clip.positionTrack, AnimPair{0, 0});
  f(clip.scaleTrack, AnimPair{1, 1});
  f(clip.rotationTrack, 0.0);
  f(clip.cropTrack, clip.crop);
  f(clip.volumeTrack, clip.volume);
}

// Keyframes up to `end`, closed by the value at `end` so the last segment
// still runs as it did.
template <class V>
std::optional<KeyframeTrack<V>> headOfTrack(const BoxedOptional<KeyframeTrack<V>>& track,
                                            int64_t end, const V& fallback) {
  // An absent or empty track is handed back as it is, so cutting never creates animation on a
  // property that had none.
  if (!track || track->empty()) return track;
  KeyframeTrack<V> out;
  for (const auto& k : track->keyframes)
    if (k.frame <= end) out.keyframes.push_back(k);
  // The closing value is sampled from the uncut track, since the keyframe after the cut still
  // shapes it. With keyframes at 0 and 100 and an end of 40, the result holds 0 and a sampled one
  // at 40; a keyframe already at 40 is kept and nothing is added.
  if (out.keyframes.empty() || out.keyframes.back().frame != end)
    out.keyframes.push_back({end, track->sample(end, fallback), Interpolation::smooth});
  return out;
}

template <class V>
std::optional<KeyframeTrack<V>> tailOfTrack(const BoxedOptional<KeyframeTrack<V>>& track,
                                            int64_t cut, const V& fallback) {
  if (!track || track->empty()) return track;
  return track->rebased(cut, fallback);
}

// Every keyframe `frames` later: the edge moved earlier by that much.
// The clip's tracks are boxed, a blur region's held inline.
template <class OptionalTrack>
void shiftLater(OptionalTrack& track, int64_t frames) {
  if (!track) return;
  for (auto& k : track->keyframes) k.frame = checked::addSat(k.frame, frames);
}

void shiftLater(BoxedOptional<std::vector<BlurRegion>>& regions, int64_t frames) {
  if (!regions) return;
  for (BlurRegion& r : *regions) {
    // A region running from the clip's first frame still does: the frames
    // that now show before it are blurred like the first one.
    if (r.startOffset) r.startOffset = checked::addSat(*r.startOffset, frames);
    // An unset end offset stays unset, and the rectangle's keyframes below move by the same amount
    // so they keep step with the region.
    if (r.endOffset) r.endOffset = checked::addSat(*r.endOffset, frames);
    shiftLater(r.rectTrack, frames);
  }
}

}  // namespace

// The start edge is handled first because the end cut is measured from the new start. For a clip
// of 100 frames with startShift 20 and a new length of 50, the old end now lies at 80, so the
// tracks are cut at 50. With startShift -10 and a new length of 110, the old end lies at 110 and
// nothing is cut.
void keepContentInPlace(Clip& clip, int64_t startShift, int64_t previousDuration) {
  if (startShift > 0) {
    forEachTrack(clip, [startShift](auto& track, const auto& fallback) {
      track = tailOfTrack(track, startShift, fallback);
    });
    clip.blurRegions = BlurRegion::split(clip.blurRegions, startShift).second;
  } else if (startShift < 0) {
    // A saturating subtraction, because plainly negating the lowest 64-bit value would overflow.
    const int64_t frames = checked::subSat(0, startShift);
    forEachTrack(clip, [frames](auto& track, const auto&) { shiftLater(track, frames); });
    shiftLater(clip.blurRegions, frames);
  }
  // Where the old end now lies, counted from the new start.
  const int64_t length = clip.durationFrames;
  if (length > 0 && length < checked::subSat(previousDuration, startShift)) {
    forEachTrack(clip, [length](auto& track, const auto& fallback) {
      track = headOfTrack(track, length, fallback);
    });
    clip.blurRegions = BlurRegion::split(clip.blurRegions, length).first;
  }
  // These three read the clip's new length, so durationFrames must already be set when this
  // function is called.
  clip.rescaleWordTimings(previousDuration);
  clip.clampKeyframesToDuration();
  clip.clampFadesToDuration();
}

const std::string& clipId(const Action& action) {
  // The spelled-out return type matters: without it the lambda would return a copy, and the caller
  // would get a reference to a dead temporary.
  return std::visit([](const auto& a) -> const std::string& { return a.clipId; }, action);
}

std::vector<Action> computeOverwrite(const std::vector<Clip>& clips, int64_t regionStart,
                                     int64_t regionEnd) {
  std::vector<Action> actions;
  if (regionStart >= regionEnd) return actions;
  for (const Clip& clip : clips) {
    const int64_t s = clip.startFrame;
    const int64_t e = checked::addSat(s, clip.durationFrames);
    // Touching edges do not count as overlap. A clip of zero length strictly inside the region
    // passes this test and is removed below.
    if (regionStart >= e || s >= regionEnd) continue;
    if (s >= regionStart && e <= regionEnd) {
      actions.push_back(Remove{clip.id});
    } else if (s < regionStart && e > regionEnd) {
      // For region 100..200 and a clip 50..300 at speed 2, the left part is 50 long, and the right
      // one starts at 200 with 300 more source frames trimmed and 100 frames left.
      actions.push_back(Split{clip.id, checked::subSat(regionStart, s), uuid::make(), regionEnd,
                              trimStartAfterCut(clip, checked::subSat(regionEnd, s)),
                              checked::subSat(e, regionEnd)});
    } else if (s < regionStart) {
      actions.push_back(TrimEnd{clip.id, checked::subSat(regionStart, s)});
    } else {
      // Only clips starting at or after the region start and ending past its end get here:
      // 150..260 against 100..200 starts at 200 with 60 frames left.
      actions.push_back(TrimStart{clip.id, regionEnd,
                                  trimStartAfterCut(clip, checked::subSat(regionEnd, s)),
                                  checked::subSat(e, regionEnd)});
    }
  }
  return actions;
}

Clip headPiece(const Clip& clip, int64_t length) {
  Clip out = clip;
  out.durationFrames = length;
  // Cutting 100 frames down to 40 at speed 2 adds 120 to the end trim.
  out.trimEndFrame = checked::addSat(
      clip.trimEndFrame, sourceFrames(clip, checked::subSat(clip.durationFrames, length)));
  out.fadeInFrames = within(clip.fadeInFrames, length);
  out.fadeOutFrames = 0;
  forEachTrack(out, [length](auto& track, const auto& fallback) {
    track = headOfTrack(track, length, fallback);
  });
  out.blurRegions = BlurRegion::split(clip.blurRegions, length).first;
  return out;
}

Clip tailPiece(const Clip& clip, int64_t cut) {
  Clip out = clip;
  out.startFrame = checked::addSat(clip.startFrame, cut);
  out.durationFrames = checked::subSat(clip.durationFrames, cut);
  out.trimStartFrame = trimStartAfterCut(clip, cut);
  out.fadeInFrames = 0;
  // Limited by the shortened length, so durationFrames has to be set first.
  out.fadeOutFrames = within(clip.fadeOutFrames, out.durationFrames);
  forEachTrack(out, [cut](auto& track, const auto& fallback) {
    track = tailOfTrack(track, cut, fallback);
  });
  out.blurRegions = BlurRegion::split(clip.blurRegions, cut).second;
  return out;
}

bool applyTrim(Clip& clip, const Action& action) {
  // Saved now because durationFrames is overwritten before keepContentInPlace needs the old
  // length.
  const int64_t previous = clip.durationFrames;
  if (const auto* trim = std::get_if<TrimEnd>(&action)) {
    if (!(0 < trim->newDuration && trim->newDuration < previous)) return false;
    const double cut = static_cast<double>(previous - trim->newDuration);
    clip.trimEndFrame = checked::addSat(clip.trimEndFrame, checked::roundClamped<int64_t>(clip.speed * cut));
    clip.durationFrames = trim->newDuration;
    keepContentInPlace(clip, 0, previous);
    return true;
  }
  if (const auto* trim = std::get_if<TrimStart>(&action)) {
    auto shift = checked::sub(trim->newStartFrame, clip.startFrame);
    if (!shift || !(0 < *shift && *shift < previous)) return false;
    // Trim start, start and length are copied from the action, so it must have been computed from
    // this clip in its present state.
    clip.trimStartFrame = trim->newTrimStart;
    clip.startFrame = trim->newStartFrame;
    clip.durationFrames = trim->newDuration;
    keepContentInPlace(clip, *shift, previous);
    return true;
  }
  return false;
}

void apply(std::vector<Clip>& clips, const std::vector<Action>& plan) {
  if (plan.empty()) return;
  std::unordered_map<std::string_view, const Action*> byClip;
  // The keys are views of the ids inside the plan, so the plan must outlive the map. try_emplace
  // keeps the first action for an id.
  for (const Action& action : plan) byClip.try_emplace(clipId(action), &action);

  // Compacts in place (a track runs to thousands of clips, so untouched
  // ones before the first action are not even moved); right pieces of
  // splits go in afterwards, from the back so earlier positions hold.
  std::vector<std::pair<size_t, Clip>> rightPieces;
  // The next write position. It never passes the read position, so no unread clip is overwritten.
  size_t kept = 0;
  const auto keep = [&](size_t from, std::optional<Clip> replacement = std::nullopt) {
    if (replacement)
      clips[kept] = std::move(*replacement);
    else if (kept != from)
      clips[kept] = std::move(clips[from]);
    ++kept;
  };
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& clip = clips[i];
    const auto found = byClip.find(clip.id);
    if (found == byClip.end()) {
      keep(i);
      continue;
    }
    const Action& action = *found->second;
    // Each action is used up by the first clip with its id. The reference taken above stays valid
    // because it points into the plan, not the map.
    byClip.erase(found);
    if (std::holds_alternative<Remove>(action)) continue;
    if (const auto* trim = std::get_if<TrimEnd>(&action)) {
      keep(i, cutsInside(clip, trim->newDuration) ? std::optional(headPiece(clip, trim->newDuration))
                                                  : std::nullopt);
    } else if (const auto* trim = std::get_if<TrimStart>(&action)) {
      const auto cut = checked::sub(trim->newStartFrame, clip.startFrame);
      keep(i, cut && cutsInside(clip, *cut) ? std::optional(tailPiece(clip, *cut)) : std::nullopt);
    } else if (const auto* split = std::get_if<Split>(&action)) {
      const auto cut = checked::sub(split->rightStartFrame, clip.startFrame);
      // The left part must also end before the right one starts; otherwise the clip is kept whole.
      if (!cut || !cutsInside(clip, *cut) || !cutsInside(clip, split->leftDuration) ||
          split->leftDuration >= *cut) {
        keep(i);
        continue;
      }
      // Built before keep runs, since keep may overwrite the very clip that this piece is copied
      // from.
      Clip right = tailPiece(clip, *cut);
      right.id = split->rightId;
      keep(i, headPiece(clip, split->leftDuration));
      // keep has already advanced the count, so this is the slot just after the left piece.
      rightPieces.emplace_back(kept, std::move(right));
    }
  }
  clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(kept), clips.end());
  // Positions ignore other right pieces: splitting the first two clips records 1 and 2, and
  // inserting at 2 and then 1 gives left, right, left, right.
  for (auto it = rightPieces.rbegin(); it != rightPieces.rend(); ++it)
    clips.insert(clips.begin() + static_cast<std::ptrdiff_t>(it->first), std::move(it->second));
}

}  // namespace tremvalo::OverwriteEngine
