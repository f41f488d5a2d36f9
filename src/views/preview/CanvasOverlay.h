#pragma once
// What the canvas's editing overlays share: the editor, the part of the
// overlay that shows the frame, following the selection, the timeline,
// the tab, the editing mode and the playhead (follow(): a redraw, unless
// the overlay knows it would draw the same), and turning a point into the
// frame of a clip box that is turned about its centre.
#include <QPointer>
#include <QWidget>

#include <optional>

#include "services/preview/PreviewPanelModel.h"

class QPainter;

namespace tremvalo {

class EditorViewModel;

class CanvasOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kHandleSize = 8;
  // Drags shorter than this change nothing.
  static constexpr double kDragThreshold = 10;

 protected:
  CanvasOverlay(EditorViewModel& editor, QWidget* parent);

  // The session changed in a way the overlay may show. The overlay lies
  // over the viewer's picture, so a redraw repaints the picture too: an
  // overlay that can tell what it draws redraws only when that changes.
  virtual void follow() { update(); }

  // The part of the overlay that shows the timeline's frame.
  QRectF contentRect() const;
  // `point` of the overlay in the unturned frame of `box`, which is drawn
  // turned by `degrees` about its centre.
  static QPointF unturned(QPointF point, const QRectF& box, double degrees);
  // Turns the painter by `degrees` about the box's centre.
  static void turnAbout(QPainter& p, const QRectF& box, double degrees);
  static QRectF handleAt(QPointF centre);
  // The corner of `r` whose handle (grown by `slack` each way) holds p.
  static std::optional<preview_panel::Corner> handleUnder(QPointF p, const QRectF& r, double slack);

  QPointer<EditorViewModel> editor_;
};

}  // namespace tremvalo
