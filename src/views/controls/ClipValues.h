#pragma once
// What the inspector shows of clips at the preview playhead, and the crop
// an aspect preset gives. Pure functions over clip values.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/models/Clip.h"

namespace tremvalo::clipvalues {

// The first value when every other one is exactly equal to it (no
// tolerance); none at the first difference and for no values.
std::optional<double> common(const std::vector<double>& values);

// Each at a timeline frame; before or after the keyframes, the first or
// last keyframe's value; the static value without a track.
double scaleAt(const Clip& clip, int64_t frame);  // the box's width
double rotationAt(const Clip& clip, int64_t frame);
double opacityAt(const Clip& clip, int64_t frame);
// The top-left corner of the clip's box, in canvas fractions.
AnimPair cornerAt(const Clip& clip, int64_t frame);

// The crop that keeps the largest centred area of the lock's ratio of a
// source `width` × `height`: none for the free lock (nothing changes),
// zeros for the original one, for unknown sizes and for a ratio the source
// already has (within 0.0001).
std::optional<Crop> cropForPreset(CropAspectLock lock, std::optional<std::pair<int64_t, int64_t>> sourceSize);

}  // namespace tremvalo::clipvalues
