/*
 * Brings blur regions into range, tells what they cover at a given frame, cuts them along with
 * their clip and carries them to and from JSON. A cut passes every region to a left and a right
 * helper, and a helper gives nothing when its side keeps no part. The right helper also shifts
 * offsets and track, so that they count from the first frame of the new clip. Decoding collects
 * the fields of a record through one ObjectReader, whose finish call gives the result; the
 * overloads that take Json forward to those that take a View.
 */
#include "core/models/BlurRegion.h"
#include "core/models/FileCoding.h"

#include <algorithm>
#include <utility>

namespace tremvalo {
namespace {

// Smallest side a normalised rectangle can have, as a fraction of the picture: 3.84 pixels of a
// width of 1920.
constexpr double kMinSide = 0.002;

// Raised to `lo` first, then lowered to `hi`: `hi` wins when they cross.
double raiseThenLower(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

template <class T>
Json listToJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(toJson(item));
  return list;
}

// Saturates instead of overflowing, as a decoded offset can be any 64-bit value. Overflow with a
// negative cut means the true result is too large, otherwise too small: INT64_MIN minus 1 stays
// INT64_MIN.
int64_t minusCut(int64_t v, int64_t cut) {
  int64_t r;
  if (__builtin_sub_overflow(v, cut, &r)) return cut < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

std::optional<BlurRegion> leftPart(const BlurRegion& r, int64_t cut) {
  // A missing start counts as frame 0. The comparison is strict, so a region that starts exactly
  // at the cut goes to the right side alone.
  const bool goes = r.startOffset ? *r.startOffset < cut : cut > 0;
  if (!goes) return std::nullopt;
  BlurRegion left = r;
  // An open end can stay open, since the left clip itself ends at the cut. A region over 10 to 50
  // cut at 30 becomes 10 to 30; its track needs no change because the first frame is the same.
  if (left.endOffset) left.endOffset = std::min(cut, *left.endOffset);
  return left;
}

std::optional<BlurRegion> rightPart(const BlurRegion& r, int64_t cut) {
  // The end is exclusive, so a region that ends at the cut has no frame left on this side.
  if (r.endOffset && !(cut < *r.endOffset)) return std::nullopt;
  BlurRegion right = r;
  right.startOffset.reset();
  if (r.startOffset) {
    const int64_t s = minusCut(*r.startOffset, cut);
    // A region already running at the cut is active from the new clip's first frame, which is
    // stored as no start. Cut at 30, a start of 10 gives -20 and is dropped, while a start of 40
    // becomes 10.
    if (s >= 1) right.startOffset = s;
  }
  if (r.endOffset) right.endOffset = minusCut(*r.endOffset, cut);
  // The track is sampled by clip offset, so it must move by the same cut as the offsets or the
  // rectangle would be out of step with its picture.
  if (r.rectTrack) right.rectTrack = r.rectTrack->rebased(cut, r.rect);
  return right;
}

}  // namespace

// The sizes are settled first because the limits of the position depend on them. A rectangle with
// x 0.9 and w 0.3 keeps its width and slides back to x 0.7.
RegionRect RegionRect::normalized() const {
  RegionRect n;
  n.w = std::clamp(w, kMinSide, 1.0);
  n.h = std::clamp(h, kMinSide, 1.0);
  n.x = raiseThenLower(x, 0, 1 - n.w);
  n.y = raiseThenLower(y, 0, 1 - n.h);
  return n;
}

Json toJson(const RegionRect& r) {
  Json j = Json::object();
  j["x"] = r.x;
  j["y"] = r.y;
  j["w"] = r.w;
  j["h"] = r.h;
  return j;
}

namespace decoding {
json::Decoded<RegionRect> decodeRegionRect(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  RegionRect rect;
  if (auto v = r.read<double>("x", Field::required)) rect.x = *v;
  if (auto v = r.read<double>("y", Field::required)) rect.y = *v;
  if (auto v = r.read<double>("w", Field::required)) rect.w = *v;
  if (auto v = r.read<double>("h", Field::required)) rect.h = *v;
  return r.finish(std::move(rect));
}
}  // namespace decoding

json::Decoded<RegionRect> decodeRegionRect(const Json& j) {
  return decoding::decodeRegionRect(j);
}

// The unnamed pointer carries no data; its type picks this overload, as C++ can't choose one by
// return type.
json::Decoded<RegionRect> decodeKeyframeValue(json::View j, RegionRect*) {
  return decoding::decodeRegionRect(j);
}

Json toJson(const RegionPoint& p) {
  Json j = Json::object();
  j["x"] = p.x;
  j["y"] = p.y;
  return j;
}

namespace decoding {
json::Decoded<RegionPoint> decodeRegionPoint(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  RegionPoint p;
  if (auto v = r.read<double>("x", Field::required)) p.x = *v;
  if (auto v = r.read<double>("y", Field::required)) p.y = *v;
  return r.finish(std::move(p));
}
}  // namespace decoding

json::Decoded<RegionPoint> decodeRegionPoint(const Json& j) {
  return decoding::decodeRegionPoint(j);
}

std::string_view toString(BlurRegion::Shape s) {
  switch (s) {
    case BlurRegion::Shape::rectangle: return "rectangle";
    case BlurRegion::Shape::ellipse: return "ellipse";
    case BlurRegion::Shape::polygon: return "polygon";
  }
  return "rectangle";
}

// Matches against toString, so both directions share one spelling. A shape missing from
// kAllBlurShapes would never be recognised.
std::optional<BlurRegion::Shape> blurShapeFromString(std::string_view s) {
  for (auto v : kAllBlurShapes)
    if (toString(v) == s) return v;
  return std::nullopt;
}

std::string_view toString(BlurRegion::Style s) {
  switch (s) {
    case BlurRegion::Style::gaussian: return "gaussian";
    case BlurRegion::Style::pixelate: return "pixelate";
  }
  return "gaussian";
}

std::optional<BlurRegion::Style> blurStyleFromString(std::string_view s) {
  for (auto v : kAllBlurStyles)
    if (toString(v) == s) return v;
  return std::nullopt;
}

bool BlurRegion::isActive(int64_t offset) const {
  return enabled && (!startOffset || *startOffset <= offset) && (!endOffset || *endOffset > offset);
}

RegionRect BlurRegion::rectAt(int64_t offset) const {
  return rectTrack ? rectTrack->sample(offset, rect) : rect;
}

// Everything but shape and rectangle keeps its default, including a newly made id and open
// offsets. A polygon starts without points.
BlurRegion BlurRegion::drawn(Shape shape, const RegionRect& r) {
  BlurRegion region;
  region.shape = shape;
  region.rect = r.normalized();
  return region;
}

//   before:  |---- s ====== c ====== e ----|
//   after:   |---- s ====== c|   |====== e-c ----|
BlurRegion::Halves BlurRegion::split(const std::optional<std::vector<BlurRegion>>& regions,
                                     int64_t offset) {
  // An absent list stays absent on both sides and an empty one stays empty, so a cut keeps the two
  // apart.
  if (!regions) return {std::nullopt, std::nullopt};
  if (regions->empty()) return {std::vector<BlurRegion>{}, std::vector<BlurRegion>{}};
  std::vector<BlurRegion> left;
  std::vector<BlurRegion> right;
  for (const auto& r : *regions) {
    // A region that spans the cut enters both lists, and each list keeps the order of the input.
    if (auto l = leftPart(r, offset)) left.push_back(std::move(*l));
    if (auto rp = rightPart(r, offset)) right.push_back(std::move(*rp));
  }
  Halves out;
  if (!left.empty()) out.first = std::move(left);
  if (!right.empty()) out.second = std::move(right);
  return out;
}

Json toJson(const BlurRegion& r) {
  Json j = Json::object();
  j["id"] = r.id;
  if (r.label) j["label"] = *r.label;
  j["shape"] = std::string(toString(r.shape));
  j["rect"] = toJson(r.rect);
  if (r.points) j["points"] = listToJson(*r.points);
  if (r.startOffset) j["startOffset"] = *r.startOffset;
  if (r.endOffset) j["endOffset"] = *r.endOffset;
  j["radius"] = r.radius;
  j["feather"] = r.feather;
  j["style"] = std::string(toString(r.style));
  if (r.rectTrack) j["rectTrack"] = toJson(*r.rectTrack);
  j["enabled"] = r.enabled;
  return j;
}

namespace decoding {
json::Decoded<BlurRegion> decodeBlurRegion(json::View j) {
  using json::Field;
  json::ObjectReader r(j);
  BlurRegion b = recordWithoutId<BlurRegion>();
  // Without a readable id the region gets a new one, so decoding the same text twice then gives
  // two regions that don't compare equal.
  if (auto v = r.read<std::string>("id")) b.id = std::move(*v);
  else b.id = uuid::make();
  // Optional fields take the result of the read directly and end up absent when it gives nothing;
  // the guarded reads leave the default in place.
  b.label = r.read<std::string>("label");
  if (auto v = r.readEnum("shape", &blurShapeFromString)) b.shape = *v;
  if (auto v = r.record("rect", &decodeRegionRect, Field::required)) b.rect = *v;
  b.points = r.list("points", &decodeRegionPoint);
  b.startOffset = r.read<int64_t>("startOffset");
  b.endOffset = r.read<int64_t>("endOffset");
  if (auto v = r.read<double>("radius")) b.radius = *v;
  if (auto v = r.read<double>("feather")) b.feather = *v;
  if (auto v = r.readEnum("style", &blurStyleFromString)) b.style = *v;
  b.rectTrack = r.record("rectTrack", &decodeKeyframeTrack<RegionRect>);
  if (auto v = r.read<bool>("enabled")) b.enabled = *v;
  return r.finish(std::move(b));
}
}  // namespace decoding

json::Decoded<BlurRegion> decodeBlurRegion(const Json& j) {
  return decoding::decodeBlurRegion(j);
}

}  // namespace tremvalo
