#pragma once
// The crop and blur-region overlays' arithmetic, apart from their widgets:
// which clip they edit, where the crop window and the regions lie on the
// clip box, and how a drag changes a crop or a region's rectangle. Pure
// functions of plain values, or of the session's state (main thread).
//
// Box coordinates: overlay points, origin top left, y downwards; a drag's
// translation is given along the box's own (unturned) axes.
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <optional>

#include "core/models/BlurRegion.h"
#include "core/models/Clip.h"
#include "core/models/Transform.h"
#include "services/preview/PreviewPanelModel.h"

namespace tremvalo {
class EditorViewModel;
}

namespace tremvalo::preview_panel {

// The one selected clip of the active timeline that can be cropped or
// blurred: on a track that is not audio, not a text clip. None when there
// is none or more than one; `mediaTabGate` also gives none on a media tab.
std::optional<Clip> singleFrameClip(const EditorViewModel& editor, bool mediaTabGate);

// A window translation turned into the axes of a box turned by `degrees`.
QPointF alongBox(QPointF translation, double degrees);

// ---- Crop ----

// The crop at a timeline frame: the keyed crop when the clip has a crop
// track, else its crop.
Crop cropAt(const Clip& clip, int64_t frame);
// Width ÷ height in pixels that a lock asks for; none for free and original.
std::optional<double> cropLockRatio(CropAspectLock lock);
// The source's width ÷ height when its media item knows both.
std::optional<double> sourcePixelAspect(const EditorViewModel& editor, const Clip& clip);
// The part of the box that the crop keeps.
QRectF cropWindow(const Crop& crop, const QRectF& box);
// The window moved by d, its size kept, stopping at the frame's edges.
Crop pannedCrop(const Crop& start, QPointF d, const QRectF& box);
// A corner dragged by d. `lockedRatio`: the window's width ÷ height in
// frame fractions that the aspect lock asks for (the target ratio over the
// source's aspect); none resizes freely, keeping 5 % of the frame.
Crop resizedCrop(const Crop& start, Corner corner, QPointF d, const QRectF& box, std::optional<double> lockedRatio);

// ---- Blur regions ----

// Where a region's rectangle (fractions of the box) lies on screen.
QRectF regionScreenRect(const RegionRect& r, const QRectF& box);
// The region moved by d points, its size kept, inside the frame.
RegionRect movedRegion(const RegionRect& r, QPointF d, const QRectF& box);
// A corner of the region dragged by d points.
RegionRect resizedRegion(const RegionRect& r, Corner corner, QPointF d, const QRectF& box);
// The region a drawing drag from `from` to `to` (both relative to the box's
// top left) adds; none for a click or a drag of 6 points or less either way.
std::optional<RegionRect> drawnRegion(QPointF from, QPointF to, const QRectF& box);

}  // namespace tremvalo::preview_panel
