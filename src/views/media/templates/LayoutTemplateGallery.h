#pragma once
// The layout templates as a grid of diagrams: each cell draws its
// template's own layout to scale (windows numbered, overlays on top) in a
// box of the canvas's aspect, with the template's name below and its
// description as tooltip. A click reports the template. Main thread.
#include <functional>

#include "views/media/reels/AdaptiveGrid.h"
#include "views/media/templates/LayoutTemplate.h"

class QPainter;

namespace tremvalo {

class LayoutTemplateGallery : public AdaptiveGrid {
 public:
  LayoutTemplateGallery(const std::string& selectedId, double canvasAspect,
                        std::function<void(const LayoutTemplate&)> onSelect, QWidget* parent = nullptr);

  // The windows of a layout inside `area` (the 2-pixel inset included).
  static void paintSlots(QPainter& painter, VideoLayout layout, const QRectF& area);
};

}  // namespace tremvalo
