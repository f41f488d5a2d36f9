/*
 * Snaps a clip's box to the canvas edges, converts Transform and Crop to and from JSON, names the
 * crop ratios and hashes a Transform. Snapping and the reading of centres treat each axis alone
 * through a shared helper. Transform reads leniently with defaults, Crop strictly, and for both a
 * failure comes out in the reader's finish.
 */
#include "core/models/Transform.h"
#include "core/models/FileCoding.h"

#include <cmath>

namespace tremvalo {
namespace {

// Snaps one axis of the box; returns the new centre.
double snapAxis(double centre, double size, double t) {
  // The edges follow from the centre and size; rotation plays no part.
  const double lo = centre - size / 2;
  const double hi = lo + size;
  double snappedLo = lo;
  if (std::fabs(lo) < t) snappedLo = 0;
  else if (std::fabs(lo - 1) < t) snappedLo = 1;
  if (snappedLo != lo) return centre + (snappedLo - lo);
  if (std::fabs(hi) < t) return centre - hi;
  // With centre 0.79, size 0.4 and t 0.02, the edges are 0.59 and 0.99; the far one is 0.01 short
  // of 1, so the centre moves to 0.8.
  if (std::fabs(hi - 1) < t) return centre + (1 - hi);
  return centre;
}

// The centre on one axis: the current key, else the older top-left key
// rebased by the box size as older versions stored it, else the middle.
double readCentre(json::ObjectReader& r, std::string_view key, std::string_view olderKey,
                  double size) {
  if (auto c = r.read<double>(key, json::Field::optional)) return *c;
  if (auto old = r.read<double>(olderKey, json::Field::optional)) return size + *old - 0.5;
  return 0.5;
}

}  // namespace

// The threshold is in canvas fractions, so on a canvas that is not square it spans different pixel
// distances across and down.
void Transform::snapToCanvasEdges(double threshold) {
  centerX = snapAxis(centerX, width, threshold);
  centerY = snapAxis(centerY, height, threshold);
}

Json toJson(const Transform& t) {
  Json j = Json::object();
  j["centerX"] = t.centerX;
  j["centerY"] = t.centerY;
  j["width"] = t.width;
  j["height"] = t.height;
  j["rotation"] = t.rotation;
  j["flipHorizontal"] = t.flipHorizontal;
  j["flipVertical"] = t.flipVertical;
  return j;
}

namespace decoding {
json::Decoded<Transform> decodeTransform(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  Transform t;
  // The size must be read before the centre, because readCentre needs it when only the older keys
  // are present.
  t.width = r.read<double>("width", Field::optional).value_or(1);
  t.height = r.read<double>("height", Field::optional).value_or(1);
  // Each axis chooses its key by itself, so a box may take centerX from the current key and its
  // vertical centre from "y".
  t.centerX = readCentre(r, "centerX", "x", t.width);
  t.centerY = readCentre(r, "centerY", "y", t.height);
  t.rotation = r.read<double>("rotation", Field::optional).value_or(0);
  t.flipHorizontal = r.read<bool>("flipHorizontal", Field::optional).value_or(false);
  t.flipVertical = r.read<bool>("flipVertical", Field::optional).value_or(false);
  return r.finish(std::move(t));
}
}  // namespace decoding

json::Decoded<Transform> decodeTransform(const Json& j) {
  return decoding::decodeTransform(j);
}

Json toJson(const Crop& c) {
  Json j = Json::object();
  j["left"] = c.left;
  j["top"] = c.top;
  j["right"] = c.right;
  j["bottom"] = c.bottom;
  return j;
}

namespace decoding {
// One missing inset fails the whole crop instead of counting as zero.
json::Decoded<Crop> decodeCrop(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  Crop c;
  if (auto v = r.read<double>("left", Field::required)) c.left = *v;
  if (auto v = r.read<double>("top", Field::required)) c.top = *v;
  if (auto v = r.read<double>("right", Field::required)) c.right = *v;
  if (auto v = r.read<double>("bottom", Field::required)) c.bottom = *v;
  return r.finish(std::move(c));
}
}  // namespace decoding

json::Decoded<Crop> decodeCrop(const Json& j) {
  return decoding::decodeCrop(j);
}

// The unnamed pointer only selects this overload by type; it is never read.
json::Decoded<Crop> decodeKeyframeValue(json::View j, Crop*) { return decoding::decodeCrop(j); }

std::string_view label(CropAspectLock lock) {
  switch (lock) {
    case CropAspectLock::free: return "Custom";
    case CropAspectLock::original: return "Original";
    case CropAspectLock::r16x9: return "16:9";
    case CropAspectLock::r9x16: return "9:16";
    case CropAspectLock::r1x1: return "1:1";
    case CropAspectLock::r4x3: return "4:3";
    case CropAspectLock::r3x4: return "3:4";
    case CropAspectLock::r21x9: return "21:9";
  }
  return "Custom";
}

std::optional<double> aspectRatio(CropAspectLock lock, double sourceAspect) {
  switch (lock) {
    case CropAspectLock::free: return std::nullopt;
    // Handed back as given, without a check for zero or negative values.
    case CropAspectLock::original: return sourceAspect;
    // The decimal points matter: 16 / 9 in integers would give 1.
    case CropAspectLock::r16x9: return 16.0 / 9.0;
    case CropAspectLock::r9x16: return 9.0 / 16.0;
    case CropAspectLock::r1x1: return 1.0;
    case CropAspectLock::r4x3: return 4.0 / 3.0;
    case CropAspectLock::r3x4: return 3.0 / 4.0;
    case CropAspectLock::r21x9: return 21.0 / 9.0;
  }
  return std::nullopt;
}

}  // namespace tremvalo

// Covers the same seven fields as operator==. Anything that == ignores must stay out of here, or
// equal transforms could hash differently.
size_t std::hash<tremvalo::Transform>::operator()(const tremvalo::Transform& t) const noexcept {
  // 0 and -0 compare equal, so they must hash alike.
  auto h = [](double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); };
  size_t seed = 0;
  // Each step depends on the seed so far, so order counts: a 1 by 0.5 box and a 0.5 by 1 box
  // normally get different hashes.
  auto mix = [&seed](size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  mix(h(t.centerX));
  mix(h(t.centerY));
  mix(h(t.width));
  mix(h(t.height));
  mix(h(t.rotation));
  mix(std::hash<bool>{}(t.flipHorizontal));
  mix(std::hash<bool>{}(t.flipVertical));
  return seed;
}
