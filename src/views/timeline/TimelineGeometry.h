#pragma once
// The timeline's layout numbers, in one small value built afresh for every
// draw, layout pass and pointer event: points per frame, the 24-point
// ruler, the 60-point band above the first lane, where each lane begins,
// where a clip's rectangle lies, which lane or new-lane slot a y falls
// into and where a clip's fade handles sit.
//
// Coordinates are those of the canvas: y grows downwards from the top of
// the content, frame f lies at x = headerWidth + f × pixelsPerFrame.
//
//   y 0 ─ ruler ─ 24 ─ empty band ─ 84 ─ lane 0 ─ lane 1 ─ …
#include <cstdint>
#include <optional>
#include <vector>

#include <QRectF>

#include "core/models/Clip.h"
#include "core/models/Timeline.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

using TrackDropTarget = EditorViewModel::TrackDropTarget;
// FadeEdge (left: fade-in, right: fade-out) comes with the clip model.


struct TimelineGeometry {
  static constexpr double kRulerHeight = 24;
  static constexpr double kTopBand = 60;
  static constexpr double kFirstLaneY = kRulerHeight + kTopBand;  // 84
  static constexpr double kDefaultLaneHeight = 50;

  double pixelsPerFrame = 1;
  double headerWidth = 0;
  double rulerHeight = kRulerHeight;
  int64_t trackCount = 0;
  std::vector<double> trackHeights;
  QRectF bounds;
  std::vector<double> cumulativeY;

  TimelineGeometry() = default;
  // The session's zoom and active timeline.
  TimelineGeometry(const EditorViewModel& editor, const QRectF& bounds, double headerWidth = 0);
  TimelineGeometry(double pixelsPerFrame, const Timeline& timeline, const QRectF& bounds, double headerWidth = 0);

  double x(int64_t frame) const { return headerWidth + pixelsPerFrame * static_cast<double>(frame); }
  // The lane's top and height; the ruler's bottom and 50 outside the list.
  double laneTop(int64_t i) const;
  double laneHeight(int64_t i) const;
  double laneBottom(int64_t i) const { return laneTop(i) + laneHeight(i); }
  // The bottom of the last lane; the top of the first lane without lanes.
  double contentBottom() const;

  QRectF clipRect(const Clip& clip, int64_t trackIndex) const;
  // The same for a start and duration, without a clip.
  QRectF laneRect(int64_t startFrame, int64_t durationFrames, int64_t trackIndex) const;
  int64_t trackAt(double y) const;
  TrackDropTarget dropTargetAt(double y) const;
  std::optional<double> insertionLineY(const TrackDropTarget& target) const;
  std::optional<double> ghostY(const TrackDropTarget& target, double height) const;
  // The 14 × 14 hit square of a fade handle of the clip drawn in rect.
  static QRectF fadeKneeRect(const Clip& clip, FadeEdge edge, const QRectF& rect);
};

}  // namespace tremvalo
