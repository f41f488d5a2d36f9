#pragma once
// The column of track headers left of the canvas: per track its colour
// stripe, drag handle, label (V1, A1 …), sync-lock button and a mute
// (audio) or visibility (visual) button. Dragging the handle reorders a
// track within its zone; dragging the edge under a row resizes it (one
// "Resize Track" step on release). Every change goes through the session.
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {

class TimelineHeaderView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 100;

  explicit TimelineHeaderView(EditorViewModel& editor, QWidget* parent = nullptr);

  std::function<void()> requestCanvasRedraw;
  // The vertical scroll the rows follow (the canvas's).
  void setScrollY(double y);
  double scrollY() const { return scrollY_; }

  const std::map<int64_t, QRectF>& muteButtonRects() const { return mute_; }
  const std::map<int64_t, QRectF>& hideButtonRects() const { return hide_; }
  const std::map<int64_t, QRectF>& syncLockButtonRects() const { return sync_; }
  const std::map<int64_t, QRectF>& dragHandleRects() const { return handle_; }
  std::optional<int64_t> hitTestResizeHandle(QPointF p) const;
  // Repaints when what the rows show differs from the last paint (an edit
  // of clips alone leaves them as they are).
  void refreshIfChanged();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QPointF toContent(QPointF p) const { return {p.x(), p.y() + scrollY_}; }
  void writeHeight(int64_t index, double height);
  std::string shownState() const;

  EditorViewModel& editor_;
  double scrollY_ = 0;
  std::string shown_;  // shownState() at the last paint
  std::map<int64_t, QRectF> mute_, hide_, sync_, handle_;
  struct Resize {
    int64_t trackIndex;
    double originalHeight;
  };
  std::optional<Resize> resizeDrag_;
  struct Reorder {
    std::string id;
    Timeline before;
  };
  std::optional<Reorder> reorderDrag_;
};

}  // namespace tremvalo
