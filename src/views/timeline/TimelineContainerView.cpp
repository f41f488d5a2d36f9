/*
 * Places the track header beside the scrolling canvas and keeps both in step with the editor.
 * Editor signals lead to updateView, which compares a snapshot of the state with the last one and
 * refreshes on a difference, then applies a pending scroll position and, while playing, pages to
 * the playhead. Playhead ticks during playback skip the comparison and go straight to paging.
 */
#include "views/timeline/TimelineContainerView.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "views/timeline/TimelineGeometry.h"
#include "views/timeline/TimelineHeaderView.h"
#include "views/timeline/TimelineView.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

TimelineContainerView::TimelineContainerView(EditorViewModel& editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
  setObjectName(QStringLiteral("timelinePanel"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  header_ = new TimelineHeaderView(editor);
  view_ = new TimelineView(editor);
  row->addWidget(header_);
  row->addWidget(view_, 1);
  separator_ = new QWidget(this);
  // The line lies over the other widgets, outside the layout, so presses must pass through it.
  separator_->setAttribute(Qt::WA_TransparentForMouseEvents);
  separator_->setAutoFillBackground(true);
  QPalette pal = separator_->palette();
  pal.setColor(QPalette::Window, AppTheme::Border::primary());
  separator_->setPalette(pal);

  // The header keeps this callback, so the guarded pointer turns a call made after the canvas is
  // gone into nothing.
  QPointer<TimelineView> canvas(view_);
  header_->requestCanvasRedraw = [canvas] {
    if (canvas) canvas->setNeedsDisplay();
  };
  connect(view_, &TimelineView::scrolled, this, [this] { header_->setScrollY(view_->scrollOrigin().y()); });

  for (auto signal : {&EditorViewModel::timelineRenderRevisionChanged, &EditorViewModel::zoomScaleChanged,
                      &EditorViewModel::selectedClipIdsChanged, &EditorViewModel::selectedTimelineRangeChanged,
                      &EditorViewModel::pendingReplacementsChanged, &EditorViewModel::timelineScrollRestoreXChanged,
                      &EditorViewModel::isPlayingChanged, &EditorViewModel::activeTimelineIdChanged})
    connect(&editor, signal, this, &TimelineContainerView::updateView);
  connect(&editor, &EditorViewModel::mediaAssetsChanged, this, [this] {
    watchAssets();
    updateView();
  });
  connect(&editor.playheadState(), &PreviewPlayheadState::timelineFrameChanged, this, [this] {
    if (editor_.isPlaying()) pageForPlayback();
  });
  watchAssets();
  QTimer::singleShot(0, this, &TimelineContainerView::updateView);
}

void TimelineContainerView::watchAssets() {
  // Old connections go first, or an asset that stays in the list would be connected twice and run
  // updateView twice per status change.
  for (auto& c : assetConnections_) disconnect(c);
  assetConnections_.clear();
  for (const MediaAssetRef& asset : editor_.mediaAssets())
    if (asset)
      assetConnections_.push_back(
          connect(asset.get(), &MediaAsset::generationStatusChanged, this, &TimelineContainerView::updateView));
}

TimelineContainerView::RenderState TimelineContainerView::currentRenderState() const {
  RenderState s;
  s.revision = editor_.timelineRenderRevision();
  s.zoomScale = editor_.zoomScale();
  s.selectedClipIds = editor_.selectedClipIds();
  s.selectedTimelineRange = editor_.selectedTimelineRange();
  s.pendingReplacements = editor_.pendingReplacements();
  for (const MediaAssetRef& a : editor_.mediaAssets())
    if (a && a->isGenerating()) s.generatingAssetIds.insert(a->id());
  return s;
}

bool TimelineContainerView::needsRender(const RenderState& state) {
  // Stores the snapshot as well as comparing it, so asking twice with the same state gives true,
  // then false. The first call finds no snapshot and gives true.
  const bool differs = !renderState_ || !(*renderState_ == state);
  renderState_ = state;
  return differs;
}

void TimelineContainerView::updateView() {
  if (needsRender(currentRenderState())) {
    view_->updateContentSize();
    view_->refreshChangedContent();
    header_->refreshIfChanged();
  }
  separator_->setGeometry(TimelineHeaderView::kWidth - 1, 0, 1, height());
  separator_->raise();
  if (const auto& restore = editor_.timelineScrollRestoreX()) {
    view_->setScrollOrigin(QPointF(std::max(*restore, 0.0), view_->scrollOrigin().y()));
    QPointer<EditorViewModel> session(&editor_);
    // updateView is connected to this property's change signal, so the request is cleared from the
    // event loop instead of re-entering this pass.
    QTimer::singleShot(0, this, [session] {
      if (session) session->setTimelineScrollRestoreX(std::nullopt);
    });
  }
  if (editor_.isPlaying()) pageForPlayback();
}

int TimelineContainerView::minimumCanvasHeight() {
  return int(std::ceil(TimelineGeometry::kFirstLaneY + 2 * TimelineGeometry::kDefaultLaneHeight));
}

QSize TimelineContainerView::minimumSizeHint() const {
  const QSize base = QWidget::minimumSizeHint();
  // Frame and scroll bar take their height from the canvas, so both are added on top of the two
  // default lanes.
  const int frame = 2 * view_->frameWidth();
  return {base.width(), minimumCanvasHeight() + frame + view_->horizontalScrollBar()->sizeHint().height()};
}

void TimelineContainerView::pageForPlayback() {
  const double x = editor_.zoomScale() * static_cast<double>(editor_.playheadState().timelineFrame());
  const QRectF v = view_->visibleRect();
  // Turns the page once the playhead is within 60 pixels of either edge or outside, leaving it a
  // quarter of the way in. With left 1000 and width 800, x = 1750 passes 1740 and the origin
  // becomes 1550. Near the start the origin is held at 0.
  if (x < v.left() + 60 || x > v.left() + v.width() - 60)
    view_->setScrollOrigin(QPointF(std::max(x - v.width() * 0.25, 0.0), v.top()));
}

}  // namespace tremvalo
