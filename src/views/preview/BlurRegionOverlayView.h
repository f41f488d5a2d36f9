#pragma once
// The privacy blur regions of the selected clip while blur editing is on:
// each region's outline at the playhead (dashed and faint where it is not
// active), the selected one filled lightly with four corner handles. A drag
// on the clip outside every region draws a new rectangular region ("Add
// Blur Region"); a click on a region selects it, a drag moves it and a drag
// on a handle resizes it (each one "Move Blur Region" step on release).
//
// Without a clip to blur, and outside the clip's box, the pointer passes
// through to the canvas below. Over a region the pointer shows an open hand.
#include <optional>
#include <string>

#include "core/models/BlurRegion.h"
#include "core/models/Clip.h"
#include "services/preview/PreviewPanelModel.h"
#include "views/preview/CanvasOverlay.h"

namespace tremvalo {

class BlurRegionOverlayView : public CanvasOverlay {
  Q_OBJECT

 public:
  explicit BlurRegionOverlayView(EditorViewModel& editor, QWidget* parent = nullptr);

  // The selected clip's box in this view, before turning.
  std::optional<QRectF> clipBoxInView() const;
  // The rectangle being drawn, in overlay points.
  const std::optional<QRectF>& draftRect() const { return draft_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  enum class Grab { none, draw, move, corner };
  struct Hit {
    Grab grab = Grab::none;
    std::optional<std::string> regionId;
    preview_panel::Corner corner = preview_panel::Corner::topLeft;
  };
  // What a press at `point` (overlay points) would take hold of.
  Hit hitAt(const Clip& clip, QPointF point) const;
  std::optional<Clip> selectedClip() const;
  QRectF boxOf(const Clip& clip) const;
  int64_t offsetIn(const Clip& clip) const;
  void apply(QPointF total, bool commit);

  std::optional<std::string> clipId_;
  std::optional<std::string> regionId_;
  Grab grab_ = Grab::none;
  preview_panel::Corner corner_ = preview_panel::Corner::topLeft;
  QPointF pressAt_;       // overlay points
  QPointF pressInBox_;    // from the box's top left, unturned
  bool dragging_ = false;
  std::optional<RegionRect> dragStartRect_;
  std::optional<Clip> clipBefore_;
  std::optional<QRectF> draft_;
};

}  // namespace tremvalo
