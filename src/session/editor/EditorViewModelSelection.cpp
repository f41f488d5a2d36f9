// Select forward, the marked timeline range, the zoom floor and placing a
// clip into a layout slot.
#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "session/editor/EditorViewModel.h"

#include <string_view>
#include <unordered_set>

namespace tremvalo {
namespace {

// 0...1, not-a-number taken as 0.
double clampedAnchor(double a) { return std::isnan(a) ? 0 : std::clamp(a, 0.0, 1.0); }

Transform rectTransform(const LayoutRect& r) {
  Transform t;
  t.centerX = r.x + r.w / 2;
  t.centerY = r.y + r.h / 2;
  t.width = r.w;
  t.height = r.h;
  return t;
}

}  // namespace

// None when no selected id is on the active timeline, even if the selection itself is not empty.
std::optional<std::string> EditorViewModel::forwardSelectionAnchorId() const {
  const Clip* best = nullptr;
  const auto& tracks = activeTimeline().tracks;
  // Earliest start first, then the higher track, then stored order.
  for (size_t ti = 0; ti < tracks.size(); ++ti)
    for (const Clip& c : tracks[ti].clips) {
      if (!selectedClipIds_.count(c.id)) continue;
      // The strict comparison keeps the first clip found among equal starts; with <= the last one
      // would win and turn the tie order round.
      if (!best || c.startFrame < best->startFrame) best = &c;
    }
  if (!best) return std::nullopt;
  return best->id;
}

// Starts are compared, not extents: from an anchor at frame 100, clips starting at 100 and 250 are
// taken, while one that starts at 90 and runs past 100 is not. An id that is not found leaves the
// selection as it was.
void EditorViewModel::selectForward(const std::string& clipId, SelectForwardScope scope) {
  auto at = findClip(clipId);
  if (!at) return;
  const auto& tracks = activeTimeline().tracks;
  const int64_t from = tracks[at->trackIndex].clips[at->clipIndex].startFrame;
  std::set<std::string> chosen{clipId};
  for (size_t ti = 0; ti < tracks.size(); ++ti) {
    if (scope == SelectForwardScope::track && static_cast<int64_t>(ti) != at->trackIndex) continue;
    for (const Clip& c : tracks[ti].clips)
      if (c.startFrame >= from) chosen.insert(c.id);
  }
  // Widening comes after the track and start tests, so linked partners join even from other tracks
  // in track scope, or when they start before the anchor.
  setSelectedClipIds(expandToLinkGroup(chosen));
  setSelectedGap(std::nullopt);
  setSelectedTimelineRange(std::nullopt);
}

// One pass collects the link groups of the given clips, the next adds the other members. A clip
// has at most one group, so a single round reaches them all. Ids not on the timeline stay in the
// result.
std::set<std::string> EditorViewModel::expandToLinkGroup(const std::set<std::string>& clipIds) const {
  // Hashed views of the ids: a marquee over thousands of clips asks this on
  // every pointer move.
  const auto& tracks = activeTimeline().tracks;
  // These views point into clipIds, and those in groups into the clips' own strings; additions go
  // to a separate copy, so no view is left dangling.
  std::unordered_set<std::string_view> wanted(clipIds.begin(), clipIds.end());
  std::unordered_set<std::string_view> groups;
  for (const Track& t : tracks)
    for (const Clip& c : t.clips)
      if (c.linkGroupId && wanted.count(c.id)) groups.insert(*c.linkGroupId);
  if (groups.empty()) return clipIds;
  std::set<std::string> widened = clipIds;
  for (const Track& t : tracks)
    for (const Clip& c : t.clips)
      if (c.linkGroupId && !wanted.count(c.id) && groups.count(*c.linkGroupId)) widened.insert(widened.end(), c.id);
  return widened;
}

// Answers from a cached index and rebuilds it when it no longer matches. Locations come in track
// order, then clip order, not in the order of the ids. The reference is to the cache itself, so a
// later call may change what it shows.
const std::vector<ClipLocation>& EditorViewModel::selectedClipLocations() const {
  SelectionIndex& index = selectionIndex_;
  const Timeline& active = activeTimeline();
  const auto holds = [&] {
    if (!index.built || index.timelineId != active.id || index.selection != selectedClipIds_) return false;
    // Ids not on the timeline when it was made may have come since.
    if (index.locations.size() != index.selection.size() && index.revision != timelineRenderRevision_) return false;
    // Each remembered place must still hold the same clip. An edit that leaves the selected clips
    // where they were thus keeps the index, while a move or a removal forces a rebuild.
    for (size_t i = 0; i < index.locations.size(); ++i) {
      const ClipLocation& at = index.locations[i];
      if (!checked::validIndex(at.trackIndex, active.tracks.size())) return false;
      const auto& clips = active.tracks[static_cast<size_t>(at.trackIndex)].clips;
      if (!checked::validIndex(at.clipIndex, clips.size()) ||
          clips[static_cast<size_t>(at.clipIndex)].id != *index.ids[i])
        return false;
    }
    return true;
  };
  if (holds()) {
    index.revision = timelineRenderRevision_;
    return index.locations;
  }
  // The selection is copied first because ids will hold pointers into this copy; the set and the
  // pointers must be replaced together.
  index.selection = selectedClipIds_;
  index.timelineId = active.id;
  index.revision = timelineRenderRevision_;
  index.locations.clear();
  index.ids.clear();
  index.built = true;
  if (!index.selection.empty())
    for (size_t ti = 0; ti < active.tracks.size(); ++ti) {
      const auto& clips = active.tracks[ti].clips;
      for (size_t ci = 0; ci < clips.size(); ++ci) {
        // Looked up in the index's own copy, not in selectedClipIds_, so that the pointer kept
        // below stays good when the live selection changes.
        auto found = index.selection.find(clips[ci].id);
        if (found == index.selection.end()) continue;
        index.locations.push_back({static_cast<int64_t>(ti), static_cast<int64_t>(ci)});
        index.ids.push_back(&*found);
      }
    }
  return index.locations;
}

// Without a frame the playhead is used. The other end is kept even when it now lies earlier: 100
// to 200 with the start marked at 300 becomes 300 to 200. With no range yet, both ends fall on the
// mark.
void EditorViewModel::markTimelineRangeStart(std::optional<int64_t> atFrame) {
  const int64_t s = std::max<int64_t>(atFrame.value_or(playheadState_->timelineFrame()), 0);
  const int64_t end = selectedTimelineRange_ ? selectedTimelineRange_->endFrame : s;
  setSelectedTimelineRange(TimelineRangeSelection{s, end});
}

void EditorViewModel::markTimelineRangeEnd(std::optional<int64_t> atFrame) {
  const int64_t e = std::max<int64_t>(atFrame.value_or(playheadState_->timelineFrame()), 0);
  const int64_t start = selectedTimelineRange_ ? selectedTimelineRange_->startFrame : e;
  setSelectedTimelineRange(TimelineRangeSelection{start, e});
}

// Negative frames become 0, but the order of the ends is left as given.
void EditorViewModel::setTimelineRange(int64_t startFrame, int64_t endFrame) {
  setSelectedTimelineRange(
      TimelineRangeSelection{std::max<int64_t>(startFrame, 0), std::max<int64_t>(endFrame, 0)});
}

// Puts reversed ends in order, so 300 to 200 becomes 200 to 300, and clears a range whose ends are
// equal, such as one with a single mark.
void EditorViewModel::keepValidTimelineRangeOrClear() {
  if (!selectedTimelineRange_) return;
  const int64_t lo = std::min(selectedTimelineRange_->startFrame, selectedTimelineRange_->endFrame);
  const int64_t hi = std::max(selectedTimelineRange_->startFrame, selectedTimelineRange_->endFrame);
  if (lo < hi) {
    setSelectedTimelineRange(TimelineRangeSelection{lo, hi});
  } else {
    setSelectedTimelineRange(std::nullopt);
  }
}

double EditorViewModel::minZoomScale() const {
  constexpr double kFloor = 0.05;
  const int64_t total = activeTimeline().totalFrames();
  // Written as a negated comparison so that a not-a-number width also takes the fallback.
  if (total <= 0 || !(timelineVisibleWidth_ > 0)) return kFloor;
  // With a width of 1300 and 4000 frames this gives 1200 / 12000 = 0.1. The result may go below
  // kFloor, which is the answer for an empty timeline or a narrow view, not a lower bound.
  const double w = timelineVisibleWidth_ - 100;
  if (!(w > 0)) return kFloor;
  // At this zoom the whole timeline is a third of the usable width.
  return std::clamp(w / (static_cast<double>(total) * 3), 0.0001, 40.0);
}

// Fit places the whole picture inside the rect and leaves space; otherwise the source is cropped
// to the slot's shape and fills it. Rect sides are fractions of the canvas.
EditorViewModel::LayoutPlacement EditorViewModel::layoutPlacement(const Clip& clip, const LayoutRect& rect,
                                                                  LayoutFit fit, double anchorX,
                                                                  double anchorY) const {
  const double ax = clampedAnchor(anchorX);
  const double ay = clampedAnchor(anchorY);
  const double x = rect.x, y = rect.y, w = rect.w, h = rect.h;
  LayoutPlacement out;

  if (fit == LayoutFit::fit) {
    // Here k is width over height in canvas fractions. Without it the picture is stretched over
    // the rect.
    auto k = mediaCanvasAspect(clip);
    if (!k || !(*k > 0)) {
      out.transform = rectTransform(rect);
      return out;
    }
    // The side that runs out first sets the size: w 0.5, h 1 and k 1 give a 0.5 by 0.5 picture.
    const bool fullHeight = w >= h * *k;
    const double width = fullHeight ? h * *k : w;
    const double height = fullHeight ? h : w / *k;
    out.transform.width = width;
    out.transform.height = height;
    // The anchor shares out the free space, 0 at the left and 1 at the right. On the axis that is
    // filled there is none, so its anchor has no effect.
    out.transform.centerX = x + (w - width) * ax + width / 2;
    out.transform.centerY = y + (h - height) * ay + height / 2;
    return out;
  }

  Crop& crop = out.crop;
  if (auto source = sourceDimensions(clip)) {
    const Timeline& active = activeTimeline();
    const double canvas =
        static_cast<double>(active.width) / static_cast<double>(std::max<int64_t>(active.height, 1));
    // The canvas aspect turns fractions into a real shape: half the width at full height on 1920
    // by 1080 is 0.5 * 1.778 = 0.889.
    const double slot = h > 0 ? (w / h) * canvas : canvas;
    const double aspect = static_cast<double>(source->width) / static_cast<double>(source->height);
    if (slot > 0 && std::abs(aspect - slot) >= 0.0001) {
      if (slot < aspect) {  // wider than the slot: crop the sides
        // A 1.778 source in that 0.889 slot loses 1 - 0.5 = 0.5 of its width; an anchor of 0.5
        // takes 0.25 from each side.
        const double total = 1 - slot / aspect;
        crop.left = total * ax;
        crop.right = total - crop.left;
      } else {  // taller: crop top and bottom
        const double total = 1 - aspect / slot;
        crop.top = total * ay;
        crop.bottom = total - crop.top;
      }
    }
  }
  const double visibleW = std::max(1 - crop.left - crop.right, 0.0);
  const double visibleH = 1 - crop.top - crop.bottom;
  // Both parts are divisors below, so nothing visible means the plain rect.
  if (!(visibleW > 0 && visibleH > 0)) {
    out.transform = rectTransform(rect);
    return out;
  }
  // The whole source is placed so that its cropped part covers the slot.
  const double width = w / visibleW;
  const double height = h / visibleH;
  out.transform.width = width;
  out.transform.height = height;
  // The cropped left part hangs outside the slot. In the example width is 1 and x is 0, so the
  // centre is 0 - 0.25 + 0.5 = 0.25, the middle of the slot.
  out.transform.centerX = x - crop.left * width + width / 2;
  out.transform.centerY = y - crop.top * height + height / 2;
  return out;
}

}  // namespace tremvalo
