/*
 * Cuts the child's clips to the carrier's window and moves the survivors to parent time. The
 * window and the offset between the two time scales are worked out once, then each clip of a
 * contributing track goes through the same steps: intersect, take off the head, limit fades and
 * keyframes to the new length, rename. The head comes off before the length is applied, because
 * keyframes and blur regions count from the clip's first frame.
 */
#include "engine/compositing/NestFlattener.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/platform/base/Checked.h"

namespace tremvalo::NestFlattener {
namespace {

template <class V>
void rebase(BoxedOptional<KeyframeTrack<V>>& track, int64_t cut, const V& fallback) {
  if (track) track = track->rebased(cut, fallback);
}

template <class V>
void clamp(BoxedOptional<KeyframeTrack<V>>& track, int64_t duration) {
  track = clampedTrack(track, duration);
}

void shiftBlurRegions(Clip& clip, int64_t cut) {
  if (!clip.blurRegions || cut < 1) return;
  std::vector<BlurRegion> kept;
  for (BlurRegion region : *clip.blurRegions) {
    if (region.endOffset) {
      const int64_t end = checked::subSat(*region.endOffset, cut);
      if (end <= 0) continue;  // ended within the cut head
      region.endOffset = end;
    }
    if (region.startOffset) {
      const int64_t start = checked::subSat(*region.startOffset, cut);
      // A start at or before the new first frame becomes unset. With a cut of 30, a region from 10
      // to 50 keeps no start and ends at 20.
      region.startOffset = start <= 0 ? std::nullopt : std::optional<int64_t>(start);
    }
    if (region.rectTrack) region.rectTrack = region.rectTrack->rebased(cut, region.rect);
    kept.push_back(std::move(region));
  }
  clip.blurRegions = kept.empty() ? std::nullopt : std::optional(std::move(kept));
}

// Keyframe tracks and blur regions as seen from a clip whose first `cut`
// frames were taken away.
void shiftKeyframeTracks(Clip& clip, int64_t cut) {
  rebase(clip.opacityTrack, cut, clip.opacity);
  rebase(clip.positionTrack, cut, AnimPair{0, 0});
  rebase(clip.scaleTrack, cut, AnimPair{1, 1});
  rebase(clip.rotationTrack, cut, 0.0);
  rebase(clip.cropTrack, cut, clip.crop);
  rebase(clip.volumeTrack, cut, 0.0);
  shiftBlurRegions(clip, cut);
}

void clampKeyframeTracks(Clip& clip, int64_t duration) {
  clamp(clip.opacityTrack, duration);
  clamp(clip.positionTrack, duration);
  clamp(clip.scaleTrack, duration);
  clamp(clip.rotationTrack, duration);
  clamp(clip.cropTrack, duration);
  clamp(clip.volumeTrack, duration);
}

// With a carrier at 100, trim 20 and length 50, the window is 20 to 70 and the offset 80: a clip
// over 10 to 40 loses 10 frames and lands at 100, 20 long.
std::optional<Clip> laidOnParent(const Clip& carrier, Clip clip, int64_t windowStart,
                                 int64_t windowEnd, int64_t offset) {
  const int64_t s0 = clip.startFrame;
  const int64_t e0 = checked::addSat(clip.startFrame, clip.durationFrames);
  const int64_t s = std::max(s0, windowStart);
  const int64_t e = std::min(e0, windowEnd);
  // Also drops clips of no length and those that only touch a window edge.
  if (s >= e) return std::nullopt;
  const auto start = checked::add(s, offset);
  const auto cutFrames = checked::sub(s, s0);
  if (!start || !cutFrames) return std::nullopt;

  const int64_t cut = *cutFrames;
  if (cut >= 1) {
    // The cut counts timeline frames, the trim source frames: at speed 2, cutting 15 moves the
    // trim by 30.
    const double advance = clip.speed * static_cast<double>(cut);
    clip.trimStartFrame =
        checked::addSat(clip.trimStartFrame, checked::roundClamped<int64_t>(advance));
    clip.fadeInFrames = 0;
    shiftKeyframeTracks(clip, cut);
  }
  if (windowEnd < e0) clip.fadeOutFrames = 0;
  const int64_t d = e - s;
  clip.startFrame = *start;
  clip.durationFrames = d;
  clip.fadeInFrames = std::clamp<int64_t>(clip.fadeInFrames, 0, d);
  // The fade-in has first claim: in 20 frames with fades of 15 and 10, the fade-out shrinks to 5.
  clip.fadeOutFrames = std::clamp<int64_t>(clip.fadeOutFrames, 0, d - clip.fadeInFrames);
  clampKeyframeTracks(clip, d);
  // The carrier's id keeps copies apart when several carriers show the same child.
  clip.id = carrier.id + "/" + clip.id;
  return clip;
}

}  // namespace

Flattened flatten(const Clip& carrier, const Timeline& child, bool visual) {
  Flattened out;
  out.childCanvas = {static_cast<double>(child.width), static_cast<double>(child.height)};
  if (carrier.durationFrames < 0) return out;
  const int64_t windowStart = carrier.trimStartFrame;
  const int64_t windowEnd = checked::addSat(carrier.trimStartFrame, carrier.durationFrames);
  const auto offset = checked::sub(carrier.startFrame, carrier.trimStartFrame);
  // On overflow the result has no clips but still carries the canvas size.
  if (!offset) return out;

  auto& lanes = visual ? out.videoTracks : out.audioTracks;
  for (const Track& track : child.tracks) {
    const bool taken = visual ? (track.type == ClipType::video && !track.hidden)
                              : (track.type == ClipType::audio && !track.muted);
    if (!taken) continue;
    std::vector<SharedClip> lane;
    for (const Clip& clip : clipsByStart(track)) {
      if (auto laid = laidOnParent(carrier, clip, windowStart, windowEnd, *offset))
        lane.push_back(std::move(*laid));
    }
    if (!lane.empty()) lanes.push_back(std::move(lane));
  }
  return out;
}

}  // namespace tremvalo::NestFlattener
