#pragma once
// Where a clip's picture sits on the canvas (Transform) and how much of the
// source's edges it hides (Crop). Canvas coordinates: (0, 0) top-left,
// (1, 1) bottom-right, y downwards, each axis in fractions of the canvas.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/models/Keyframe.h"
#include "core/platform/json/Json.h"
#include "core/platform/json/JsonReader.h"

namespace tremvalo {

// A box given by its centre and size, rotated clockwise (degrees) about its
// centre and mirrored within itself. The default fills the canvas exactly.
struct Transform {
  double centerX = 0.5;
  double centerY = 0.5;
  double width = 1;
  double height = 1;
  double rotation = 0;
  bool flipHorizontal = false;
  bool flipVertical = false;

  bool operator==(const Transform&) const = default;

  // Moves the box (never resizes it) so that an edge closer than
  // `threshold` to a canvas edge lands on it; the near (left/top) edge wins.
  // Strict comparisons: an edge exactly `threshold` away stays.
  void snapToCanvasEdges(double threshold);
};

// Always all seven keys, in declaration order.
Json toJson(const Transform& t);
// Absent keys take their defaults; a present key of the wrong type fails.
// Files of older versions store the box as "x"/"y" instead of
// "centerX"/"centerY"; those are read (never written).
json::Decoded<Transform> decodeTransform(const Json& j);

// Insets from the source frame's four edges, in fractions of the source's
// width (left, right) or height (top, bottom). All zero: no crop.
struct Crop {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  bool operator==(const Crop&) const = default;
};

inline Crop interpolate(const Crop& p, const Crop& q, double t) {
  return {interpolate(p.left, q.left, t), interpolate(p.top, q.top, t),
          interpolate(p.right, q.right, t), interpolate(p.bottom, q.bottom, t)};
}

Json toJson(const Crop& c);
// Strict: all four insets are required numbers.
json::Decoded<Crop> decodeCrop(const Json& j);

// Crop is also a keyframe value (a clip's crop track).
inline Json keyframeValueToJson(const Crop& c) { return toJson(c); }
json::Decoded<Crop> decodeKeyframeValue(json::View j, Crop*);

// The aspect-ratio choices of the crop controls, in menu order. Not stored.
enum class CropAspectLock { free, original, r16x9, r9x16, r1x1, r4x3, r3x4, r21x9 };

inline constexpr std::array<CropAspectLock, 8> kAllCropAspectLocks = {
    CropAspectLock::free, CropAspectLock::original, CropAspectLock::r16x9, CropAspectLock::r9x16,
    CropAspectLock::r1x1, CropAspectLock::r4x3,     CropAspectLock::r3x4,  CropAspectLock::r21x9};

// The menu label ("Custom", "Original", "16:9", ...).
std::string_view label(CropAspectLock lock);
// Width over height to keep: none for `free`, `sourceAspect` for `original`.
std::optional<double> aspectRatio(CropAspectLock lock, double sourceAspect);

// Which of a clip's two fades a control acts on: left is the fade-in,
// right the fade-out. Not stored.
enum class FadeEdge { left, right };

}  // namespace tremvalo

template <>
struct std::hash<tremvalo::Transform> {
  size_t operator()(const tremvalo::Transform& t) const noexcept;
};
