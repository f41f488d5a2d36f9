/*
 * Draws the keyframes panel of one clip and turns mouse input on it into seeks and keyframe edits.
 * Pointer x becomes a timeline frame through the keyframetime functions, and a dragged keyframe
 * also passes through KeyframeSnap before the move reaches the session. KeyframesPanel holds a
 * copy of the clip that the ruler block, lanes and overlay read for start and duration, so its
 * refresh() renews that copy before it refreshes them. The lanes share one snap line, stored in
 * the panel and painted by the overlay. A drag applies its moves while the pointer travels and
 * commits once, on release.
 */
#include "views/inspector/keyframes/KeyframesLane.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "session/editor/EditorViewModel.h"
#include "views/controls/InspectorKit.h"
#include "views/controls/RulerTicks.h"
#include "views/inspector/keyframes/KeyframeControls.h"
#include "views/ui/AppTheme.h"
#include "views/ui/CanvasColors.h"
#include "views/ui/PaintHelpers.h"

namespace tremvalo {

namespace keyframetime {

// Scales the frame's offset into the clip and pins it to the strip. With start 100, duration 50
// and width 200, frame 125 gives x 100, and frame 170 lands on the right edge at 200.
double frameToX(int64_t frame, int64_t start, int64_t duration, double width) {
  const double d = double(std::max<int64_t>(duration, 1));
  return width * std::clamp((double(frame) - double(start)) / d, 0.0, 1.0);
}

// Inverse of frameToX, rounded to the nearest frame. With start 100, duration 50 and width 200, x
// 101 is 25.25 frames in and gives frame 125; x past the right edge gives 150, the clip's end. The
// sum saturates instead of overflowing.
int64_t xToFrame(double x, int64_t start, int64_t duration, double width) {
  if (width <= 0) return start;
  const double d = double(std::max<int64_t>(duration, 1));
  // std::round takes halves away from zero.
  return checked::addSat(start, int64_t(std::round(std::clamp(x / width, 0.0, 1.0) * d)));
}

// The lower bound keeps the result above zero for a strip that has no width yet, because
// KeyframeSnap::apply divides by it.
double pointsPerFrame(int64_t duration, double width) {
  return std::max(width / double(std::max<int64_t>(duration, 1)), 0.0001);
}

}  // namespace keyframetime

// ---- Snapping ----

std::vector<SnapEngine::SnapTarget> KeyframeSnap::targets(const EditorViewModel& editor, const std::string& clipId,
                                                          AnimatableProperty own) {
  using Target = SnapEngine::SnapTarget;
  std::vector<Target> out;
  const std::optional<Clip> clip = editor.clipFor(clipId);
  // A clip the session no longer has yields no targets, so a drag then follows the raw frame.
  if (!clip) return out;
  const int64_t end = checked::addSat(clip->startFrame, clip->durationFrames);
  const int64_t playhead = editor.playheadState().timelineFrame();
  // The range is half-open: a playhead on the end frame is no playhead target, though the end
  // itself still is one as a clip edge.
  if (clip->startFrame <= playhead && playhead < end) out.push_back({playhead, Target::Kind::playhead});
  out.push_back({clip->startFrame, Target::Kind::clipEdge});
  out.push_back({end, Target::Kind::clipEdge});
  for (AnimatableProperty p : kAllAnimatableProperties) {
    // The dragged property's own keyframes are left out; otherwise the keyframe would snap to its
    // own current frame.
    if (p == own) continue;
    // Keyframes of other properties use the clipEdge kind, which gives them the shorter reach in
    // apply().
    for (int64_t f : clip->keyframeFrames(p)) out.push_back({f, Target::Kind::clipEdge});
  }
  return out;
}

// First tries to keep the snap held in `state`, then looks for a new one, and last limits the
// frame to the clip. The caller keeps `state` between events of one drag and must clear it when
// the drag ends.
KeyframeSnap::Result KeyframeSnap::apply(int64_t raw, double width, int64_t start, int64_t duration,
                                         const std::vector<SnapEngine::SnapTarget>& targets,
                                         SnapEngine::SnapState& state) {
  using Target = SnapEngine::SnapTarget;
  // Reaches are set in points and compared in frames. A 100 point strip over 200 frames has 0.5
  // points per frame, so an edge catches within 8 frames and the playhead within 12.
  const double p = keyframetime::pointsPerFrame(duration, width);
  Result r{raw, std::nullopt, false};
  bool held = false;
  if (state.currentlySnappedTo) {
    const int64_t t = *state.currentlySnappedTo;
    // The target list is rebuilt between events, so a held frame may have gone from it, for
    // instance after the playhead moved. The hold then ends and the search below starts afresh.
    const bool stillThere = std::any_of(targets.begin(), targets.end(), [t](const Target& x) { return x.frame == t; });
    // The hold uses the playhead's reach for either kind. At 0.5 points per frame an edge catches
    // at 8 frames but lets go only past 12, which stops the keyframe from flickering at the
    // boundary.
    if (stillThere && std::abs(double(raw) + double(state.currentProbeOffset) - double(t)) <= kPlayheadPoints / p) {
      r.frame = t;
      held = true;
    }
  }
  if (!held) {
    // Letting go and catching another target can happen in the same event, so the old hold is
    // cleared before the search.
    state = {};
    const Target* best = nullptr;
    double bestDistance = 0;
    for (const Target& t : targets) {
      const double reach = (t.kind == Target::Kind::playhead ? kPlayheadPoints : kEdgePoints) / p;
      const double distance = std::abs(double(raw) - double(t.frame));
      // The earlier target wins a tie.
      if (distance <= reach && (!best || distance < bestDistance)) {
        best = &t;
        bestDistance = distance;
      }
    }
    if (best) {
      // Reached only when a new snap engages; a held snap skips this block, so it gives no further
      // haptic while the pointer stays in reach.
      SnapEngine::haptic()();
      state.currentlySnappedTo = best->frame;
      state.currentProbeOffset = 0;
      r.frame = best->frame;
      r.ticked = true;
    }
  }
  // A target outside the clip is pulled back to the nearest end, and the line is then hidden
  // because the keyframe does not sit on that target. There is also no line when the raw frame
  // already equals the target.
  const int64_t snapped = r.frame;
  r.frame = std::clamp(snapped, start, checked::addSat(start, duration));
  if (r.frame == snapped && snapped != raw) r.snapX = keyframetime::frameToX(snapped, start, duration, width);
  return r;
}

// ---- Ruler ----

RulerView::RulerView(QWidget* parent) : QWidget(parent) { setFixedHeight(18); }

void RulerView::setSpan(int64_t clipStart, int64_t span, int64_t fps) {
  // Panel refreshes repeat the same values often, so an unchanged span costs no repaint.
  if (clipStart == clipStart_ && span == span_ && fps == fps_) return;
  clipStart_ = clipStart;
  span_ = span;
  fps_ = fps;
  update();
}

void RulerView::paintEvent(QPaintEvent*) {
  if (width() <= 0) return;
  QPainter p(this);
  const QRectF rect(this->rect());
  p.fillRect(rect, AppTheme::Background::surface());
  p.setPen(QPen(AppTheme::Border::primary(), 1));
  p.drawLine(QPointF(0, rect.bottom() - 0.5), QPointF(rect.right(), rect.bottom() - 0.5));
  // Pixels per frame for the tick layout. A 200 px ruler over 100 frames gives 2; with the clip
  // starting at frame 300 the last argument below is 600, the distance from the timeline's frame 0
  // to the left edge.
  const double ppf = rect.width() / double(std::max<int64_t>(span_, 1));
  const RulerTicks ticks = RulerTicks::layout(rect.width(), std::max<int64_t>(fps_, 1), ppf, ppf * double(clipStart_));
  QColor minor = AppTheme::Text::muted();
  minor.setAlphaF(minor.alphaF() * 0.4);
  p.setPen(QPen(minor, 0.5));
  for (const auto& m : ticks.minors) p.drawLine(QPointF(m.x, rect.bottom() - m.height), QPointF(m.x, rect.bottom()));
  const QFont font = AppTheme::systemFont(10);
  const QFontMetricsF fm(font);
  p.setFont(font);
  for (const auto& m : ticks.majors) {
    p.setPen(QPen(AppTheme::Text::muted(), 1));
    p.drawLine(QPointF(m.x, rect.bottom() - 8), QPointF(m.x, rect.bottom()));
    p.setPen(AppTheme::Text::tertiary());
    p.drawText(QPointF(m.x + 3, 2 + fm.ascent()), QString::fromStdString(m.label));
  }
}

// ---- Clip ruler block ----

ClipRulerBlock::ClipRulerBlock(KeyframesPanel& panel, QWidget* parent)
    : QWidget(parent), panel_(panel), ruler_(new RulerView(this)) {
  setFixedHeight(KeyframesPanel::kBlockHeight);
  // Lets presses on the ruler reach the block itself, so ruler and bar seek through the same
  // handlers.
  ruler_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(ruler_);
  // The stretch keeps the ruler at the top; the space left under it is where paintEvent draws the
  // bar, 32 - 18 = 14 px high.
  column->addStretch(1);
}

// Reads only what the panel already holds, so the panel must renew its clip first. With no clip
// the span falls back to one frame and the label to an empty string.
void ClipRulerBlock::refresh() {
  const EditorViewModel& editor = panel_.editor();
  ruler_->setSpan(panel_.start(), std::max<int64_t>(panel_.duration(), 1), editor.activeTimeline().fps);
  const QString label = panel_.clip() ? QString::fromStdString(editor.clipDisplayLabel(*panel_.clip())) : QString();
  if (label != label_) {
    label_ = label;
    update();
  }
}

void ClipRulerBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(0, ruler_->height(), width(), height() - ruler_->height());
  QColor fill = panel_.tint();
  fill.setAlphaF(0.35);
  p.fillPath(paint::roundedRect(bar, 3), fill);
  p.setFont(AppTheme::systemFont(9, AppTheme::FontWeight::medium));
  p.setPen(QColor(255, 255, 255, 242));
  p.drawText(bar.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(p.font()).elidedText(label_, Qt::ElideRight, bar.width() - 12));
}

void ClipRulerBlock::mousePressEvent(QMouseEvent* event) { panel_.seek(event->position().x(), width()); }
void ClipRulerBlock::mouseMoveEvent(QMouseEvent* event) {
  // Without a held left button a move must not seek.
  if (event->buttons() & Qt::LeftButton) panel_.seek(event->position().x(), width());
}
void ClipRulerBlock::mouseReleaseEvent(QMouseEvent* event) { panel_.seek(event->position().x(), width()); }

// ---- Lanes ----

namespace {

constexpr double kPickReach = 7;    // px either side of a diamond that picks it up
constexpr double kHitHalfWidth = 7;  // half of the 14-px context-menu target

}  // namespace

KeyframesLaneRow::KeyframesLaneRow(KeyframesPanel& panel, AnimatableProperty property, QWidget* parent)
    : QWidget(parent), panel_(panel), property_(property) {
  setFixedHeight(KeyframesPanel::kLaneHeight);
  setObjectName(QString::fromUtf8(toString(property).data(), int(toString(property).size())));
}

void KeyframesLaneRow::refresh() {
  std::vector<int64_t> frames = panel_.editor().keyframeFrames(panel_.clipId(), property_);
  // Avoids a repaint when a session change did not touch this property.
  if (frames == frames_) return;
  frames_ = std::move(frames);
  update();
}

// Picks the closest diamond within reach, so overlapping diamonds resolve to the one nearer the
// pointer. At equal distance the one listed first stays, since the comparison is strict.
std::optional<int64_t> KeyframesLaneRow::nearestKeyframe(double x) const {
  std::optional<int64_t> best;
  double bestDistance = 0;
  for (int64_t f : frames_) {
    const double d = std::abs(keyframetime::frameToX(f, panel_.start(), panel_.duration(), width()) - x);
    if (d <= kPickReach && (!best || d < bestDistance)) {
      best = f;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<int64_t> KeyframesLaneRow::keyframeAt(double x) const {
  for (int64_t f : frames_)
    if (std::abs(keyframetime::frameToX(f, panel_.start(), panel_.duration(), width()) - x) <= kHitHalfWidth) return f;
  return std::nullopt;
}

void KeyframesLaneRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(255, 255, 255, 10));
  const double mid = height() / 2.0;
  p.setPen(QPen(QColor(0, 0, 0, 102), 0.5));
  p.setBrush(panel_.tint());
  for (int64_t f : frames_) {
    // During a drag frames_ may still list the keyframe at the frame where the drag began, so that
    // entry is drawn at the current frame instead. Once refresh() has brought in the moved frame,
    // it is drawn as listed.
    const int64_t shown = drag_ && f == drag_->originalFrame ? drag_->currentFrame : f;
    const double x = keyframetime::frameToX(shown, panel_.start(), panel_.duration(), width());
    QPainterPath diamond;
    diamond.moveTo(x, mid - 4);
    diamond.lineTo(x + 4, mid);
    diamond.lineTo(x, mid + 4);
    diamond.lineTo(x - 4, mid);
    diamond.closeSubpath();
    p.drawPath(diamond);
  }
}

void KeyframesLaneRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  // Picking up a keyframe does not seek. Both drag frames start equal, which is how the release
  // handler recognises a plain click.
  if (std::optional<int64_t> picked = nearestKeyframe(event->position().x())) {
    drag_ = KFDrag{*picked, *picked};
    update();
    return;
  }
  panel_.seek(event->position().x(), width());
}

// Needs drag_ to be set; mouseMoveEvent checks that. The session is changed on each new frame,
// always from drag_->currentFrame, so that field must match where the session really has the
// keyframe.
void KeyframesLaneRow::dragTo(double x) {
  const int64_t raw = keyframetime::xToFrame(x, panel_.start(), panel_.duration(), width());
  const KeyframeSnap::Result snapped =
      KeyframeSnap::apply(raw, width(), panel_.start(), panel_.duration(),
                          KeyframeSnap::targets(panel_.editor(), panel_.clipId(), property_), snapState_);
  // Set before the early return below, because the line can appear or vanish while the frame stays
  // the same.
  panel_.setSnapX(snapped.snapX);
  const int64_t target = snapped.frame;
  if (target == drag_->currentFrame) return;
  EditorViewModel& editor = panel_.editor();
  editor.applyMoveKeyframe(panel_.clipId(), property_, drag_->currentFrame, target);
  // Reads the clip again to learn whether the move took effect. If a keyframe at 20 is dragged
  // onto an occupied 30, frame 20 is still listed and currentFrame stays 20; the next event at 31
  // then moves it from 20 to 31.
  const std::optional<Clip> clip = editor.clipFor(panel_.clipId());
  if (clip) {
    const std::vector<int64_t> frames = clip->keyframeFrames(property_);
    // Still there: another keyframe of this property holds the target.
    if (std::find(frames.begin(), frames.end(), drag_->currentFrame) != frames.end()) return;
  }
  drag_->currentFrame = target;
  update();
}

void KeyframesLaneRow::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  if (drag_)
    dragTo(event->position().x());
  else
    panel_.seek(event->position().x(), width());
}

void KeyframesLaneRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  // Ends the drag before the session is called, so a refresh or repaint set off by the commit no
  // longer sees a drag. The copy keeps the two frames for the decision below.
  const std::optional<KFDrag> drag = std::exchange(drag_, std::nullopt);
  // The next drag must not start with a hold left from this one.
  snapState_ = {};
  panel_.setSnapX(std::nullopt);
  EditorViewModel& editor = panel_.editor();
  if (!drag) {
    panel_.seek(event->position().x(), width());
  } else if (drag->originalFrame == drag->currentFrame) {
    // A click on a keyframe, or a drag that came back: no step, no seek.
    editor.revertClipProperty(panel_.clipId());
  } else {
    namedUndoStep(editor, QStringLiteral("Move Keyframe"), [&] { editor.commitMoveKeyframe(panel_.clipId()); });
  }
  update();
}

void KeyframesLaneRow::contextMenuEvent(QContextMenuEvent* event) {
  if (std::optional<int64_t> frame = keyframeAt(event->pos().x())) openContextMenu(*frame, event->globalPos());
}

// The menu stays open after this function returns, so its actions hold copies of the clip id,
// property and frame. The session is captured by reference and must outlive the menu. A keyframe
// with no interpolation on record is shown as Smooth.
void KeyframesLaneRow::openContextMenu(int64_t frame, const QPoint& globalPos) {
  EditorViewModel& editor = panel_.editor();
  const std::string clipId = panel_.clipId();
  const AnimatableProperty property = property_;
  const Interpolation current = editor.interpolation(clipId, property, frame).value_or(Interpolation::smooth);
  auto* menu = new QMenu(this);
  // popup() does not block, so nobody waits here to free the menu; it deletes itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (auto [title, shape] : {std::pair{"Linear", Interpolation::linear}, std::pair{"Smooth", Interpolation::smooth},
                              std::pair{"Hold", Interpolation::hold}})
    addMenuItem(*menu, QString::fromLatin1(title), current == shape, [&editor, clipId, property, frame, shape = shape] {
      // The same curve again changes nothing and names no step.
      namedUndoStep(editor, QStringLiteral("Change Interpolation"),
                    [&] { editor.setInterpolation(clipId, property, frame, shape); });
    });
  menu->addSeparator();
  addMenuItem(*menu, QStringLiteral("Видалити ключовий кадр"), false, [&editor, clipId, property, frame] {
    namedUndoStep(editor, QStringLiteral("Delete Keyframe"), [&] { editor.removeKeyframe(clipId, property, frame); });
  });
  menu->popup(globalPos);
}

// ---- Panel ----

namespace {

// The playhead marker and the snap line over the whole panel.
class PanelOverlay : public QWidget {
 public:
  explicit PanelOverlay(KeyframesPanel& panel) : QWidget(&panel), panel_(panel) {
    // The overlay covers the lanes and the ruler block, and would otherwise take their mouse
    // events.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The overlay spans the whole panel while the lanes lie inside its contents margins, so x
    // values are shifted. In a panel 206 px wide with a left margin of 6, w is 200 and the clip's
    // middle is drawn at 106.
    const QMargins m = panel_.contentsMargins();
    const double w = width() - m.left() - m.right();
    const int64_t playhead = panel_.editor().playheadState().timelineFrame();
    // The end frame is excluded, and no marker is drawn without a clip.
    if (panel_.clip() && panel_.start() <= playhead && playhead < checked::addSat(panel_.start(), panel_.duration())) {
      const double x = m.left() + keyframetime::frameToX(playhead, panel_.start(), panel_.duration(), w);
      const QColor& red = canvascolors::playhead();
      p.fillRect(QRectF(x - 0.5, 8, 1, height() - 8), red);
      QPainterPath head;
      head.moveTo(x - 4, 0);
      head.lineTo(x + 4, 0);
      head.lineTo(x, 8);
      head.closeSubpath();
      p.setPen(QPen(red, 1));
      p.setBrush(red);
      p.drawPath(head);
    }
    if (const auto& snap = panel_.snapX()) {
      QPen dashed(QColor(Qt::yellow), 1);
      dashed.setDashPattern({4, 4});
      p.setPen(dashed);
      p.drawLine(QPointF(m.left() + *snap, 0), QPointF(m.left() + *snap, height()));
    }
  }

 private:
  KeyframesPanel& panel_;
};

}  // namespace

KeyframesPanel::KeyframesPanel(EditorViewModel& editor, std::string clipId, QWidget* parent)
    : QWidget(parent), editor_(editor), clipId_(std::move(clipId)) {
  // Needed before the lanes are built, since the clip's type decides which properties get one. The
  // set is not changed later; a clip missing at this point gets the visual properties.
  clip_ = editor_.clipFor(clipId_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  block_ = new ClipRulerBlock(*this);
  column->addWidget(block_);
  const bool audio = clip_ && clip_->mediaType == ClipType::audio;
  const std::vector<AnimatableProperty> properties =
      audio ? std::vector{AnimatableProperty::volume}
            : std::vector{AnimatableProperty::position, AnimatableProperty::scale, AnimatableProperty::rotation,
                          AnimatableProperty::opacity, AnimatableProperty::crop};
  for (AnimatableProperty property : properties) {
    auto* lane = new KeyframesLaneRow(*this, property);
    lanes_.push_back(lane);
    column->addWidget(lane);
  }
  // Kept out of the layout so that it can lie over everything; resizeEvent gives it its size. It
  // must exist before the first refresh(), which updates it.
  overlay_ = new PanelOverlay(*this);
  overlay_->raise();
  // It follows the session on its own, wherever it is placed.
  for (auto signal : {&EditorViewModel::timelinesChanged, &EditorViewModel::timelineRenderRevisionChanged,
                      &EditorViewModel::activeTimelineIdChanged})
    connect(&editor_, signal, this, &KeyframesPanel::refresh);
  // A moving playhead changes only the marker, so this repaints the overlay without reading the
  // clip again.
  connect(&editor_.playheadState(), &PreviewPlayheadState::timelineFrameChanged, overlay_, qOverload<>(&QWidget::update));
  refresh();
}

QColor KeyframesPanel::tint() const { return canvascolors::track(clip_ ? clip_->sourceClipType : ClipType::video); }

// Null when this clip has no lane for the property, such as volume on a video clip.
KeyframesLaneRow* KeyframesPanel::lane(AnimatableProperty property) const {
  for (KeyframesLaneRow* lane : lanes_)
    if (lane->property() == property) return lane;
  return nullptr;
}

void KeyframesPanel::refresh() {
  // Comes first: the block and the lanes take the clip's start, duration and label from this copy.
  clip_ = editor_.clipFor(clipId_);
  block_->refresh();
  for (KeyframesLaneRow* lane : lanes_) lane->refresh();
  overlay_->update();
}

// x and width must come from the same widget. A pointer dragged past either side keeps seeking to
// that end of the clip, because xToFrame clamps.
void KeyframesPanel::seek(double x, double width) {
  editor_.seekToFrame(keyframetime::xToFrame(x, start(), duration(), width), PreviewSeekMode::exact);
}

void KeyframesPanel::setSnapX(std::optional<double> x) {
  if (snapX_ == x) return;
  snapX_ = x;
  overlay_->update();
}

void KeyframesPanel::resizeEvent(QResizeEvent*) {
  overlay_->setGeometry(rect());
  // Keeps the marker and the snap line above the lanes after a resize.
  overlay_->raise();
}

// The panel needs both a split view and a single clip; otherwise the controls take the full width
// and body.panel stays null. The returned pointers do not own anything: once `into` is installed
// on a widget, Qt's parent tree deletes what was added.
KeyframedTabBody addKeyframedTabBody(QVBoxLayout& into, QWidget* controls, EditorViewModel& editor,
                                     const std::optional<std::string>& single, bool split) {
  KeyframedTabBody body;
  if (split && single) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(controls, 1, Qt::AlignTop);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    // HexArgb keeps the border colour's alpha in the style sheet, which the default name() would
    // drop.
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(AppTheme::Border::primary().name(QColor::HexArgb)));
    row->addWidget(divider);
    body.panel = new KeyframesPanel(editor, *single);
    // Leaves a gap after the divider. It is set on the panel, not its layout, because PanelOverlay
    // reads the panel's own margins to line up with the lanes.
    body.panel->setContentsMargins(6, 0, 0, 0);
    row->addWidget(body.panel, 1, Qt::AlignTop);
    into.addLayout(row);
  } else {
    into.addWidget(controls);
  }
  body.toggleBar = new KeyframesToggleBar(editor);
  body.toggleBar->setEnabledForSelection(single.has_value());
  into.addWidget(body.toggleBar);
  into.addStretch(1);
  return body;
}

}  // namespace tremvalo
