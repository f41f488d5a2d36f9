#pragma once
// The frame around the selected clip on the canvas: drag inside to move it
// (snapping to the canvas edges and centre), drag a corner to resize it
// (keeping the source's shape; a text clip scales its font instead). Each
// drag changes the clip live and commits one undo step on release.
//
// Without a selected clip, and outside the frame and its handles, the
// pointer passes through to the canvas below.
#include <optional>
#include <string>

#include "core/models/Transform.h"
#include "services/preview/PreviewPanelModel.h"
#include "views/preview/CanvasOverlay.h"

namespace tremvalo {

class TransformOverlayView : public CanvasOverlay {
  Q_OBJECT

 public:
  explicit TransformOverlayView(EditorViewModel& editor, QWidget* parent = nullptr);

  // The selected clip's box and its handles' centres, in this view.
  std::optional<QRectF> clipBoxInView() const;
  bool guideX() const { return guideX_; }
  bool guideY() const { return guideY_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void follow() override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  // What the overlay draws: the selected clip's transform at the playhead
  // (none without one), in which content rectangle, and the guides.
  struct Drawn {
    std::optional<Transform> transform;
    QRectF content;
    bool guideX = false, guideY = false;
    bool operator==(const Drawn&) const = default;
  };
  Drawn drawn() const;

  enum class Grab { none, move, corner };
  // What a press at p grabs of the clip (in the box's own turned frame).
  std::optional<std::pair<Grab, preview_panel::Corner>> grabAt(QPointF p, const Clip& clip) const;
  void apply(QPointF total, bool commit);

  std::optional<std::string> clipId_;
  Grab grab_ = Grab::none;
  preview_panel::Corner corner_ = preview_panel::Corner::topLeft;
  QPointF pressAt_;
  bool dragging_ = false;
  std::optional<Transform> dragStart_;
  std::optional<double> startFontScale_;
  std::optional<Drawn> shown_;  // what the last paint drew
  bool guideX_ = false;
  bool guideY_ = false;
};

}  // namespace tremvalo
