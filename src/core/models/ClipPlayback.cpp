// What the renderer and the audio mix ask of a clip at a timeline frame.
#include <algorithm>
#include <cmath>

#include "core/models/Clip.h"

namespace tremvalo {
namespace {

double fadeTerm(int64_t span, int64_t length, Interpolation curve) {
  if (length < 1) return 1;
  double t = std::min(static_cast<double>(span) / static_cast<double>(length), 1.0);
  return curve == Interpolation::smooth ? smoothstep(t) : t;
}

}  // namespace

double Clip::fadeMultiplier(int64_t frame) const {
  // An offset that does not fit 64 bits lies outside any clip.
  auto offset = checked::sub(frame, startFrame);
  if (!offset || *offset < 0 || *offset > durationFrames) return 0;
  // The two ramps are never multiplied: where they overlap the lower wins.
  return std::min(fadeTerm(*offset, fadeInFrames, fadeInInterpolation),
                  fadeTerm(durationFrames - *offset, fadeOutFrames, fadeOutInterpolation));
}

double Clip::opacityAt(int64_t frame) const {
  double base = opacityTrack ? opacityTrack->sample(checked::subSat(frame, startFrame), opacity)
                             : opacity;
  if (mediaType == ClipType::audio || (fadeInFrames <= 0 && fadeOutFrames <= 0)) return base;
  return base * fadeMultiplier(frame);
}

Transform Clip::transformAt(int64_t frame) const {
  const int64_t r = checked::subSat(frame, startFrame);
  const AnimPair staticSize{transform.width, transform.height};
  const AnimPair size = scaleTrack ? scaleTrack->sample(r, staticSize) : staticSize;
  // Without position keys the box keeps its static centre, so a clip
  // animated only in scale grows and shrinks about it.
  const AnimPair corner =
      positionTrack && !positionTrack->empty()
          ? positionTrack->sample(r, AnimPair{})
          : AnimPair{transform.centerX - size.a / 2, transform.centerY - size.b / 2};
  Transform out = transform;
  out.centerX = corner.a + size.a / 2;
  out.centerY = corner.b + size.b / 2;
  out.width = size.a;
  out.height = size.b;
  if (rotationTrack) out.rotation = rotationTrack->sample(r, transform.rotation);
  return out;
}

std::optional<int64_t> Clip::timelineFrame(double sourceSeconds, int64_t fps) const {
  const double v = sourceSeconds * static_cast<double>(fps) - static_cast<double>(trimStartFrame);
  if (!(v >= 0)) return std::nullopt;  // before the trim, or not a number
  auto t = checked::roundToInt<int64_t>(v / std::max(speed, 0.0001) +
                                        static_cast<double>(startFrame));
  if (!t || *t < startFrame || *t >= checked::addSat(startFrame, durationFrames))
    return std::nullopt;
  return t;
}

}  // namespace tremvalo
