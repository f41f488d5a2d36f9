// Drags from the media library (and timelines of the project) over the
// canvas: the hover state with its snapped frame, the ghosts and the
// ripple-insert preview, and the drop that places clips or nests
// timelines. Only the plain-text payload lines are read. A drag that names
// no library item and no timeline (files from a file manager, a browser's
// text) is refused as it enters, so the cursor never promises a drop that
// would change nothing; such files are imported on the media panel.
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "core/platform/base/FrameCount.h"
#include "views/timeline/ClipRenderer.h"
#include "views/timeline/TimelineView.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"

namespace tremvalo {

namespace {

int64_t truncatedFrames(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::trunc(std::clamp(v, -1e15, 1e15)));
}

}  // namespace

// Ends the hover state after a leave, a refused enter or a drop. Emptying externalDragAssets_
// matters most, because dragEnterEvent reads a new payload only while that optional is unset. The
// snap overlay is repainted only if it was showing a line.
void TimelineView::resetExternalDrag() {
  externalDropTarget_.reset();
  externalDragAssets_.reset();
  externalDragSegments_.clear();
  if (snap_->externalX) {
    snap_->externalX.reset();
    snap_->update();
  }
  externalSnapState_ = {};
  externalDragIsRippleInsert_ = false;
  setNeedsDisplay();
}

// Total length in frames of the dragged assets laid end to end, used as the second snap probe. A
// dragged segment replaces the asset's full duration, and each asset counts at least one frame. At
// 30 fps a segment from 2.0 to 3.5 s gives 45 frames; adding an asset of zero duration makes 46.
int64_t TimelineView::externalDragSpan() const {
  if (!externalDragAssets_) return 0;
  const double fps = static_cast<double>(editor_.activeTimeline().fps);
  int64_t span = 0;
  for (const MediaAssetRef& a : *externalDragAssets_) {
    if (!a) continue;
    double seconds = a->duration();
    if (auto it = externalDragSegments_.find(a->id()); it != externalDragSegments_.end())
      seconds = it->second.upperBound - it->second.lowerBound;
    // An unusable duration falls back to one frame, and saturating addition keeps a huge sum from
    // wrapping round to a negative span.
    const int64_t frames = std::max<int64_t>(1, wholeFramesIn(seconds, fps).value_or(1));
    span = checked::addSat(span, frames);
  }
  return span;
}

// Converts a content x to a start frame and moves the snap line to match. The raw frame is floored
// at 0: at 4 points per frame, x = 10 gives frame 2. With no assets, as when only timelines are
// dragged, the line is hidden and the raw frame is returned. The snapped result is not floored
// here, so callers that need a valid start must do that themselves.
int64_t TimelineView::applyExternalSnap(double x, const TimelineGeometry& g) {
  const int64_t raw = std::max<int64_t>(0, g.pixelsPerFrame > 0 ? truncatedFrames(x / g.pixelsPerFrame) : 0);
  // Pointer moves arrive often, so the overlay is repainted only when its line appears, disappears
  // or changes place.
  auto showAt = [this](std::optional<double> lineX) {
    if (snap_->externalX == lineX) return;
    snap_->externalX = lineX;
    snap_->update();
  };
  if (!externalDragAssets_ || externalDragAssets_->empty()) {
    showAt(std::nullopt);
    return raw;
  }
  const auto& targets = externalSnapTargets_.targets(editor_, {}, /*withPlayhead=*/false);
  // Offsets 0 and span let either the start or the end of the dragged run catch a target. With a
  // span of 90, an end that catches frame 150 puts the start at 60. externalSnapState_ carries
  // over from one move to the next.
  const auto r = SnapEngine::snap(static_cast<double>(raw), {0, externalDragSpan()}, targets, g.pixelsPerFrame,
                                  externalSnapState_);
  showAt(r.lineFrame ? std::optional<double>(g.x(*r.lineFrame)) : std::nullopt);
  return static_cast<int64_t>(std::llround(r.position));
}

// Stores lane target, snapped frame and ripple mode for the drawing code, so the ghosts come from
// the last values set here. The Ctrl key is read on each call, which lets the user switch ripple
// mode during the drag.
void TimelineView::followExternalDrag(QPointF viewportPoint, Qt::KeyboardModifiers modifiers) {
  const TimelineGeometry g = geometry();
  const QPointF p = contentPoint(viewportPoint);
  externalDropTarget_ = g.dropTargetAt(p.y());
  externalDragFrame_ = applyExternalSnap(p.x(), g);
  externalDragIsRippleInsert_ = modifiers.testFlag(Qt::ControlModifier);
  setNeedsDisplay();
}

void TimelineView::dragEnterEvent(QDragEnterEvent* e) {
  const std::string text = e->mimeData()->hasText() ? e->mimeData()->text().toStdString() : std::string();
  // The payload is parsed once, as the drag enters, and kept for the moves that follow. The assets
  // and segments must come from the same text, since segments are looked up by asset id.
  if (!externalDragAssets_) {
    externalDragAssets_ = editor_.assetsFromDragPayload(text);
    externalDragSegments_ = editor_.segmentsFromDragPayload(text);
  }
  // An empty asset list alone is no reason to refuse: a drag of timelines has one too, and is
  // accepted without ghosts.
  if (externalDragAssets_->empty() && editor_.timelineIdsFromDragPayload(text).empty()) {
    resetExternalDrag();
    e->ignore();
    return;
  }
  // Snapping starts afresh, so a target held by an earlier drag cannot pull this one.
  externalSnapState_ = {};
  followExternalDrag(e->position(), e->modifiers());
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

// Accepts without looking at the payload again, because a drag whose enter event was ignored sends
// no moves here.
void TimelineView::dragMoveEvent(QDragMoveEvent* e) {
  followExternalDrag(e->position(), e->modifiers());
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void TimelineView::dragLeaveEvent(QDragLeaveEvent*) { resetExternalDrag(); }

// A drop without text still goes through performDrop, which clears the hover state before it
// returns false.
void TimelineView::dropEvent(QDropEvent* e) {
  const bool handled =
      performDrop(e->mimeData()->hasText() ? std::optional<QString>(e->mimeData()->text()) : std::nullopt,
                  e->position(), e->modifiers());
  if (handled) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

// Places the payload at the pointer and returns whether it was taken. True can also mean that
// placement is waiting for the project settings to be decided. Target and frame are worked out
// again from the drop position, not taken from the last move.
bool TimelineView::performDrop(const std::optional<QString>& text, QPointF viewportPoint,
                               Qt::KeyboardModifiers modifiers) {
  const TimelineGeometry g = geometry();
  const QPointF p = contentPoint(viewportPoint);
  const TrackDropTarget target = g.dropTargetAt(p.y());
  // Snapping must come before resetExternalDrag, because it needs the dragged assets for the span
  // and the snap state of the hover.
  int64_t frame = applyExternalSnap(p.x(), g);
  resetExternalDrag();
  if (!text) return false;
  const std::string payload = text->toStdString();

  // Timelines take precedence: if the payload names any, its media items are not looked at.
  if (const auto ids = editor_.timelineIdsFromDragPayload(payload); !ids.empty()) {
    dropTimelines(ids, target, frame);
    setNeedsDisplay();
    return true;
  }
  // Parsed again from the text, since the copies kept during the hover have just been cleared.
  const auto assets = editor_.assetsFromDragPayload(payload);
  if (assets.empty()) return false;
  const auto segments = editor_.segmentsFromDragPayload(payload);
  const bool ripple = modifiers.testFlag(Qt::ControlModifier);
  // The end probe can snap the start below the timeline's first frame.
  frame = std::max<int64_t>(0, frame);

  const auto action = editor_.checkProjectSettings(assets, true);
  // The drop may run later as a continuation, when this view could be gone. The guarded pointer
  // then turns it into a no-op, and everything else is captured by value so that nothing refers to
  // this call's locals.
  QPointer<TimelineView> self(this);
  auto drop = [self, target, frame, assets, segments, ripple] {
    if (self) self->dropMedia(target, frame, assets, segments, ripple);
  };
  if (action.kind == EditorViewModel::ProjectSettingsAction::Kind::noChange) {
    drop();
  } else {
    // The continuation is stored before the mismatch is set, so it is already in place for
    // whatever responds to the mismatch. Until it runs, the timeline has received no clips from
    // this drop.
    editor_.setPendingSettingsContinuation(drop);
    EditorViewModel::SettingsMismatch mismatch;
    mismatch.clipFPS = action.fps;
    mismatch.clipWidth = action.width;
    mismatch.clipHeight = action.height;
    editor_.setPendingSettingsMismatch(mismatch);
  }
  setNeedsDisplay();
  return true;
}

// Nests the timelines one after another from the drop frame. Dropped at 100 with lengths 50 and
// 30, they start at 100 and 150. An unknown id or a blocked timeline is skipped and takes up no
// room, so the next one starts where it would have; a blocked one also shows its reason as a
// toast.
void TimelineView::dropTimelines(const std::vector<std::string>& ids, const TrackDropTarget& target, int64_t frame) {
  int64_t start = frame;
  for (const std::string& id : ids) {
    const auto nested = editor_.timeline(id);
    if (!nested) continue;
    if (auto reason = editor_.nestBlockReason(id)) {
      editor_.setMediaPanelToast(MediaPanelToast::warning(*reason));
      continue;
    }
    const int64_t length = nested->totalFrames();
    const int64_t at = std::max<int64_t>(0, start);
    // Lane creation and carrier insertion share one swap per timeline, so an added lane and the
    // clips on it belong to the same edit.
    editor_.withTimelineSwap("Nest Timeline", true, [&] {
      const auto& tracks = editor_.activeTimeline().tracks;
      int64_t video = 0;
      // The carrier needs a video lane. A gap target creates one at that slot, an existing video
      // lane is used as it is, and an audio lane or an index outside the list leads to a new video
      // lane at the top.
      if (target.kind == TrackDropTarget::Kind::newTrackAt)
        video = editor_.insertTrack(target.index, ClipType::video);
      else if (target.index < 0 || target.index >= static_cast<int64_t>(tracks.size()) ||
               tracks[static_cast<size_t>(target.index)].type != ClipType::video)
        video = editor_.insertTrack(0, ClipType::video);
      else
        video = target.index;
      // The audio lane is looked up after the video lane may have been inserted, and only if the
      // nested timeline has audio clips.
      std::optional<int64_t> audio;
      if (nested->hasAudioClips()) audio = editor_.resolveOrCreateAudioTrack(at, length);
      editor_.insertNestCarriers(*nested, at, length, video, audio);
    });
    start = checked::addSat(start, length);
  }
}

// Places media once the settings question is settled. The plan is built first, materialize turns
// it into actual lane indices, and visual and audio-only assets are then added in two passes. The
// undo group joins lane creation and both passes into one step; without an undo manager the clips
// are placed all the same.
void TimelineView::dropMedia(const TrackDropTarget& target, int64_t frame, const std::vector<MediaAssetRef>& assets,
                             const EditorViewModel::SourceSegments& segments, bool ripple) {
  UndoManager* undo = editor_.undoManager();
  if (undo) undo->beginUndoGrouping();
  const auto plan = editor_.resolveDropPlan(target, assets, frame, segments);
  const auto tracks = editor_.materialize(plan);
  // Checks against the timeline as it is after materialize, so lanes that were just created count
  // and an unset index skips the pass.
  auto inside = [this](const std::optional<int64_t>& i) {
    return i && *i >= 0 && *i < static_cast<int64_t>(editor_.activeTimeline().tracks.size());
  };
  const auto visual = plan.visualAssets();
  if (!visual.empty() && inside(tracks.visual)) {
    if (ripple)
      editor_.rippleInsertClips(visual, *tracks.visual, frame, segments);
    else
      editor_.withTimelineSwap("Add Clips", true, [&] {
        // Visual clips also get the audio lane, for the sound that comes with them; the audio-only
        // pass below passes no second lane.
        editor_.addClips(visual, *tracks.visual, frame, tracks.audio, segments);
      });
  }
  const auto audioOnly = plan.audioOnlyAssets();
  if (!audioOnly.empty() && inside(tracks.audio)) {
    if (ripple)
      editor_.rippleInsertClips(audioOnly, *tracks.audio, frame, segments);
    else
      editor_.withTimelineSwap("Add Clips", true, [&] {
        editor_.addClips(audioOnly, *tracks.audio, frame, std::nullopt, segments);
      });
  }
  if (undo) {
    undo->setActionName(QStringLiteral("Add Clips"));
    undo->endUndoGrouping();
  }
}

// Gives a plan only during a Ctrl drag that has assets and a target. It resolves the same drop
// plan from the same stored frame as the ghosts do, so gaps and ghosts agree.
std::optional<EditorViewModel::RippleInsertPreviewPlan> TimelineView::currentRippleInsertPreview() const {
  if (!externalDragIsRippleInsert_ || !externalDragAssets_ || externalDragAssets_->empty() || !externalDropTarget_)
    return std::nullopt;
  const auto plan =
      editor_.resolveDropPlan(*externalDropTarget_, *externalDragAssets_, externalDragFrame_, externalDragSegments_);
  return editor_.planRippleInsertPreview(plan, externalDragFrame_);
}

// Shades the room a ripple insert would open. Existing lanes use their own height less 2 points
// above and below; lanes yet to be created use a 50-point slot, hence 46 points of band. Empty
// ranges and unknown lane indices draw nothing. The half-point inset keeps the 1-point outline
// inside the band.
void TimelineView::drawRippleInsertGapBand(QPainter& p, const TimelineGeometry& g,
                                           const EditorViewModel::RippleInsertPreviewPlan& plan) {
  const QColor gold = AppTheme::Accent::timecodeNSColor();
  QColor fill = gold, stroke = gold;
  fill.setAlphaF(0.08);
  stroke.setAlphaF(0.35);
  p.setPen(QPen(stroke, 1));
  p.setBrush(fill);
  for (const auto& [index, range] : plan.gapsByTrack) {
    if (index < 0 || index >= g.trackCount) continue;
    const double x0 = g.x(range.start), x1 = g.x(range.end);
    if (x0 < x1)
      p.drawRect(QRectF(x0, g.laneTop(index) + 2, x1 - x0, std::max(0.0, g.laneHeight(index) - 4))
                     .adjusted(0.5, 0.5, -0.5, -0.5));
  }
  for (const auto& [slot, range] : plan.gapsByNewTrack) {
    const auto y = g.ghostY(slot, 50);
    const double x0 = g.x(range.start), x1 = g.x(range.end);
    if (y && x0 < x1) p.drawRect(QRectF(x0, *y + 2, x1 - x0, 46).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

// Draws the drag preview from temporary clips that are never added to the timeline. The placements
// come from resolveDropPlan, which dropMedia uses too, so the ghosts follow the same placement
// rules as the drop.
void TimelineView::drawExternalDrag(QPainter& p, const TimelineGeometry& g) {
  if (!externalDragAssets_ || externalDragAssets_->empty() || !externalDropTarget_) return;
  const auto plan =
      editor_.resolveDropPlan(*externalDropTarget_, *externalDragAssets_, externalDragFrame_, externalDragSegments_);
  const int64_t fps = editor_.activeTimeline().fps;
  const QRectF bounds(QPointF(0, 0), contentSize_);
  for (const auto& placement : plan.placements) {
    if (!placement.asset) continue;
    const MediaAsset& asset = *placement.asset;
    auto ghost = [&](const std::optional<TrackDropTarget>& on, ClipType type) {
      if (!on) return;
      Clip c;
      c.id = uuid::make();
      c.mediaRef = asset.id();
      c.mediaType = type;
      c.sourceClipType = asset.type();
      c.startFrame = placement.startFrame;
      c.durationFrames = placement.durationFrames;
      if (auto it = externalDragSegments_.find(asset.id()); it != externalDragSegments_.end()) {
        // The segment's start in seconds becomes a source frame, so the ghost shows the dragged
        // part: 2.0 s at 30 fps is frame 60. A value that cannot be converted falls back to 0.
        c.trimStartFrame = checked::toInt<int64_t>(it->second.lowerBound * static_cast<double>(fps)).value_or(0);
        c.trimEndFrame = checked::addSat(c.trimStartFrame, c.durationFrames);
      }
      QRectF rect;
      if (on->kind == TrackDropTarget::Kind::existingTrack) {
        rect = g.clipRect(c, on->index);
      } else if (auto y = g.ghostY(*on, 50)) {
        rect = QRectF(g.x(c.startFrame), *y + 2, g.pixelsPerFrame * static_cast<double>(c.durationFrames), 46);
      }
      // Also covers a slot without a position and a clip of zero length, since an empty rectangle
      // intersects nothing.
      if (!rect.intersects(bounds)) return;
      ClipRenderer::Args args;
      args.type = type;
      args.isSelected = true;
      args.opacity = 0.5;
      args.cache = &editor_.mediaVisualCache();
      args.fps = fps;
      args.isMissing = editor_.isClipMediaOffline(c);
      args.isGenerating = type != ClipType::text && asset.isGenerating();
      ClipRenderer::draw(p, c, rect, args);
    };
    // An asset with picture and sound can show two ghosts, one on each target lane.
    if (placement.hasVisual) ghost(plan.visualTarget, asset.type());
    if (placement.hasAudio) ghost(plan.audioTarget, ClipType::audio);
  }
  if (externalDragIsRippleInsert_) {
    const QColor gold = AppTheme::Accent::timecodeNSColor();
    const double x = g.x(externalDragFrame_);
    p.setPen(QPen(gold, 2));
    p.drawLine(QPointF(x, g.rulerHeight), QPointF(x, contentSize_.height()));
    QPainterPath marker;
    marker.moveTo(x, g.rulerHeight);
    marker.lineTo(x + 6, g.rulerHeight + 5);
    marker.lineTo(x, g.rulerHeight + 10);
    marker.closeSubpath();
    p.fillPath(marker, gold);
    p.setPen(gold);
    p.setFont(AppTheme::systemFont(10, AppTheme::FontWeight::semibold));
    p.drawText(QPointF(x + 10, g.rulerHeight + 12), QStringLiteral("Ripple Insert"));
  }
  // The line marks a lane that would be created. It is left out while a clip move is in progress
  // in the input state.
  if (externalDropTarget_->kind == TrackDropTarget::Kind::newTrackAt && !input_->dragState.moveClip())
    if (auto y = g.insertionLineY(*externalDropTarget_)) {
      p.setPen(QPen(canvascolors::yellow(), 2));
      p.drawLine(QPointF(0, *y), QPointF(contentSize_.width(), *y));
    }
}

}  // namespace tremvalo
