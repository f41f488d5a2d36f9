#pragma once
// The timeline panel: the 100-point track-header column beside the canvas
// scroll area, kept in step with it. It re-lays out and redraws the canvas
// and the headers whenever the render state changes (render revision,
// zoom, selected clips, marked range, pending replacements, generating
// assets), applies a scroll restore once, and pages the view to follow the
// playing playhead.
#include <QPointer>
#include <QWidget>
#include <optional>
#include <set>
#include <string>

#include "session/editor/EditorViewModel.h"

namespace tremvalo {

class TimelineHeaderView;
class TimelineView;

class TimelineContainerView : public QWidget {
  Q_OBJECT
 public:
  struct RenderState {
    int64_t revision = 0;
    double zoomScale = 0;
    std::set<std::string> selectedClipIds;
    std::optional<TimelineRangeSelection> selectedTimelineRange;
    std::set<std::string> pendingReplacements;
    std::set<std::string> generatingAssetIds;
    bool operator==(const RenderState&) const = default;
  };

  explicit TimelineContainerView(EditorViewModel& editor, QWidget* parent = nullptr);

  TimelineView& timelineView() const { return *view_; }
  TimelineHeaderView& headerView() const { return *header_; }
  // True when no state was stored or it differs; stores the given one.
  bool needsRender(const RenderState& state);
  RenderState currentRenderState() const;
  // One update pass, as every observed change runs it.
  void updateView();
  // Never shorter than the ruler band and two lanes of the default height
  // with the scroll bar below them: a video clip and its linked audio (or a
  // text and the clip under it) stay in view however the window is split.
  QSize minimumSizeHint() const override;
  static int minimumCanvasHeight();

 private:
  void watchAssets();
  void pageForPlayback();

  EditorViewModel& editor_;
  TimelineHeaderView* header_;
  TimelineView* view_;
  QWidget* separator_;
  std::optional<RenderState> renderState_;
  std::vector<QMetaObject::Connection> assetConnections_;
};

}  // namespace tremvalo
