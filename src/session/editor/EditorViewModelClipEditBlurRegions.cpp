// Edits of a clip's privacy blur regions: adding one drawn on the preview,
// removing, moving and resizing it (a keyframe at the playhead once it is
// tracked), stamping and clearing its tracking.
#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {
namespace {

// A gesture's rectangle inside the picture and at least 0.002 wide and
// high; a side that is not a number is taken as the smallest one, a corner
// that is not a number as 0.
RegionRect clamped(RegionRect r) {
  if (std::isnan(r.w)) r.w = 0.002;
  if (std::isnan(r.h)) r.h = 0.002;
  if (std::isnan(r.x)) r.x = 0;
  if (std::isnan(r.y)) r.y = 0;
  return r.normalized();
}

BlurRegion* findRegion(Clip& clip, const std::string& regionId) {
  if (!clip.blurRegions) return nullptr;
  auto& regions = *clip.blurRegions;
  auto it = std::find_if(regions.begin(), regions.end(), [&](const BlurRegion& r) { return r.id == regionId; });
  return it == regions.end() ? nullptr : &*it;
}

bool tracked(const BlurRegion& r) { return r.rectTrack && !r.rectTrack->empty(); }

}  // namespace

void EditorViewModel::mutateRegion(Clip& clip, const std::string& regionId, BlurRegionChange change) {
  if (BlurRegion* region = findRegion(clip, regionId)) change(*region);
}

void EditorViewModel::writeBlurRegionRect(Clip& clip, const std::string& regionId, const RegionRect& rect) const {
  // The playhead is not held to the clip's span.
  auto frame = checked::sub(playheadState_->timelineFrame(), clip.startFrame);
  BlurRegion* region = findRegion(clip, regionId);
  if (!region || !frame) return;
  const RegionRect r = clamped(rect);
  if (tracked(*region)) {
    region->rectTrack->upsert({*frame, r, Interpolation::smooth});
  } else {
    region->rect = r;
  }
}

std::string EditorViewModel::addBlurRegion(const std::string& clipId, const RegionRect& rect, BlurRegion::Shape shape) {
  BlurRegion region = BlurRegion::drawn(shape, clamped(rect));
  const std::string id = region.id;
  commitClipPropertyNamed(clipId, "Add Blur Region", [&](Clip& c) {
    if (!c.blurRegions) c.blurRegions.emplace();
    c.blurRegions->push_back(region);
  });
  setSelectedBlurRegionId(id);
  return id;
}

void EditorViewModel::removeBlurRegion(const std::string& clipId, const std::string& regionId) {
  if (selectedBlurRegionId_ == regionId) setSelectedBlurRegionId(std::nullopt);
  commitClipPropertyNamed(clipId, "Remove Blur Region", [&](Clip& c) {
    if (!c.blurRegions) return;
    std::erase_if(*c.blurRegions, [&](const BlurRegion& r) { return r.id == regionId; });
    // A clip without regions stores no list.
    if (c.blurRegions->empty()) c.blurRegions.reset();
  });
}

void EditorViewModel::commitBlurRegionRect(const std::string& clipId, const std::string& regionId,
                                           const RegionRect& rect) {
  commitClipProperty(clipId, [&](Clip& c) { writeBlurRegionRect(c, regionId, rect); });
}

void EditorViewModel::applyBlurRegionRect(const std::string& clipId, const std::string& regionId,
                                          const RegionRect& rect) {
  applyClipProperty(clipId, false, [&](Clip& c) { writeBlurRegionRect(c, regionId, rect); });
}

void EditorViewModel::stampBlurRegionKeyframe(const std::string& clipId, const std::string& regionId) {
  auto at = findClip(clipId);
  if (!at) return;
  Clip probe = storedClip(*at);
  auto frame = checked::sub(playheadState_->timelineFrame(), probe.startFrame);
  if (!frame || !findRegion(probe, regionId)) return;
  commitClipPropertyNamed(clipId, "Blur Region Keyframe", [&](Clip& c) {
    mutateRegion(c, regionId, [&](BlurRegion& r) {
      // Not clamped: the stamp keeps exactly where the region is.
      const RegionRect now = r.rectTrack ? r.rectTrack->sample(*frame, r.rect) : r.rect;
      if (!r.rectTrack) r.rectTrack.emplace();
      r.rectTrack->upsert({*frame, now, Interpolation::smooth});
    });
  });
}

void EditorViewModel::clearBlurRegionKeyframes(const std::string& clipId, const std::string& regionId) {
  auto at = findClip(clipId);
  if (!at) return;
  auto frame = checked::sub(playheadState_->timelineFrame(), storedClip(*at).startFrame);
  if (!frame) return;
  commitClipPropertyNamed(clipId, "Clear Blur Tracking", [&](Clip& c) {
    mutateRegion(c, regionId, [&](BlurRegion& r) {
      // The region stays where it was at the playhead.
      if (r.rectTrack) r.rect = r.rectTrack->sample(*frame, r.rect);
      r.rectTrack.reset();
    });
  });
}

void EditorViewModel::updateBlurRegion(const std::string& clipId, const std::string& regionId,
                                       const std::string& actionName, BlurRegionChange change) {
  commitClipPropertyNamed(clipId, actionName, [&](Clip& c) { mutateRegion(c, regionId, change); });
}

}  // namespace tremvalo
