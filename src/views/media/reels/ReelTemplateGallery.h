#pragma once
// The five reel frame templates as a grid of cells, each a small 9:16
// drawing of the framing, the template's symbol and its label, the
// description as tooltip. A click reports the template; the caller keeps
// the selection and hands it back through setSelected. Main thread.
#include <functional>

#include "engine/reels/ReelRecords.h"
#include "views/media/reels/AdaptiveGrid.h"

class QPainter;

namespace tremvalo {

class ReelTemplateGallery : public AdaptiveGrid {
 public:
  ReelTemplateGallery(ReelFrameTemplate selected, std::function<void(ReelFrameTemplate)> onSelect,
                      QWidget* parent = nullptr);
  void setSelected(ReelFrameTemplate selected);

  // The schematic drawing of a template in a w × h portrait.
  static void paintPreview(QPainter& painter, ReelFrameTemplate t, const QRectF& box);
};

}  // namespace tremvalo
