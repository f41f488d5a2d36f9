#include "views/controls/ClipValues.h"

#include <cmath>

namespace tremvalo::clipvalues {

std::optional<double> common(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  for (double v : values)
    if (v != values.front()) return std::nullopt;
  return values.front();
}

namespace {

int64_t local(const Clip& clip, int64_t frame) { return checked::sub(frame, clip.startFrame).value_or(0); }

AnimPair sizeAt(const Clip& clip, int64_t frame) {
  const AnimPair fallback{clip.transform.width, clip.transform.height};
  return clip.scaleTrack ? clip.scaleTrack->sample(local(clip, frame), fallback) : fallback;
}

}  // namespace

double scaleAt(const Clip& clip, int64_t frame) { return sizeAt(clip, frame).a; }

double rotationAt(const Clip& clip, int64_t frame) {
  return clip.rotationTrack ? clip.rotationTrack->sample(local(clip, frame), clip.transform.rotation)
                            : clip.transform.rotation;
}

double opacityAt(const Clip& clip, int64_t frame) {
  return clip.opacityTrack ? clip.opacityTrack->sample(local(clip, frame), clip.opacity) : clip.opacity;
}

AnimPair cornerAt(const Clip& clip, int64_t frame) {
  if (clip.positionTrack && !clip.positionTrack->empty())
    return clip.positionTrack->sample(local(clip, frame), AnimPair{});
  const AnimPair size = sizeAt(clip, frame);
  return {clip.transform.centerX - size.a * 0.5, clip.transform.centerY - size.b * 0.5};
}

std::optional<Crop> cropForPreset(CropAspectLock lock, std::optional<std::pair<int64_t, int64_t>> sourceSize) {
  if (lock == CropAspectLock::free) return std::nullopt;
  if (lock == CropAspectLock::original || !sourceSize || sourceSize->first <= 0 || sourceSize->second <= 0)
    return Crop{};
  const double s = double(sourceSize->first) / double(sourceSize->second);
  const double r = aspectRatio(lock, s).value_or(s);
  if (std::abs(s - r) < 0.0001) return Crop{};
  Crop crop;
  if (r < s) {
    crop.left = (1 - r / s) * 0.5;
    crop.right = 1 - r / s - crop.left;
  } else {
    crop.top = (1 - s / r) * 0.5;
    crop.bottom = 1 - s / r - crop.top;
  }
  return crop;
}

}  // namespace tremvalo::clipvalues
