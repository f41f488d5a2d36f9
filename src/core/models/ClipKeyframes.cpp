// A clip's six keyframe tracks: rescaling, clamping and access by property.
#include <algorithm>
#include <cmath>

#include "core/models/Clip.h"

namespace tremvalo {
namespace {

// Calls f with the property's track (an optional KeyframeTrack of double,
// AnimPair or Crop); ClipRef is Clip or const Clip.
template <class ClipRef, class F>
decltype(auto) withTrack(ClipRef& c, AnimatableProperty p, F&& f) {
  // f is compiled for every track type, so its result type must be the same in all six calls.
  switch (p) {
    case AnimatableProperty::opacity: return f(c.opacityTrack);
    case AnimatableProperty::position: return f(c.positionTrack);
    case AnimatableProperty::scale: return f(c.scaleTrack);
    case AnimatableProperty::rotation: return f(c.rotationTrack);
    case AnimatableProperty::crop: return f(c.cropTrack);
    case AnimatableProperty::volume: return f(c.volumeTrack);
  }
  // Reached only for a value outside the enumerators, which is then treated as opacity.
  return f(c.opacityTrack);
}

// Calls f on each of the six tracks.
template <class F>
void forEachTrack(Clip& c, F&& f) {
  for (AnimatableProperty p : kAllAnimatableProperties) withTrack(c, p, f);
}

}  // namespace

template <class V>
std::optional<KeyframeTrack<V>> Clip::rescaledKeyframeTrack(
    const BoxedOptional<KeyframeTrack<V>>& track, double factor) {
  if (!track) return std::nullopt;
  // An unusable factor hands the track back as it is, even a stored empty one, whereas a usable
  // factor drops an empty track.
  if (!std::isfinite(factor) || factor <= 0) return track;
  KeyframeTrack<V> out;
  // Keyframes are copied and rebuilt through upsert, not appended, because rounding can bring two
  // onto one frame: 10 and 11 at factor 0.1 both land on 1.
  for (auto k : track->keyframes) {
    // A frame pushed past 64 bits saturates at the end of the range.
    k.frame = checked::roundClamped<int64_t>(static_cast<double>(k.frame) * factor);
    out.upsert(k);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

template <class V>
std::optional<KeyframeTrack<V>> Clip::clampedKeyframeTrack(
    const BoxedOptional<KeyframeTrack<V>>& track) const {
  // Reads the current durationFrames, so a new duration has to be stored before the clamp.
  return clampedTrack(track, durationFrames);
}

void Clip::rescaleKeyframes(double factor) {
  forEachTrack(*this, [factor](auto& track) { track = rescaledKeyframeTrack(track, factor); });
}

void Clip::clampKeyframesToDuration() {
  forEachTrack(*this, [this](auto& track) { track = clampedKeyframeTrack(track); });
}

std::vector<int64_t> Clip::keyframeFrames(AnimatableProperty p) const {
  return withTrack(*this, p, [this](const auto& track) {
    std::vector<int64_t> frames;
    // A clip without the track gives an empty list, the same as a track holding no keyframes.
    if (!track) return frames;
    frames.reserve(track->keyframes.size());
    for (const auto& k : track->keyframes) frames.push_back(checked::addSat(startFrame, k.frame));
    return frames;
  });
}

std::optional<Interpolation> Clip::interpolation(AnimatableProperty p, int64_t atFrame) const {
  // No keyframe can sit at a clip-relative frame beyond 64 bits.
  auto relative = checked::sub(atFrame, startFrame);
  // The return type is spelled out because nullopt and interpolationOut would otherwise deduce
  // different types.
  return withTrack(*this, p, [&](const auto& track) -> std::optional<Interpolation> {
    if (!track || !relative) return std::nullopt;
    for (const auto& k : track->keyframes)
      if (k.frame == *relative) return k.interpolationOut;
    return std::nullopt;
  });
}

void Clip::removeKeyframe(AnimatableProperty p, int64_t at) {
  // With startFrame 100, timeline frame 120 looks for the clip-relative frame 20.
  auto relative = checked::sub(at, startFrame);
  withTrack(*this, p, [&](auto& track) {
    if (!track) return;
    auto& ks = track->keyframes;
    if (relative)
      ks.erase(std::remove_if(ks.begin(), ks.end(),
                              [&](const auto& k) { return k.frame == *relative; }),
               ks.end());
    // This runs even when the timeline frame has no clip-relative counterpart, so a stored empty
    // track is dropped in that case too.
    if (ks.empty()) track.reset();
  });
}

void Clip::setInterpolation(AnimatableProperty p, int64_t atFrame, Interpolation i) {
  auto relative = checked::sub(atFrame, startFrame);
  withTrack(*this, p, [&](auto& track) {
    if (!track || !relative) return;
    for (auto& k : track->keyframes)
      if (k.frame == *relative) {
        k.interpolationOut = i;
        // Stops at the first match, the same keyframe that interpolation() reports.
        return;
      }
  });
}

}  // namespace tremvalo
