// set_blur_regions: adds, updates, removes or clears the privacy blur
// regions of one visual clip as one undo step.
//
// Frames in and out are timeline frames; stored offsets count from the
// clip's start (S) within its duration (D):
//   timeline   S ──────────────── S+D
//   offsets    0 ── start … end ── D      (absent: the clip's own edge)
// Frame sums are checked: a value whose sum overflows is refused, never
// wrapped.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/platform/base/Checked.h"
#include "services/agent/tools/ToolArgs.h"
#include "services/agent/tools/ToolExecutor.h"
#include "services/agent/tools/ToolUndo.h"

namespace tremvalo {

namespace {

constexpr double kMinExtent = 0.002;

const ArgType& rectType() {
  static const ArgType t{"RegionRectInput",
                         {{"x", ArgKind::number, true},
                          {"y", ArgKind::number, true},
                          {"w", ArgKind::number, true},
                          {"h", ArgKind::number, true}}};
  return t;
}

std::vector<ArgField> regionFields() {
  static const ArgType point{"RegionPointInput", {{"x", ArgKind::number, true}, {"y", ArgKind::number, true}}};
  static const ArgType keyframe{"RegionKeyframeInput",
                                {{"frame", ArgKind::integer, true}, {"rect", ArgKind::object, true, &rectType()}}};
  return {{"rect", ArgKind::object, false, &rectType()},
          {"points", ArgKind::array, false, &point, ArgKind::object},
          {"shape", ArgKind::string},
          {"style", ArgKind::string},
          {"radius", ArgKind::number},
          {"feather", ArgKind::number},
          {"label", ArgKind::string},
          {"startFrame", ArgKind::integer},
          {"endFrame", ArgKind::integer},
          {"padFrames", ArgKind::integer},
          {"keyframes", ArgKind::array, false, &keyframe, ArgKind::object}};
}

const ArgType& inputType() {
  static const ArgType add{"RegionAddInput", regionFields()};
  static const ArgType update = [] {
    ArgType t{"RegionUpdateInput", {{"id", ArgKind::string, true}}};
    for (ArgField& f : regionFields()) t.fields.push_back(std::move(f));
    t.fields.push_back({"clearKeyframes", ArgKind::boolean});
    t.fields.push_back({"enabled", ArgKind::boolean});
    return t;
  }();
  static const ArgType t{"SetBlurRegionsInput",
                         {{"clipId", ArgKind::string, true},
                          {"add", ArgKind::array, false, &add, ArgKind::object},
                          {"update", ArgKind::array, false, &update, ArgKind::object},
                          {"remove", ArgKind::array, false, nullptr, ArgKind::string},
                          {"clear", ArgKind::boolean}}};
  return t;
}

const Json* field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() || it->is_null() ? nullptr : &*it;
}

// Inside the frame and at least 0.002 wide and high.
RegionRect ruled(double x, double y, double w, double h) {
  RegionRect r;
  r.w = std::min(std::max(w, kMinExtent), 1.0);
  r.h = std::min(std::max(h, kMinExtent), 1.0);
  r.x = std::min(std::max(x, 0.0), 1.0 - r.w);
  r.y = std::min(std::max(y, 0.0), 1.0 - r.h);
  return r;
}

RegionRect rectFrom(const Json& r) {
  return ruled(r.at("x").get<double>(), r.at("y").get<double>(), r.at("w").get<double>(), r.at("h").get<double>());
}

struct Polygon {
  RegionRect box;  // unruled: minX, minY, W, H
  std::vector<RegionPoint> points;
};

Polygon polygonFrom(const Json& list) {
  if (list.size() < 3) throw ToolError{"points needs 3+ vertices."};
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (const Json& p : list) {
    const double x = p.at("x").get<double>(), y = p.at("y").get<double>();
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  const double w = std::max(maxX - minX, kMinExtent), h = std::max(maxY - minY, kMinExtent);
  Polygon out{{minX, minY, w, h}, {}};
  for (const Json& p : list) out.points.push_back({(p.at("x").get<double>() - minX) / w, (p.at("y").get<double>() - minY) / h});
  return out;
}

BlurRegion::Shape shapeFrom(const std::string& s) {
  if (s == "rectangle") return BlurRegion::Shape::rectangle;
  if (s == "ellipse") return BlurRegion::Shape::ellipse;
  throw ToolError{"shape must be rectangle or ellipse (polygon is implied by points)."};
}

BlurRegion::Style styleFrom(const std::string& s) {
  if (s == "gaussian") return BlurRegion::Style::gaussian;
  if (s == "pixelate") return BlurRegion::Style::pixelate;
  throw ToolError{"style must be gaussian or pixelate."};
}

double clampRadius(double r) { return std::min(std::max(r, 1.0), 200.0); }
double clampFeather(double f) { return std::min(std::max(f, 0.0), 100.0); }

int64_t checkedFrame(std::optional<int64_t> v) {
  if (!v) throw ToolError{"Frame values must lie within the timeline's frame range."};
  return *v;
}

// startFrame, endFrame and padFrames onto the region's offsets.
void applySpan(const Json& entry, BlurRegion& region, const Clip& clip) {
  const int64_t s0 = clip.startFrame, d = clip.durationFrames;
  const Json* start = field(entry, "startFrame");
  const Json* end = field(entry, "endFrame");
  const Json* padding = field(entry, "padFrames");
  const int64_t pad = padding ? std::min(std::max<int64_t>(padding->get<int64_t>(), 0), d) : 0;
  if (start) {
    const int64_t s = std::min(checkedFrame(checked::sub(checkedFrame(checked::sub(start->get<int64_t>(), pad)), s0)), d - 1);
    region.startOffset = s >= 1 ? std::optional(s) : std::nullopt;
  }
  if (end) {
    const int64_t e =
        std::max<int64_t>(std::min(checkedFrame(checked::sub(checkedFrame(checked::add(end->get<int64_t>(), pad)), s0)), d), 1);
    region.endOffset = e < d ? std::optional(e) : std::nullopt;
  }
  if (!start && !end && pad > 0) {
    if (region.startOffset) {
      const int64_t s = *region.startOffset - pad;
      region.startOffset = s >= 1 ? std::optional(s) : std::nullopt;
    }
    if (region.endOffset) {
      const int64_t e = checkedFrame(checked::add(*region.endOffset, pad));
      region.endOffset = e < d ? std::optional(e) : std::nullopt;
    }
  }
  if (region.startOffset && region.endOffset && *region.startOffset >= *region.endOffset)
    throw ToolError{"startFrame must be before endFrame (clip spans frames [" + std::to_string(s0) + ", " +
                    std::to_string(checked::addSat(s0, d)) + "))."};
}

std::optional<KeyframeTrack<RegionRect>> trackFrom(const Json& list, const Clip& clip) {
  if (list.empty()) return std::nullopt;
  KeyframeTrack<RegionRect> track;
  for (const Json& k : list) {
    const int64_t at =
        std::min(std::max<int64_t>(checkedFrame(checked::sub(k.at("frame").get<int64_t>(), clip.startFrame)), 0),
                 clip.durationFrames - 1);
    track.upsert({at, rectFrom(k.at("rect")), Interpolation::smooth});
  }
  return track;
}

BlurRegion buildRegion(const Json& entry, const Clip& clip) {
  BlurRegion region;
  if (const Json* points = field(entry, "points")) {
    Polygon polygon = polygonFrom(*points);
    const Json* rect = field(entry, "rect");
    region.rect = rect ? rectFrom(*rect) : ruled(polygon.box.x, polygon.box.y, polygon.box.w, polygon.box.h);
    region.points = std::move(polygon.points);
    region.shape = BlurRegion::Shape::polygon;
  } else {
    const Json* rect = field(entry, "rect");
    if (!rect) throw ToolError{"Each add entry needs rect {x,y,w,h} (or points)."};
    if (const Json* shape = field(entry, "shape")) region.shape = shapeFrom(shape->get<std::string>());
    region.rect = rectFrom(*rect);
  }
  if (const Json* style = field(entry, "style")) region.style = styleFrom(style->get<std::string>());
  if (const Json* label = field(entry, "label")) region.label = label->get<std::string>();
  region.radius = clampRadius(field(entry, "radius") ? entry.at("radius").get<double>() : 30);
  region.feather = clampFeather(field(entry, "feather") ? entry.at("feather").get<double>() : 12);
  region.enabled = true;
  applySpan(entry, region, clip);
  if (const Json* keyframes = field(entry, "keyframes")) region.rectTrack = trackFrom(*keyframes, clip);
  return region;
}

void applyUpdate(const Json& entry, BlurRegion& region, const Clip& clip) {
  if (const Json* points = field(entry, "points")) {
    Polygon polygon = polygonFrom(*points);
    region.rect = ruled(polygon.box.x, polygon.box.y, polygon.box.w, polygon.box.h);
    region.points = std::move(polygon.points);
    region.shape = BlurRegion::Shape::polygon;
  } else if (const Json* rect = field(entry, "rect")) {
    region.rect = rectFrom(*rect);
  }
  if (const Json* shape = field(entry, "shape")) {
    region.shape = shapeFrom(shape->get<std::string>());
    region.points.reset();
  }
  if (const Json* style = field(entry, "style")) region.style = styleFrom(style->get<std::string>());
  if (const Json* radius = field(entry, "radius")) region.radius = clampRadius(radius->get<double>());
  if (const Json* feather = field(entry, "feather")) region.feather = clampFeather(feather->get<double>());
  if (const Json* label = field(entry, "label")) {
    const std::string text = label->get<std::string>();
    region.label = text.empty() ? std::nullopt : std::optional(text);
  }
  if (const Json* enabled = field(entry, "enabled")) region.enabled = enabled->get<bool>();
  if (field(entry, "startFrame") || field(entry, "endFrame") || field(entry, "padFrames"))
    applySpan(entry, region, clip);
  if (const Json* clear = field(entry, "clearKeyframes"); clear && clear->get<bool>()) region.rectTrack.reset();
  if (const Json* keyframes = field(entry, "keyframes"))
    if (auto track = trackFrom(*keyframes, clip)) region.rectTrack = std::move(track);
}

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

Json regionSummary(const BlurRegion& r, const Clip& clip) {
  Json out{{"id", r.id},
           {"shape", std::string(toString(r.shape))},
           {"style", std::string(toString(r.style))},
           {"radius", r.radius},
           {"rect", Json{{"x", round4(r.rect.x)}, {"y", round4(r.rect.y)}, {"w", round4(r.rect.w)}, {"h", round4(r.rect.h)}}},
           {"frames", Json::array({checked::addSat(clip.startFrame, r.startOffset.value_or(0)),
                                   checked::addSat(clip.startFrame, r.endOffset.value_or(clip.durationFrames))})}};
  if (r.label) out["label"] = *r.label;
  if (r.feather != 12) out["feather"] = r.feather;
  if (!r.enabled) out["enabled"] = false;
  if (r.rectTrack && !r.rectTrack->keyframes.empty()) out["keyframes"] = r.rectTrack->keyframes.size();
  return out;
}

std::vector<const Json*> entries(const Json& args, const char* key) {
  std::vector<const Json*> out;
  if (const Json* list = field(args, key))
    for (const Json& e : *list) out.push_back(&e);
  return out;
}

}  // namespace

ToolResult ToolExecutor::setBlurRegions(EditorViewModel& editor, const Json& args) {
  decodeToolArgs(args, inputType(), "set_blur_regions");
  const std::string clipId = args.at("clipId").get<std::string>();
  const std::optional<Clip> found = editor.clipFor(clipId);
  if (!found) throw ToolError{"Clip not found: " + clipId};
  const Clip& clip = *found;
  if (clip.mediaType != ClipType::video && clip.mediaType != ClipType::image && clip.mediaType != ClipType::sequence)
    throw ToolError{"Clip " + clipId + " is a " + std::string(toString(clip.mediaType)) +
                    " clip; blur regions need a visual clip."};
  const auto adds = entries(args, "add");
  const auto updates = entries(args, "update");
  std::vector<std::string> removes;
  for (const Json* r : entries(args, "remove")) removes.push_back(r->get<std::string>());
  const bool clear = field(args, "clear") && args.at("clear").get<bool>();
  if (adds.empty() && updates.empty() && removes.empty() && !clear)
    throw ToolError{"Provide add, update, remove, or clear:true."};

  const std::vector<BlurRegion> current = clip.blurRegions.value_or(std::vector<BlurRegion>{});
  std::map<std::string, const BlurRegion*> byId;
  for (const BlurRegion& r : current) byId[r.id] = &r;
  for (const Json* u : updates) {
    const std::string id = u->at("id").get<std::string>();
    if (byId.count(id)) continue;
    std::string ids;
    for (const auto& [known, region] : byId) ids += (ids.empty() ? "" : ", ") + known;
    throw ToolError{"Blur region not found on clip: " + id + ". Current ids: " + ids};
  }
  for (const std::string& id : removes)
    if (!byId.count(id)) throw ToolError{"Blur region not found on clip: " + id + "."};

  std::vector<BlurRegion> added;
  for (const Json* a : adds) added.push_back(buildRegion(*a, clip));
  std::map<std::string, BlurRegion> updated;
  for (const Json* u : updates) {
    const std::string id = u->at("id").get<std::string>();
    BlurRegion copy = *byId.at(id);
    applyUpdate(*u, copy, clip);
    updated.insert_or_assign(id, std::move(copy));
  }

  const TimelineSnapshot snapshot = timelineSnapshot(editor);
  const std::string actionName = "Blur Regions (Agent)";
  tools::withUndoGroup(editor, actionName, [&] {
    editor.mutateClips({clipId}, actionName, [&](Clip& c) {
      std::vector<BlurRegion> list = clear ? std::vector<BlurRegion>{} : c.blurRegions.value_or(std::vector<BlurRegion>{});
      std::erase_if(list, [&](const BlurRegion& r) {
        return std::find(removes.begin(), removes.end(), r.id) != removes.end();
      });
      for (BlurRegion& r : list)
        if (auto it = updated.find(r.id); it != updated.end()) r = it->second;
      list.insert(list.end(), added.begin(), added.end());
      if (list.empty()) c.blurRegions.reset();
      else c.blurRegions = std::move(list);
    });
  });

  const std::optional<Clip> after = editor.clipFor(clipId);
  if (!after) return ToolResult::error("Clip vanished during edit: " + clipId);
  const Clip& now = *after;
  Json summaries = Json::array();
  for (const BlurRegion& r : now.blurRegions.value_or(std::vector<BlurRegion>{})) summaries.push_back(regionSummary(r, now));
  Json extra{{"blurRegions", std::move(summaries)}};
  if (!added.empty()) {
    Json ids = Json::array();
    for (const BlurRegion& r : added) ids.push_back(r.id);
    extra["addedIds"] = std::move(ids);
  }
  return mutationResult(editor, snapshot, {clipId}, extra,
                        {"Verify coverage visually: inspect_timeline at a frame inside each region's span."});
}

}  // namespace tremvalo
