#include "views/preview/CanvasOverlay.h"

#include <QPainter>

#include <cmath>

#include "services/preview/PreviewPanelModel.h"
#include "session/editor/EditorViewModel.h"

namespace tremvalo {

CanvasOverlay::CanvasOverlay(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(&editor) {
  setAttribute(Qt::WA_NoSystemBackground);
  for (auto signal : {&EditorViewModel::selectedClipIdsChanged, &EditorViewModel::timelinesChanged,
                      &EditorViewModel::activePreviewTabIdChanged, &EditorViewModel::previewTabsChanged,
                      &EditorViewModel::cropEditingActiveChanged, &EditorViewModel::blurEditingActiveChanged,
                      &EditorViewModel::selectedBlurRegionIdChanged})
    connect(&editor, signal, this, [this] { follow(); });
  connect(&editor.playheadState(), &PreviewPlayheadState::timelineFrameChanged, this, [this] { follow(); });
}

QRectF CanvasOverlay::contentRect() const {
  if (!editor_) return {};
  const Timeline& t = editor_->activeTimeline();
  return preview_panel::videoContentRect(QSizeF(size()), t.height > 0 ? double(t.width) / double(t.height) : 0);
}

QPointF CanvasOverlay::unturned(QPointF point, const QRectF& box, double degrees) {
  const double theta = degrees * M_PI / 180.0;
  const QPointF d = point - box.center();
  return box.center() + QPointF(std::cos(theta) * d.x() + std::sin(theta) * d.y(),
                                std::cos(theta) * d.y() - std::sin(theta) * d.x());
}

void CanvasOverlay::turnAbout(QPainter& p, const QRectF& box, double degrees) {
  p.translate(box.center());
  p.rotate(degrees);
  p.translate(-box.center());
}

QRectF CanvasOverlay::handleAt(QPointF centre) {
  return QRectF(centre - QPointF(kHandleSize / 2, kHandleSize / 2), QSizeF(kHandleSize, kHandleSize));
}

std::optional<preview_panel::Corner> CanvasOverlay::handleUnder(QPointF p, const QRectF& r, double slack) {
  using preview_panel::Corner;
  const std::pair<Corner, QPointF> corners[] = {{Corner::topLeft, r.topLeft()},
                                                {Corner::topRight, r.topRight()},
                                                {Corner::bottomLeft, r.bottomLeft()},
                                                {Corner::bottomRight, r.bottomRight()}};
  for (const auto& [corner, at] : corners)
    if (handleAt(at).adjusted(-slack, -slack, slack, slack).contains(p)) return corner;
  return std::nullopt;
}

}  // namespace tremvalo
