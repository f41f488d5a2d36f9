/*
 * Turns the lane heights of a timeline into positions and answers pointer queries from them. The
 * constructor sums the heights once into cumulativeY, and the other methods read only that
 * snapshot, so a geometry must be rebuilt after lanes, heights or zoom change. Drop handling goes
 * from a y to a target, then from the target to an insertion line and a ghost position.
 */
#include "views/timeline/TimelineGeometry.h"

#include <algorithm>

namespace tremvalo {

TimelineGeometry::TimelineGeometry(const EditorViewModel& editor, const QRectF& bounds, double headerWidth)
    : TimelineGeometry(editor.zoomScale(), editor.activeTimeline(), bounds, headerWidth) {}

// Each lane starts where the one before it ends: heights 50 and 70 give tops 84 and 134, and a
// content bottom of 204.
TimelineGeometry::TimelineGeometry(double ppf, const Timeline& timeline, const QRectF& b, double header)
    : pixelsPerFrame(ppf), headerWidth(header), trackCount(static_cast<int64_t>(timeline.tracks.size())), bounds(b) {
  trackHeights.reserve(timeline.tracks.size());
  cumulativeY.reserve(timeline.tracks.size());
  double y = kFirstLaneY;
  for (const Track& t : timeline.tracks) {
    trackHeights.push_back(t.displayHeight);
    cumulativeY.push_back(y);
    y += t.displayHeight;
  }
}

double TimelineGeometry::laneTop(int64_t i) const {
  return i >= 0 && i < static_cast<int64_t>(cumulativeY.size()) ? cumulativeY[static_cast<size_t>(i)] : rulerHeight;
}

double TimelineGeometry::laneHeight(int64_t i) const {
  return i >= 0 && i < static_cast<int64_t>(trackHeights.size()) ? trackHeights[static_cast<size_t>(i)]
                                                                   : kDefaultLaneHeight;
}

double TimelineGeometry::contentBottom() const {
  if (trackCount == 0) return kFirstLaneY;
  return laneBottom(trackCount - 1);
}

// Leaves 2 points free above and below. At 2 points per frame with no header, frame 10 for 30
// frames on a first lane of height 50 gives x 20, y 86, width 60, height 46.
QRectF TimelineGeometry::laneRect(int64_t startFrame, int64_t durationFrames, int64_t trackIndex) const {
  const bool inside = trackIndex >= 0 && trackIndex < static_cast<int64_t>(trackHeights.size());
  const double top = inside ? cumulativeY[static_cast<size_t>(trackIndex)] : rulerHeight;
  const double height = inside ? trackHeights[static_cast<size_t>(trackIndex)] - 4 : 46;
  return {x(startFrame), top + 2, pixelsPerFrame * static_cast<double>(durationFrames), height};
}

QRectF TimelineGeometry::clipRect(const Clip& clip, int64_t trackIndex) const {
  return laneRect(clip.startFrame, clip.durationFrames, trackIndex);
}

// Clamps to the nearest lane. It also returns 0 when there are no lanes, so check trackCount
// before indexing.
int64_t TimelineGeometry::trackAt(double y) const {
  for (int64_t i = 0; i < trackCount; ++i)
    if (y < laneBottom(i)) return i;
  return std::max<int64_t>(trackCount - 1, 0);
}

TrackDropTarget TimelineGeometry::dropTargetAt(double y) const {
  if (trackCount == 0) return TrackDropTarget::newTrackAt(0);
  if (y < laneTop(0)) return TrackDropTarget::newTrackAt(0);
  // The gap test must precede the lane test, as its band reaches 10 points into both neighbours.
  // With a boundary at 134, y from 124 to 144 means a new lane.
  for (int64_t i = 0; i + 1 < trackCount; ++i)
    if (laneBottom(i) - 10 <= y && y <= laneTop(i + 1) + 10) return TrackDropTarget::newTrackAt(i + 1);
  if (y >= laneBottom(trackCount - 1)) return TrackDropTarget::newTrackAt(trackCount);
  for (int64_t i = 0; i < trackCount; ++i)
    if (y < laneBottom(i)) return TrackDropTarget::existingTrack(i);
  return TrackDropTarget::existingTrack(trackCount - 1);
}

std::optional<double> TimelineGeometry::insertionLineY(const TrackDropTarget& target) const {
  if (target.kind == TrackDropTarget::Kind::existingTrack) return std::nullopt;
  const int64_t i = target.index;
  if (trackCount == 0) return rulerHeight + kTopBand;
  if (i <= 0) return cumulativeY.front();
  if (i < trackCount) return cumulativeY[static_cast<size_t>(i)];
  return laneBottom(trackCount - 1);
}

// The ghost sits above its line, except past the last lane or on an empty timeline, where it hangs
// below.
std::optional<double> TimelineGeometry::ghostY(const TrackDropTarget& target, double height) const {
  const std::optional<double> line = insertionLineY(target);
  if (!line) return std::nullopt;
  return target.index < trackCount ? *line - height : *line;
}

QRectF TimelineGeometry::fadeKneeRect(const Clip& clip, FadeEdge edge, const QRectF& rect) {
  const double ppf = clip.durationFrames > 0 ? rect.width() / static_cast<double>(clip.durationFrames) : 0;
  const int64_t knee = edge == FadeEdge::left ? std::min(clip.durationFrames, clip.fadeInFrames)
                                               : std::max<int64_t>(clip.durationFrames - clip.fadeOutFrames, 0);
  double kx = rect.left() + ppf * static_cast<double>(knee);
  // Keeps the handle 13 points inside the clip's edges; on a clip 20 points wide the margin
  // shrinks to 10 and both handles meet in the middle.
  const double margin = std::max(std::min(rect.width() / 2, 13.0), 0.0);
  kx = std::max(kx, rect.left() + margin);
  kx = std::min(kx, rect.right() - margin);
  return {kx - 7, rect.top() + 13, 14, 14};
}

}  // namespace tremvalo
