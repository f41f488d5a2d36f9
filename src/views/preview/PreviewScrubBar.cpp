/*
 * Draws a thin progress bar with a thumb for the active preview tab and turns left-button drags on
 * it into seeks. A press pauses playback and starts a scrub, moves seek interactively, and the
 * release makes one exact seek and resumes playback if it was running. Hiding or destroying the
 * widget in mid-drag ends the scrub the same way, at the playhead's current frame. Editor signals
 * lead to a repaint only when the frame or duration differs from the pair last painted.
 */
#include "views/preview/PreviewScrubBar.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "services/preview/PreviewPanelModel.h"
#include "session/editor/EditorViewModel.h"
#include "views/preview/PreviewBars.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace pp = preview_panel;
using preview_bars::afterTheEdit;

PreviewScrubBar::PreviewScrubBar(EditorViewModel& editor, QWidget* parent) : QWidget(parent), editor_(&editor) {
  setObjectName(QStringLiteral("PreviewScrubBar"));
  setFixedHeight(12);
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  // A braced list in a range-for deduces one element type, so its signals must share class and
  // signature; one with other arguments needs its own connect.
  for (auto signal : {&PreviewPlayheadState::timelineFrameChanged, &PreviewPlayheadState::sourceFrameChanged})
    connect(&editor.playheadState(), signal, this, &PreviewScrubBar::follow);
  // The progress is the playhead over the tab's length: another tab, a
  // length change or another timeline moves it as well.
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::activeTimelineIdChanged,
                      &EditorViewModel::activePreviewTabIdChanged, &EditorViewModel::previewTabsChanged,
                      &EditorViewModel::mediaAssetsChanged})
    connect(&editor, signal, this, &PreviewScrubBar::follow);
}

std::pair<int64_t, int64_t> PreviewScrubBar::progress() const {
  if (!editor_) return {0, 0};
  const bool timeline = !pp::activeTab(*editor_).isMedia();
  return {timeline ? editor_->playheadState().timelineFrame() : editor_->playheadState().sourceFrame(),
          editor_->activePreviewDurationFrames()};
}

// Compares only frame and duration, so hover and scrub changes call update() themselves. Before
// the first paint shown_ is empty and the update goes through.
void PreviewScrubBar::follow() {
  afterTheEdit(this, followQueued_, [this] {
    if (!shown_ || *shown_ != progress()) update();
  });
}

PreviewScrubBar::~PreviewScrubBar() {
  if (scrubbing_ && editor_) {
    const bool timeline = !pp::activeTab(*editor_).isMedia();
    finishScrub(timeline ? editor_->playheadState().timelineFrame() : editor_->playheadState().sourceFrame());
  }
}

int64_t PreviewScrubBar::frameAt(double x) const {
  return pp::scrubFrame(x, width(), editor_ ? editor_->activePreviewDurationFrames() : 0);
}

void PreviewScrubBar::paintEvent(QPaintEvent*) {
  if (!editor_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool active = scrubbing_ || hovered_;
  const double bar = active ? 4 : 3, thumb = active ? 10 : 6;
  const double W = width(), mid = height() / 2.0;
  // Stored as painted, since follow() measures the next change against it.
  shown_ = progress();
  const auto [frame, duration] = *shown_;
  // A duration of 0 draws an empty bar with the thumb at the left; frame 30 of 120 on a 400 pixel
  // bar gives 0.25, so fill and thumb centre end at 100.
  const double progress = duration >= 1 ? double(frame) / double(duration) : 0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 26));
  p.drawRoundedRect(QRectF(0, mid - bar / 2, W, bar), bar / 2, bar / 2);
  p.setBrush(AppTheme::Accent::primary());
  p.drawRoundedRect(QRectF(0, mid - bar / 2, std::max(W * progress, 0.0), bar), bar / 2, bar / 2);
  p.setBrush(QColor(0, 0, 0, 77));
  p.drawEllipse(QPointF(W * progress, mid + 1), thumb / 2 + 0.5, thumb / 2 + 0.5);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(W * progress, mid), thumb / 2, thumb / 2);
}

void PreviewScrubBar::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}
void PreviewScrubBar::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

// The scrubbing_ guard keeps a repeated call from reading isPlaying() after the pause and losing
// the state to resume.
void PreviewScrubBar::beginScrubIfNeeded() {
  if (scrubbing_ || !editor_) return;
  wasPlaying_ = editor_->isPlaying();
  if (wasPlaying_) editor_->pause();
  editor_->setIsScrubbing(true);
  scrubbing_ = true;
  update();
}

// Dereferences editor_ unchecked: callers test it first.
void PreviewScrubBar::interactiveSeek(int64_t frame) {
  if (pp::activeTab(*editor_).isMedia())
    editor_->seekSourceToFrame(frame, PreviewSeekMode::interactive);
  else
    editor_->seekToFrame(frame, PreviewSeekMode::interactive);
}

// The scrub state is cleared before the editor is called, and playback resumes last, after the
// exact seek has been issued.
void PreviewScrubBar::finishScrub(int64_t frame) {
  if (!editor_) return;
  const bool wasPlaying = wasPlaying_;
  wasPlaying_ = false;
  scrubbing_ = false;
  editor_->setIsScrubbing(false);
  if (pp::activeTab(*editor_).isMedia())
    editor_->seekSourceToFrame(frame, PreviewSeekMode::exact);
  else
    editor_->seekToFrame(frame, PreviewSeekMode::exact);
  if (wasPlaying) editor_->resumePlayback();
  update();
}

void PreviewScrubBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !editor_) return;
  beginScrubIfNeeded();
  interactiveSeek(frameAt(e->position().x()));
}

void PreviewScrubBar::mouseMoveEvent(QMouseEvent* e) {
  // Mouse tracking delivers moves with no button held; these must not seek.
  if (!scrubbing_ || !editor_) return;
  interactiveSeek(frameAt(e->position().x()));
}

void PreviewScrubBar::mouseReleaseEvent(QMouseEvent* e) {
  if (!scrubbing_ || e->button() != Qt::LeftButton) return;
  finishScrub(frameAt(e->position().x()));
}

// The release may never reach a hidden widget, which would leave the editor scrubbing and paused.
void PreviewScrubBar::hideEvent(QHideEvent*) {
  hovered_ = false;
  if (scrubbing_ && editor_) {
    const bool timeline = !pp::activeTab(*editor_).isMedia();
    finishScrub(timeline ? editor_->playheadState().timelineFrame() : editor_->playheadState().sourceFrame());
  }
}

}  // namespace tremvalo
