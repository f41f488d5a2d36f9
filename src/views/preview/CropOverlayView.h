#pragma once
// The crop window over the selected clip while crop editing is on: the box
// outside the window is dimmed, the window carries a rule-of-thirds grid,
// an outline and four corner handles, and everything turns with the clip.
// Dragging inside the window moves it over the frame; dragging a handle
// resizes it, freely or at the editor's aspect lock. Each drag changes
// the clip live and commits one "Change Crop" step on release.
//
// Without a clip to crop, and outside the window and its handles, the
// pointer passes through to the canvas below. Over the window the pointer
// shows an open hand.
#include <optional>
#include <string>

#include "core/models/Clip.h"
#include "core/models/Transform.h"
#include "services/preview/PreviewPanelModel.h"
#include "views/preview/CanvasOverlay.h"

namespace tremvalo {

class CropOverlayView : public CanvasOverlay {
  Q_OBJECT

 public:
  explicit CropOverlayView(EditorViewModel& editor, QWidget* parent = nullptr);

  // The selected clip's crop window on screen before turning (none without
  // a clip to crop).
  std::optional<QRectF> cropWindowInView() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  enum class Grab { none, pan, corner };
  struct Hit {
    Grab grab = Grab::none;
    preview_panel::Corner corner = preview_panel::Corner::topLeft;
  };
  // What a press at `point` (overlay points) would take hold of.
  Hit hitAt(const Clip& clip, QPointF point) const;
  std::optional<Clip> selectedClip() const;
  QRectF boxOf(const Clip& clip) const;
  void apply(QPointF total, bool commit);

  std::optional<std::string> clipId_;
  Grab grab_ = Grab::none;
  preview_panel::Corner corner_ = preview_panel::Corner::topLeft;
  QPointF pressAt_;
  bool dragging_ = false;
  std::optional<Crop> dragStart_;
};

}  // namespace tremvalo
