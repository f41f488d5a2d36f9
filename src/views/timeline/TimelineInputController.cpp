/*
 * Turns pointer, wheel and pinch input over the timeline canvas into session edits and selections.
 * A press picks one kind of drag and stores it in dragState, moves update that value, and the
 * release copies it out, clears it and carries out what it stands for. Move and trim drags only
 * record a proposed offset until release, while volume keys, fades, ranges and the playhead change
 * as the pointer moves. Frame positions go through one snap engine whose snapState is reset when a
 * new drag begins. Points arrive in content coordinates, so code that concerns the visible area
 * takes the scroll origin into account.
 */
#include "views/timeline/TimelineInputController.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "core/models/MediaAsset.h"
#include "core/platform/base/Checked.h"
#include "session/ports/VideoEngine.h"
#include "views/timeline/TimelineView.h"
#include "views/ui/AppTheme.h"

namespace tremvalo {

namespace {

// Pixels inward from either side of a clip within which a press trims instead of moving.
constexpr double kEdgeZone = 4;
// Horizontal pixels around a range edge in the ruler that still grab it.
constexpr double kRangeEdgeReach = 8;
// A marquee no larger than this in both directions leaves the gap picked by the press selected.
constexpr double kMarqueeSlop = 3;
constexpr int kAutoScrollIntervalMs = 16;

// Frames far beyond any timeline, so that frame arithmetic never overflows.
constexpr double kFrameLimit = 1e15;

// These three give the modifiers the names used below; on macOS Qt reports the Command key as
// ControlModifier.
bool shift(Qt::KeyboardModifiers m) { return m.testFlag(Qt::ShiftModifier); }
bool option(Qt::KeyboardModifiers m) { return m.testFlag(Qt::AltModifier); }
bool command(Qt::KeyboardModifiers m) { return m.testFlag(Qt::ControlModifier); }

// Stills and titles have no source length to run out of, so trimming them is not held to source
// handles.
bool hasNoSourceMedia(const Clip& c) { return c.mediaType == ClipType::image || c.mediaType == ClipType::text; }

// Null for an index outside the lists. The pointer goes into the timeline's own clip list, so
// callers that go on to edit take a copy first.
const Clip* clipAt(const Timeline& t, const ClipLocation& at) {
  if (at.trackIndex < 0 || at.trackIndex >= static_cast<int64_t>(t.tracks.size())) return nullptr;
  const auto& clips = t.tracks[static_cast<size_t>(at.trackIndex)].clips;
  if (at.clipIndex < 0 || at.clipIndex >= static_cast<int64_t>(clips.size())) return nullptr;
  return &clips[static_cast<size_t>(at.clipIndex)];
}

// Searches one lane only, so a clip that has left that lane gives null even if it is elsewhere in
// the timeline.
const Clip* clipOnTrack(const Timeline& t, int64_t trackIndex, const std::string& id) {
  if (trackIndex < 0 || trackIndex >= static_cast<int64_t>(t.tracks.size())) return nullptr;
  for (const Clip& c : t.tracks[static_cast<size_t>(trackIndex)].clips)
    if (c.id == id) return &c;
  return nullptr;
}

// Rounds to the nearest frame, halves away from zero (2.5 gives 3, -2.5 gives -3). NaN and
// infinity give 0, and the clamp comes first because llround has no defined result beyond the
// int64 range.
int64_t roundedFrame(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::llround(std::clamp(v, -kFrameLimit, kFrameLimit)));
}

}  // namespace

TimelineInputController::TimelineInputController(EditorViewModel& editor, TimelineView& view)
    : editor_(editor), view_(view) {}

// The timer is a child of the view but its callback captures this controller, so it is deleted at
// once here and cannot fire after the controller is gone. Deleting null does nothing.
TimelineInputController::~TimelineInputController() { delete autoScrollTimer_.data(); }

// Called on every drag move, so an unchanged value returns before the overlay is asked to repaint.
void TimelineInputController::setSnapIndicatorX(std::optional<double> x) {
  if (x == snapIndicatorX_) return;
  snapIndicatorX_ = x;
  view_.snapOverlay().localX = x;
  view_.snapOverlay().update();
}

// Cuts towards zero instead of rounding, so a pointer anywhere inside a frame's width gives that
// frame: 205 pixels past the header at 2 pixels per frame is 102. Points left of the header can
// give negative frames, which callers clamp where they need to. The negated test also turns away a
// NaN scale.
int64_t TimelineInputController::frameAt(double x, const TimelineGeometry& g) {
  if (!(g.pixelsPerFrame > 0)) return 0;
  const double v = (x - g.headerWidth) / g.pixelsPerFrame;
  if (!std::isfinite(v)) return 0;
  return static_cast<int64_t>(std::trunc(std::clamp(v, -kFrameLimit, kFrameLimit)));
}

// Hover is reported on each pointer move, so the view is refreshed only when the clip under the
// pointer differs from the stored one.
void TimelineInputController::setHovered(std::optional<std::string> id) {
  if (view_.hoveredClipId() == id) return;
  view_.setHoveredClipId(std::move(id));
  view_.refreshChangedContent();
}

// An empty frame is placed as frame 0; the drags test lineFrame first and clear the indicator
// instead.
double TimelineInputController::snapX(std::optional<int64_t> frame, const TimelineGeometry& g) const {
  return g.x(frame.value_or(0));
}

// Names the step that was just made, so it has to follow the edit. Without an undo manager it does
// nothing.
void TimelineInputController::nameStep(const char* name) {
  if (UndoManager* undo = editor_.undoManager()) undo->setActionName(QString::fromUtf8(name));
}

// ---- Hit tests ----

std::optional<ClipLocation> TimelineInputController::hitTestClip(QPointF p, int64_t trackIndex,
                                                                 const TimelineGeometry& g) const {
  // The first clip in list order whose rectangle holds the point wins. A track index outside the
  // list, as for a pointer beyond the lanes, is simply no hit.
  const Timeline& t = editor_.activeTimeline();
  if (trackIndex < 0 || trackIndex >= static_cast<int64_t>(t.tracks.size())) return std::nullopt;
  const auto& clips = t.tracks[static_cast<size_t>(trackIndex)].clips;
  for (size_t i = 0; i < clips.size(); ++i)
    if (g.clipRect(clips[i], trackIndex).contains(p)) return ClipLocation{trackIndex, static_cast<int64_t>(i)};
  return std::nullopt;
}

std::optional<GapSelection> TimelineInputController::hitTestGap(QPointF p, int64_t trackIndex,
                                                                const TimelineGeometry& g) const {
  // Finds the empty stretch between clips around the pointer. It takes the nearest start after the
  // frame and the latest end before it, so it does not depend on the order of the list: with clips
  // at 0–30 and 50–80, frame 40 gives the gap 30–50.
  const Timeline& t = editor_.activeTimeline();
  if (trackIndex < 0 || trackIndex >= static_cast<int64_t>(t.tracks.size())) return std::nullopt;
  const double top = g.laneTop(trackIndex);
  if (p.y() < top || p.y() >= top + g.laneHeight(trackIndex)) return std::nullopt;
  const int64_t f = std::max<int64_t>(0, frameAt(p.x(), g));
  std::optional<int64_t> next;
  // Space ahead of the first clip counts as a gap that begins at frame 0.
  int64_t previous = 0;
  for (const Clip& c : t.tracks[static_cast<size_t>(trackIndex)].clips) {
    const int64_t end = c.startFrame + c.durationFrames;
    // The end is exclusive: a clip of 30 frames at 0 covers frame 29 but not frame 30.
    if (c.startFrame <= f && f < end) return std::nullopt;
    if (c.startFrame > f && (!next || c.startFrame < *next)) next = c.startFrame;
    if (end <= f) previous = std::max(previous, end);
  }
  // Empty space after the last clip has no far edge, so it is not a gap.
  if (!next) return std::nullopt;
  return GapSelection{trackIndex, FrameRange{previous, *next}};
}

std::optional<TimelineInputController::RangeEdge> TimelineInputController::timelineRangeEdgeHit(
    QPointF p, const TimelineGeometry& g) const {
  // Looks at x alone; both callers have already made sure that the pointer is in the ruler.
  const auto& range = editor_.selectedTimelineRange();
  if (!range) return std::nullopt;
  // A range dragged leftwards is stored with its end before its start, so the two are sorted
  // first. A range of no length has no edge to grab.
  const int64_t lo = std::min(range->startFrame, range->endFrame);
  const int64_t hi = std::max(range->startFrame, range->endFrame);
  if (lo >= hi) return std::nullopt;
  const double dStart = std::fabs(p.x() - g.x(lo));
  const double dEnd = std::fabs(p.x() - g.x(hi));
  // The nearer edge wins and a tie goes to the start: with edges at x 100 and 110, a press at 105
  // takes the start.
  if (std::min(dStart, dEnd) > kRangeEdgeReach) return std::nullopt;
  return dEnd < dStart ? RangeEdge::end : RangeEdge::start;
}

std::optional<FadeEdge> TimelineInputController::fadeKneeHit(QPointF p, const Clip& clip,
                                                             const QRectF& rect) const {
  // Knees can be grabbed just on a selected or hovered clip, so callers set the hover before they
  // ask. Where the two knees overlap, the left one wins.
  if (!editor_.selectedClipIds().count(clip.id) && view_.hoveredClipId() != clip.id) return std::nullopt;
  if (TimelineGeometry::fadeKneeRect(clip, FadeEdge::left, rect).contains(p)) return FadeEdge::left;
  if (TimelineGeometry::fadeKneeRect(clip, FadeEdge::right, rect).contains(p)) return FadeEdge::right;
  return std::nullopt;
}

// The part of an audio clip in which volume is drawn: it starts 16 pixels down and stops 1 short
// of the bottom, so a clip 50 high has a lane of 33. A clip too low for that gets height 0, not a
// negative one.
QRectF TimelineInputController::volumeLane(const QRectF& r) {
  return {r.left(), r.top() + 16, r.width(), std::max(0.0, r.height() - 17)};
}

// Maps +6 dB to the top and -60 dB to the bottom, 66 dB in all, so in a lane 66 pixels high 0 dB
// lies 6 pixels down. Louder values stay at the top and quieter ones at the bottom.
double TimelineInputController::volumeLaneY(double db, const QRectF& lane) {
  if (db < -60) return lane.top() + lane.height();
  return lane.top() + (6 - std::min(db, 6.0)) / 66 * lane.height();
}

// The inverse of volumeLaneY: halfway down the lane is -27 dB, above it is 6 and at or below its
// bottom is -60. A lane without height gives 0 dB, which avoids the division by zero.
double TimelineInputController::volumeLaneDb(double y, const QRectF& lane) {
  if (!(lane.height() > 0)) return 0;
  const double t = (y - lane.top()) / lane.height();
  const double v = t >= 1 ? -60 : 6 - 66 * std::max(t, 0.0);
  return std::clamp(v, -60.0, 15.0);
}

// Returns a timeline frame, although keys are stored relative to the clip: key 20 of a clip at 100
// comes back as 120.
std::optional<int64_t> TimelineInputController::audioVolumeKfHit(QPointF p, const Clip& clip,
                                                                 const QRectF& rect) const {
  if (!clip.volumeTrack) return std::nullopt;
  const QRectF lane = volumeLane(rect);
  // A clip of no length gets a scale of 0, which puts its keys at the left edge instead of
  // dividing by zero.
  const double ppf = clip.durationFrames > 0 ? rect.width() / static_cast<double>(clip.durationFrames) : 0;
  for (const auto& k : clip.volumeTrack->keyframes) {
    const QPointF c(lane.left() + ppf * static_cast<double>(k.frame), volumeLaneY(k.value, lane));
    // The target is a 14-pixel square centred on the key; where squares overlap, the first key in
    // the list wins.
    if (QRectF(c.x() - 7, c.y() - 7, 14, 14).contains(p)) return clip.startFrame + k.frame;
  }
  return std::nullopt;
}

// True means that the press is used up, even if nothing changed; false lets mouseDown go on to a
// trim or a move.
bool TimelineInputController::addVolumeKeyframeOnClick(QPointF p, const Clip& clip, const QRectF& rect) {
  if (clip.durationFrames < 1) return false;
  const QRectF lane = volumeLane(rect);
  if (p.x() < lane.left() || p.x() > lane.right() || p.y() < lane.top() || p.y() > lane.bottom()) return false;
  const double ppf = rect.width() / static_cast<double>(clip.durationFrames);
  if (!(ppf > 0)) return false;
  // Both ends are allowed, so a key can lie at durationFrames, on the clip's closing edge.
  const int64_t f = std::clamp<int64_t>(roundedFrame((p.x() - rect.left()) / ppf), 0, clip.durationFrames);
  const double v = volumeLaneDb(p.y(), lane);
  auto add = [&](Clip& c) {
    if (!c.volumeTrack) c.volumeTrack.emplace();
    c.volumeTrack->upsert({f, v, Interpolation::smooth});
  };
  // The edit is tried on a copy first, so that a click which would change nothing does not make an
  // undo step.
  Clip probe = clip;
  add(probe);
  if (probe == clip) return true;  // the same keyframe is already there
  // Commits the same edit that was tried on the copy; the name has to come after it.
  editor_.commitClipProperty(clip.id, add);
  nameStep("Add Keyframe");
  view_.setNeedsDisplay();
  return true;
}

// ---- Press ----

void TimelineInputController::mouseDown(const Pointer& e, const TimelineGeometry& g) {
  // A press goes through its cases in a fixed order: double-click, ruler, razor, empty space, then
  // a clip. Each of the earlier ones returns once it has dealt with the press.
  const QPointF p = e.point;
  const int64_t f = frameAt(p.x(), g);
  const int64_t f0 = std::max<int64_t>(0, f);
  // The ruler stays at the top of the visible area while points are in content coordinates, so its
  // band moves with the scroll: scrolled down by 200 with a ruler of 24, it covers y from 200 up
  // to 224.
  const double visibleTop = view_.scrollOrigin().y();
  const bool inRuler = visibleTop <= p.y() && p.y() < visibleTop + g.rulerHeight;
  const Timeline& t = editor_.activeTimeline();

  // A double-click opens a nested sequence, or shows the clip's media in the panel. If the media
  // is not in the map, it goes on as an ordinary press.
  if (e.clickCount == 2 && !inRuler) {
    const int64_t ti = g.trackAt(p.y());
    if (auto hit = hitTestClip(p, ti, g)) {
      // Copied, because activating another timeline changes what the reference t stands for.
      const Clip clip = *clipAt(t, *hit);
      if (clip.sourceClipType == ClipType::sequence) {
        editor_.activateTimeline(clip.mediaRef);
        dragState = {};
        view_.setNeedsDisplay();
        return;
      }
      const auto& byId = editor_.mediaAssetsById();
      if (auto it = byId.find(clip.mediaRef); it != byId.end() && it->second) {
        const MediaAssetRef asset = it->second;
        editor_.selectMediaAsset(*asset, 0);
        editor_.setMediaPanelRevealAssetId(asset->id());
        dragState = {};
        view_.setNeedsDisplay();
        return;
      }
    }
  }

  // Pressing the timeline brings the preview back to it if another tab is showing.
  if (editor_.activePreviewTabId() != PreviewTab::kTimelineId)
    editor_.selectPreviewTab(std::string(PreviewTab::kTimelineId));

  // A range edge under the pointer beats Shift, so an existing range can be adjusted with or
  // without the key; without either, the press scrubs.
  if (inRuler) {
    setHovered(std::nullopt);
    if (auto edge = timelineRangeEdgeHit(p, g))
      beginTimelineRangeEdgeDrag(*edge);
    else if (shift(e.modifiers))
      beginTimelineRangeSelection(f0);
    else
      beginPlayheadScrub(f0);
    return;
  }

  const int64_t ti = g.trackAt(p.y());
  // Any press below the ruler drops the selected gap; the empty-space case below may pick a new
  // one.
  editor_.setSelectedGap(std::nullopt);
  const auto hit = hitTestClip(p, ti, g);

  // The razor cuts at the frame of its preview line, which may have snapped, and at the pointer's
  // own frame if no line has been set. Away from clips it does nothing and the clip selection
  // stays.
  if (editor_.toolMode() == ToolMode::razor) {
    if (!hit) return;
    // The id is copied because splitting changes the clip list that it comes from.
    const std::string id = clipAt(t, *hit)->id;
    editor_.splitClip(id, razorPreviewFrame.value_or(f0));
    view_.refreshChangedContent();
    return;
  }

  if (!hit) {
    setHovered(std::nullopt);
    // Shift keeps the selection so that the marquee adds to it. This has to come before the drag
    // is made, which stores the selection as its base.
    if (!shift(e.modifiers)) editor_.setSelectedClipIds({});
    editor_.setSelectedGap(hitTestGap(p, ti, g));
    editor_.setIsMarqueeSelecting(true);
    // The index holds flags for the base selection of the marquee it was built for, so a new
    // marquee cannot reuse it.
    marqueeIndex_.reset();
    dragState.value = DragState::MarqueeDrag{p, QRectF(), editor_.selectedClipIds()};
    snapState = {};
    view_.setNeedsDisplay();
    return;
  }

  // A copy, since the selection changes and edits below must not leave it pointing into a changed
  // list.
  const Clip clip = *clipAt(t, *hit);
  setHovered(clip.id);
  const QRectF rect = g.clipRect(clip, ti);
  // Read before the selection changes; the toggles and the tests below go by the state at the
  // press.
  const bool selected = editor_.selectedClipIds().count(clip.id) > 0;
  enum class Zone { body, left, right } zone = Zone::body;

  // Toggles this clip alone and leaves its link partners as they are.
  auto plainToggle = [&] {
    std::set<std::string> s = editor_.selectedClipIds();
    if (selected)
      s.erase(clip.id);
    else
      s.insert(clip.id);
    editor_.setSelectedClipIds(std::move(s));
  };
  // The whole link group follows the pressed clip: pressing an unselected clip whose partner is
  // already selected ends with both selected, not with the two swapped.
  auto linkedToggle = [&] {
    std::set<std::string> s = editor_.selectedClipIds();
    for (const std::string& id : editor_.expandToLinkGroup({clip.id})) {
      if (selected)
        s.erase(id);
      else
        s.insert(id);
    }
    editor_.setSelectedClipIds(std::move(s));
  };

  // With Alt the edge zones are not looked at and the zone stays body, so a press near an edge
  // still drags a duplicate. Linked clips are not brought in either.
  if (option(e.modifiers)) {
    if (shift(e.modifiers))
      plainToggle();
    else if (!selected)
      editor_.setSelectedClipIds({clip.id});
  } else {
    const double dx = p.x() - rect.left();
    // The left edge is tested first, so it wins on a clip so narrow that both zones overlap.
    if (dx <= kEdgeZone)
      zone = Zone::left;
    else if (dx >= rect.width() - kEdgeZone)
      zone = Zone::right;
    // Shift toggles the selection on the body only. On an edge it asks for a ripple trim, and the
    // clip is selected as without Shift.
    if (zone == Zone::body && shift(e.modifiers))
      linkedToggle();
    else if (!selected)
      editor_.setSelectedClipIds(editor_.expandToLinkGroup({clip.id}));
  }

  // Small handles come before larger areas: fade knee, volume key, adding a key, edge, then body.
  // The clip is hovered by now, as fadeKneeHit requires, so its knees respond to the very first
  // press.
  if (auto edge = fadeKneeHit(p, clip, rect)) {
    const int64_t frames = *edge == FadeEdge::left ? clip.fadeInFrames : clip.fadeOutFrames;
    dragState.value = DragState::FadeKneeDrag{clip.id, ti, *edge, frames, f0, frames};
  } else if (clip.mediaType == ClipType::audio && audioVolumeKfHit(p, clip, rect)) {
    // The hit gives a frame only, so the key's level is looked up by comparing timeline frames
    // again.
    const int64_t kf = *audioVolumeKfHit(p, clip, rect);
    double db = 0;
    for (const auto& k : clip.volumeTrack->keyframes)
      if (clip.startFrame + k.frame == kf) {
        db = k.value;
        break;
      }
    // Carries the key's original and current place; the two start equal and differ once the drag
    // has moved the key.
    dragState.value = DragState::AudioVolumeKfDrag{clip.id, ti, kf, db, f0, kf, db};
  } else if (clip.mediaType == ClipType::audio && command(e.modifiers) && addVolumeKeyframeOnClick(p, clip, rect)) {
    // The key was added by the click itself, so no drag follows.
    dragState = {};
  } else if (zone != Zone::body) {
    view_.viewport()->setCursor(trimCursor(zone == Zone::left ? TrimEdge::left : TrimEdge::right));
    beginTrim(clip, *hit, zone == Zone::left, shift(e.modifiers));
  } else {
    beginMove(clip, *hit, f0, option(e.modifiers));
  }
  snapState = {};
  // What the press selected; a drag it starts draws the whole view.
  view_.refreshChangedContent();
}

// The pressed clip leads, and every other selected clip on any track comes along. The selection
// must be settled before this, as the press does.
void TimelineInputController::beginMove(const Clip& clip, const ClipLocation& at, int64_t f, bool duplicate) {
  const Timeline& t = editor_.activeTimeline();
  // Otherwise a landing kept from an earlier drag could look like this one's and not be prepared.
  preparedLanding_.reset();
  DragState::MoveClipDrag m;
  m.lead = {clip.id, t.tracks[static_cast<size_t>(at.trackIndex)].id, at.trackIndex, clip.startFrame};
  const auto& selection = editor_.selectedClipIds();
  for (size_t ti = 0; ti < t.tracks.size(); ++ti)
    for (const Clip& c : t.tracks[ti].clips)
      if (c.id != clip.id && selection.count(c.id))
        m.companions.push_back({c.id, t.tracks[ti].id, static_cast<int64_t>(ti), c.startFrame});
  // Keeps the clip under the same point of the pointer: grabbed at 130, a clip at 100 has an
  // offset of 30, and with the pointer at 200 it starts at 170.
  m.grabOffsetFrames = f - clip.startFrame;
  m.dropTarget = TrackDropTarget::existingTrack(at.trackIndex);
  m.isDuplicate = duplicate;
  dragState.value = std::move(m);
}

void TimelineInputController::beginTrim(const Clip& clip, const ClipLocation& at, bool left, bool ripple) {
  // The room on both sides is measured once, at the press, and later moves are held to these
  // numbers.
  const auto [l, r] = trimHeadroom(clip, true);
  DragState::TrimDrag d{clip.id, at.trackIndex, l, r, clip.startFrame, clip.durationFrames,
                        hasNoSourceMedia(clip), true, ripple, 0};
  if (left)
    dragState.value = DragState::TrimLeft{d};
  else
    dragState.value = DragState::TrimRight{d};
}

// ---- Move and trim helpers ----

int64_t TimelineInputController::effectiveTrimEnd(const Clip& clip) const {
  // For a nested sequence the room after the clip comes from the sequence's present length, not
  // from the stored trim: 300 frames in all, 50 trimmed from the start and 100 used leave 150. It
  // does not go below 0 if the sequence has become shorter.
  if (clip.sourceClipType != ClipType::sequence) return clip.trimEndFrame;
  if (auto nested = editor_.timeline(clip.mediaRef))
    return std::max<int64_t>(0, nested->totalFrames() - clip.trimStartFrame - clip.durationFrames);
  return clip.trimEndFrame;
}

std::pair<int64_t, int64_t> TimelineInputController::trimHeadroom(const Clip& clip, bool linked) const {
  // The largest int64 stands for "no limit yet", so that the first real bound wins in std::min.
  constexpr int64_t unlimited = std::numeric_limits<int64_t>::max();
  int64_t left = unlimited, right = unlimited;
  std::vector<Clip> candidates;
  if (linked) {
    const Timeline& t = editor_.activeTimeline();
    for (const std::string& id : editor_.linkedPartnerIds(clip.id))
      if (auto at = editor_.findClip(id))
        if (const Clip* c = clipAt(t, *at)) candidates.push_back(*c);
  }
  candidates.push_back(clip);
  for (const Clip& c : candidates) {
    // A linked partner narrows the room only if it has multicam bounds; plain partners are passed
    // over. The clip itself falls back to its own trims if it has no such bounds.
    if (auto bounds = editor_.multicamTrimBounds(c)) {
      left = std::min(left, bounds->left);
      right = std::min(right, bounds->right);
    } else if (c.id == clip.id) {
      left = std::min(left, c.trimStartFrame);
      right = std::min(right, effectiveTrimEnd(c));
    }
  }
  if (left == unlimited) left = clip.trimStartFrame;
  if (right == unlimited) right = effectiveTrimEnd(clip);
  return {left, right};
}

// Tries the track the lead is on now, then its old track by id, then by index, so that the type
// can still be found if tracks moved during the drag.
std::optional<ClipType> TimelineInputController::resolvedLeadTrackType(const DragState::MoveClipDrag& m) const {
  const Timeline& t = editor_.activeTimeline();
  if (auto at = editor_.findClip(m.lead.clipId))
    if (at->trackIndex >= 0 && at->trackIndex < static_cast<int64_t>(t.tracks.size()))
      return t.tracks[static_cast<size_t>(at->trackIndex)].type;
  for (const Track& track : t.tracks)
    if (track.id == m.lead.originalTrackId) return track.type;
  if (m.lead.originalTrack >= 0 && m.lead.originalTrack < static_cast<int64_t>(t.tracks.size()))
    return t.tracks[static_cast<size_t>(m.lead.originalTrack)].type;
  return std::nullopt;
}

// Companions that keep their own track when the lead changes lanes, though they still move in
// time. Dragging a picture from one video track to another leaves its linked sound on its audio
// track.
std::set<std::string> TimelineInputController::pinnedCompanionIds(const DragState::MoveClipDrag& m) const {
  std::set<std::string> out;
  const auto leadType = resolvedLeadTrackType(m);
  if (!leadType) return out;
  const Timeline& t = editor_.activeTimeline();
  // Only the drag's own clips are asked about: each is looked for on the
  // lane it left first, so a long timeline is not walked per pointer move.
  const auto find = [&](const DragState::Participant& p) -> const Clip* {
    if (const Clip* c = clipOnTrack(t, p.originalTrack, p.clipId)) return c;
    const auto at = editor_.findClip(p.clipId);
    return at ? clipAt(t, *at) : nullptr;
  };
  const Clip* lead = find(m.lead);
  // Two clips without a group have equal, empty group ids; the grouped flag keeps them from
  // counting as linked.
  const std::optional<std::string> group = lead ? lead->linkGroupId : std::nullopt;
  const bool grouped = group && !group->empty();
  for (const DragState::Participant& p : m.companions) {
    if (p.clipId == m.lead.clipId) continue;
    const Clip* c = find(p);
    if (!c) continue;
    // Pinned are the lead's link partners and clips on the other side of the audio and picture
    // divide. Different picture types, such as an image next to a video lead, are not pinned.
    const bool pinned = (grouped && c->linkGroupId == group) ||
                        (c->mediaType != *leadType && (c->mediaType == ClipType::audio || *leadType == ClipType::audio));
    if (pinned) out.insert(c->id);
  }
  return out;
}

// Tries the wanted shift and then steps towards 0 until all the movers fit: a shift of 3 tries 3,
// 2 and 1, and stays put if none will do.
int64_t TimelineInputController::clampedTrackDelta(const DragState::MoveClipDrag& m, int64_t proposed) const {
  if (proposed == 0) return 0;
  const std::set<std::string> pinned = pinnedCompanionIds(m);
  std::vector<DragState::Participant> movers;
  // Pinned clips do not change track, so they must not hold the others back.
  for (const auto& p : m.all())
    if (!pinned.count(p.clipId)) movers.push_back(p);
  const Timeline& t = editor_.activeTimeline();
  const auto trackCount = static_cast<int64_t>(t.tracks.size());
  for (int64_t d = proposed; d != 0; d += proposed < 0 ? 1 : -1) {
    // One shift has to suit all the movers together, which keeps their distance in tracks.
    const bool ok = std::all_of(movers.begin(), movers.end(), [&](const DragState::Participant& p) {
      const int64_t target = p.originalTrack + d;
      if (target < 0 || target >= trackCount) return false;
      const auto at = editor_.findClip(p.clipId);
      const Clip* c = at ? clipAt(t, *at) : nullptr;
      // A mover that can no longer be found fails each shift, so the drag stays on its lane.
      if (!c) return false;
      const ClipType type = t.tracks[static_cast<size_t>(target)].type;
      // Audio fits only on audio tracks, while the picture types may share each other's tracks.
      return type == c->mediaType || (type != ClipType::audio && c->mediaType != ClipType::audio);
    });
    if (ok) return d;
  }
  return 0;
}

std::vector<TimelineInputController::Resolved> TimelineInputController::resolvedMoveParticipants(
    const DragState::MoveClipDrag& m) const {
  std::vector<Resolved> out;
  const Timeline& t = editor_.activeTimeline();
  // Pairs each participant with where its clip is now; clips gone since the press are left out, so
  // the result may lack even the lead.
  for (const auto& p : m.all())
    if (auto at = editor_.findClip(p.clipId))
      if (const Clip* c = clipAt(t, *at)) out.push_back({p, at->trackIndex, c->startFrame});
  return out;
}

// ---- Drags ----

void TimelineInputController::mouseDragged(const Pointer& e, const TimelineGeometry& g) {
  // Scrubbing takes the point relative to the viewport, because the auto-scroll timer repeats that
  // same point while the content moves beneath it.
  if (std::holds_alternative<DragState::ScrubPlayhead>(dragState.value)) {
    continuePlayheadScrub(e.point - view_.scrollOrigin());
    return;
  }
  stopPlayheadAutoScroll();
  // Handlers that write dragState take their drag by value: replacing the variant's content would
  // otherwise destroy the argument while it is in use.
  if (auto* m = std::get_if<DragState::MoveClipDrag>(&dragState.value))
    dragMove(*m, e, g);
  else if (auto* l = std::get_if<DragState::TrimLeft>(&dragState.value))
    dragTrim(l->drag, true, e, g);
  else if (auto* r = std::get_if<DragState::TrimRight>(&dragState.value))
    dragTrim(r->drag, false, e, g);
  else if (auto* k = std::get_if<DragState::AudioVolumeKfDrag>(&dragState.value))
    dragVolumeKf(*k, e, g);
  else if (auto* fd = std::get_if<DragState::FadeKneeDrag>(&dragState.value))
    dragFade(*fd, e, g);
  else if (auto* mq = std::get_if<DragState::MarqueeDrag>(&dragState.value))
    dragMarquee(*mq, e, g);
  else if (auto* rg = std::get_if<DragState::TimelineRangeDrag>(&dragState.value))
    dragRange(*rg, e, g);
}

void TimelineInputController::dragMove(DragState::MoveClipDrag m, const Pointer& e, const TimelineGeometry& g) {
  const Timeline& t = editor_.activeTimeline();
  // The start that the lead would have before snapping; it can be negative when the clip was
  // grabbed well after its start.
  const int64_t p = std::max<int64_t>(0, frameAt(e.point.x(), g)) - m.grabOffsetFrames;
  std::vector<int64_t> probes;
  SnapEngine::Exclusions ex;
  int64_t earliest = std::numeric_limits<int64_t>::max();
  // Both ends of each dragged clip can snap, given as offsets from the lead's start: a lead at 100
  // of 50 frames and a companion at 200 of 30 give 0, 50, 100 and 130. The dragged clips are
  // excluded as targets, or the group would snap to where it already is.
  for (const auto& part : m.all()) {
    ex.clips.insert(part.clipId);
    earliest = std::min(earliest, part.originalFrame);
    const auto at = editor_.findClip(part.clipId);
    const Clip* c = at ? clipAt(t, *at) : nullptr;
    if (!c) continue;
    const int64_t offset = part.originalFrame - m.lead.originalFrame;
    probes.push_back(offset);
    probes.push_back(offset + c->durationFrames);
  }
  const auto snapped =
      SnapEngine::snap(static_cast<double>(p), probes, snapTargets_.targets(editor_, ex), g.pixelsPerFrame, snapState);
  setSnapIndicatorX(snapped.lineFrame ? std::optional<double>(snapX(snapped.lineFrame, g)) : std::nullopt);
  // The group stops when its earliest clip reaches frame 0: if that clip began at 40, the shift is
  // no less than -40, and the spacing between clips holds.
  m.deltaFrames = std::max(roundedFrame(snapped.position) - m.lead.originalFrame, -earliest);
  // The lane under the pointer becomes a shift from the lead's original track, is cut down to what
  // all the movers allow, and is turned back into a lane. Other kinds of target pass through
  // unchanged.
  TrackDropTarget target = g.dropTargetAt(e.point.y());
  if (target.kind == TrackDropTarget::Kind::existingTrack)
    target = TrackDropTarget::existingTrack(m.lead.originalTrack +
                                            clampedTrackDelta(m, target.index - m.lead.originalTrack));
  m.dropTarget = target;
  // Has to run before the drag is moved into dragState, which empties m.
  prepareLanding(m);
  dragState.value = std::move(m);
  // A paint while the drag lasts draws the whole view; a release before
  // any paint redraws only what it changed.
  view_.refreshChangedContent();
}

// Hands the engine the pictures that would lie under the playhead if the drag ended here. The
// timeline itself is not edited.
void TimelineInputController::prepareLanding(const DragState::MoveClipDrag& m) {
  if (m.isDuplicate) return;
  const std::shared_ptr<VideoEngine>& engine = editor_.videoEngine();
  if (!engine) return;
  std::optional<std::vector<EditorViewModel::ClipMove>> moves = existingTrackMoves(m);
  // Most pointer moves leave the proposed moves the same, so they are compared with the last ones
  // and the work is skipped.
  if (!moves || moves == preparedLanding_) return;
  preparedLanding_ = moves;
  const Timeline& t = editor_.activeTimeline();
  const int64_t frame = editor_.currentFrame();
  // Only a picture that lands over the playhead brings a source position
  // no reader stands at; the proposal holds those pictures alone, so that
  // only their readers are opened ahead.
  Timeline proposal = t;
  // The tracks stay, just without clips, so the track indices in the moves still fit the proposal.
  for (Track& track : proposal.tracks) track.clips.clear();
  bool landsOverPlayhead = false;
  for (const EditorViewModel::ClipMove& move : *moves) {
    const auto at = editor_.findClip(move.clipId);
    const Clip* clip = at ? clipAt(t, *at) : nullptr;
    if (!clip || move.toTrack < 0 || move.toTrack >= int64_t(proposal.tracks.size())) return;
    // A clip that stays where it is needs no preparation.
    if (move.toFrame == clip->startFrame && move.toTrack == at->trackIndex) continue;
    // The end is exclusive: moved to 100 with 50 frames, a clip lies over the playhead from frame
    // 100 to 149.
    if (clip->mediaType != ClipType::video || !(move.toFrame <= frame && frame < move.toFrame + clip->durationFrames))
      continue;
    CowList<Clip>& to = proposal.tracks[size_t(move.toTrack)].clips;
    if (!to.empty()) continue;  // two on one track: the move itself settles which shows
    landsOverPlayhead = true;
    Clip moved = *clip;
    moved.startFrame = move.toFrame;
    to.push_back(std::move(moved));
  }
  if (landsOverPlayhead) engine->prepareFrame(std::move(proposal));
}

void TimelineInputController::dragTrim(DragState::TrimDrag d, bool left, const Pointer& e,
                                       const TimelineGeometry& g) {
  int64_t p = std::max<int64_t>(0, frameAt(e.point.x(), g));
  // The right edge stays at least one frame after the start.
  if (!left) p = std::max(p, d.originalStartFrame + 1);
  SnapEngine::Exclusions ex;
  // Leaves the clip's own edges out of the targets, or the dragged edge would cling to where it
  // started.
  ex.edgesOf.insert(d.clipId);
  const auto snapped =
      SnapEngine::snap(static_cast<double>(p), {0}, snapTargets_.targets(editor_, ex), g.pixelsPerFrame, snapState);
  setSnapIndicatorX(snapped.lineFrame ? std::optional<double>(snapX(snapped.lineFrame, g)) : std::nullopt);
  const int64_t ps = roundedFrame(snapped.position);
  int64_t delta = 0;
  if (left) {
    // At least one frame is left. Outwards, a clip with source media stops at the measured room
    // and a still at frame 0: start 100, length 50 and room 20 allow -20 to 49.
    delta = std::min(ps - d.originalStartFrame, d.originalDuration - 1);
    const int64_t limit = d.hasNoSourceMedia ? d.originalStartFrame : d.originalTrimStart;
    delta = std::max(delta, -limit);
  } else {
    // The end may grow up to the room after it, without that limit for stills, and shrink to one
    // frame: length 50 with room 30 allows -49 to 30.
    delta = ps - (d.originalStartFrame + d.originalDuration);
    if (!d.hasNoSourceMedia) delta = std::min(delta, d.originalTrimEnd);
    delta = std::max(delta, 1 - d.originalDuration);
  }
  // The clip itself is not edited here; the offset waits in the drag until releaseTrim.
  d.deltaFrames = delta;
  if (left)
    dragState.value = DragState::TrimLeft{d};
  else
    dragState.value = DragState::TrimRight{d};
  view_.refreshChangedContent();
}

void TimelineInputController::dragVolumeKf(DragState::AudioVolumeKfDrag d, const Pointer& e,
                                           const TimelineGeometry& g) {
  // Looked up again on each move, since the live edits change the clip; if it is gone, the drag is
  // left as it was.
  const Clip* c = clipOnTrack(editor_.activeTimeline(), d.trackIndex, d.clipId);
  if (!c) return;
  const QRectF lane = volumeLane(g.clipRect(*c, d.trackIndex));
  const int64_t rel = d.currentFrame - c->startFrame;
  // The key stays between its neighbours, so keys neither swap nor share a frame: with keys at 10,
  // 20 and 40, the middle one can go from 11 to 39.
  int64_t lo = 0, hi = c->durationFrames;
  if (c->volumeTrack)
    for (const auto& k : c->volumeTrack->keyframes) {
      if (k.frame < rel) lo = std::max(lo, k.frame + 1);
      if (k.frame > rel) hi = std::min(hi, k.frame - 1);
    }
  const int64_t cursor = std::max<int64_t>(0, frameAt(e.point.x(), g));
  // Measured from the grab point, so a press beside the key's centre does not make it jump.
  int64_t newFrame = std::min(d.originalFrame + (cursor - d.grabFrame), c->startFrame + hi);
  newFrame = std::max(newFrame, c->startFrame + lo);
  const double newDb = std::clamp(volumeLaneDb(e.point.y(), lane), -60.0, 15.0);
  // Applied live. The current pair tells the next call where the key now is, so it must be updated
  // together with the edit.
  if (newFrame != d.currentFrame || newDb != d.currentDb) {
    editor_.applyMoveVolumeKeyframe(d.clipId, d.currentFrame, newFrame, newDb);
    d.currentFrame = newFrame;
    d.currentDb = newDb;
  }
  dragState.value = d;
  view_.setNeedsDisplay();
}

void TimelineInputController::dragFade(DragState::FadeKneeDrag d, const Pointer& e, const TimelineGeometry& g) {
  const Clip* c = clipOnTrack(editor_.activeTimeline(), d.trackIndex, d.clipId);
  if (!c) return;
  const int64_t delta = std::max<int64_t>(0, frameAt(e.point.x(), g)) - d.grabFrame;
  // The right fade grows as the pointer moves left, so its offset is subtracted.
  int64_t n = d.edge == FadeEdge::left ? d.originalFrames + delta : d.originalFrames - delta;
  const int64_t other = d.edge == FadeEdge::left ? c->fadeOutFrames : c->fadeInFrames;
  // The two fades may meet but not overlap: in a clip of 100 frames with 30 taken by the other
  // fade, this one reaches at most 70.
  n = std::clamp<int64_t>(n, 0, std::max<int64_t>(0, c->durationFrames - other));
  if (n != d.currentFrames) {
    editor_.applyFade(d.clipId, d.edge, n);
    d.currentFrames = n;
  }
  dragState.value = d;
  view_.setNeedsDisplay();
}

// Flattens the timeline once per marquee, so that pointer moves need not walk it and look up ids.
// It holds pointers into the clip lists, hence the rebuild when the revision or the timeline
// changes.
const TimelineInputController::MarqueeIndex& TimelineInputController::marqueeIndex(const DragState::MarqueeDrag& d) {
  const Timeline& t = editor_.activeTimeline();
  if (marqueeIndex_ && marqueeIndex_->revision == editor_.timelineRenderRevision() && marqueeIndex_->timelineId == t.id)
    return *marqueeIndex_;
  MarqueeIndex m;
  m.revision = editor_.timelineRenderRevision();
  m.timelineId = t.id;
  for (const Track& track : t.tracks) {
    m.trackStart.push_back(m.clips.size());
    for (size_t i = 0; i < track.clips.size(); ++i) {
      const Clip& c = track.clips[i];
      if (i > 0) {
        const Clip& prev = track.clips[i - 1];
        // Binary search later needs clips in order and apart; one that starts before its
        // predecessor ends turns it off for the whole index. The saturating sum keeps a huge
        // length from wrapping round.
        if (c.startFrame < prev.startFrame || c.startFrame < checked::addSat(prev.startFrame, prev.durationFrames) ||
            c.durationFrames < 0)
          m.ordered = false;
      }
      m.clips.push_back(&c);
    }
  }
  // One extra entry, so that track i covers the clips from trackStart[i] up to trackStart[i + 1],
  // the last track included.
  m.trackStart.push_back(m.clips.size());
  std::unordered_map<std::string_view, int32_t> groupNumbers;
  std::unordered_map<std::string_view, int32_t> indexOf;
  // -1 marks a clip without a link group; the others hold an index into groups.
  m.groupOf.assign(m.clips.size(), -1);
  for (size_t i = 0; i < m.clips.size(); ++i) {
    const Clip& c = *m.clips[i];
    indexOf.emplace(c.id, static_cast<int32_t>(i));
    if (!c.linkGroupId) continue;
    auto [it, fresh] = groupNumbers.try_emplace(*c.linkGroupId, static_cast<int32_t>(m.groups.size()));
    if (fresh) m.groups.emplace_back();
    m.groupOf[i] = it->second;
    m.groups[size_t(it->second)].push_back(static_cast<int32_t>(i));
  }
  m.byId.resize(m.clips.size());
  for (size_t i = 0; i < m.byId.size(); ++i) m.byId[i] = static_cast<int32_t>(i);
  // Sorted by id, so that the selection set can later be filled in its own order.
  std::sort(m.byId.begin(), m.byId.end(), [&](int32_t a, int32_t b) { return m.clips[size_t(a)]->id < m.clips[size_t(b)]->id; });
  m.inBase.assign(m.clips.size(), 0);
  // Base clips found in this timeline become flags; ids not found here are kept apart, so that the
  // marquee does not drop them from the selection.
  for (const std::string& id : d.baseSelection) {
    if (auto it = indexOf.find(id); it != indexOf.end())
      m.inBase[size_t(it->second)] = 1;
    else
      m.baseElsewhere.push_back(id);
  }
  marqueeIndex_ = std::move(m);
  return *marqueeIndex_;
}

void TimelineInputController::dragMarquee(DragState::MarqueeDrag d, const Pointer& e, const TimelineGeometry& g) {
  // Normalized, so that dragging up or to the left gives a rectangle with positive sides too.
  const QRectF r = QRectF(d.origin, e.point).normalized();
  if ((r.width() > kMarqueeSlop || r.height() > kMarqueeSlop) && editor_.selectedGap())
    editor_.setSelectedGap(std::nullopt);
  // Alt selects just what the rectangle touches; without it, link groups are taken whole.
  const bool expand = !option(e.modifiers);
  const MarqueeIndex& m = marqueeIndex(d);
  // Per track, the run of clips the rectangle touches: clips on a track
  // are in order and apart, so their rectangles' edges only grow.
  std::vector<std::pair<size_t, size_t>> covered;
  std::vector<char> hit;
  for (size_t ti = 0; ti + 1 < m.trackStart.size(); ++ti) {
    const size_t first = m.trackStart[ti], end = m.trackStart[ti + 1];
    const auto lane = static_cast<int64_t>(ti);
    auto touches = [&](size_t i) { return g.clipRect(*m.clips[i], lane).intersects(r); };
    // Without order each clip is tested. The empty run keeps covered at one entry per track.
    if (!m.ordered) {
      if (hit.empty()) hit.assign(m.clips.size(), 0);
      for (size_t i = first; i < end; ++i) hit[i] = touches(i);
      covered.emplace_back(first, first);
      continue;
    }
    size_t lo = first, hi = end;
    // A lane that the rectangle does not reach vertically is passed over without a search.
    if (first < end && g.laneBottom(lane) > r.top() && g.laneTop(lane) < r.bottom()) {
      // The first clip that ends past the rectangle's left side; the search below finds the first
      // that begins at or after its right side. The two loops then drop clips at the ends of the
      // run that fail the exact test.
      lo = size_t(std::partition_point(m.clips.begin() + ptrdiff_t(first), m.clips.begin() + ptrdiff_t(end),
                                       [&](const Clip* c) { return g.clipRect(*c, lane).right() <= r.left(); }) -
                  m.clips.begin());
      hi = size_t(std::partition_point(m.clips.begin() + ptrdiff_t(lo), m.clips.begin() + ptrdiff_t(end),
                                       [&](const Clip* c) { return g.clipRect(*c, lane).left() < r.right(); }) -
                  m.clips.begin());
      while (lo < hi && !touches(lo)) ++lo;
      while (hi > lo && !touches(hi - 1)) --hi;
    } else {
      lo = hi = first;
    }
    covered.emplace_back(lo, hi);
  }
  d.current = r;
  dragState.value = std::move(d);
  // The selection is worked out again only if the touched runs or the use of Alt changed.
  // Unordered timelines have no usable runs, so they do it each time.
  if (!m.ordered || covered != marqueeIndex_->covered || expand != marqueeIndex_->coveredExpanded) {
    marqueeIndex_->covered = covered;
    marqueeIndex_->coveredExpanded = expand;
    // Starts from the base selection each time, so a shrinking rectangle gives up clips it no
    // longer touches but keeps those selected before.
    std::vector<char> chosen = m.inBase;
    if (m.ordered)
      for (const auto& [lo, hi] : covered)
        for (size_t i = lo; i < hi; ++i) chosen[i] = 1;
    else
      for (size_t i = 0; i < hit.size(); ++i) chosen[i] |= hit[i];
    if (expand) {
      // Groups are marked first and filled in afterwards, so each group is walked once however
      // many of its clips were touched.
      std::vector<char> group(m.groups.size(), 0);
      for (size_t i = 0; i < chosen.size(); ++i)
        if (chosen[i] && m.groupOf[i] >= 0) group[size_t(m.groupOf[i])] = 1;
      for (size_t gi = 0; gi < group.size(); ++gi)
        if (group[gi])
          for (int32_t i : m.groups[gi]) chosen[size_t(i)] = 1;
    }
    std::set<std::string> hits(m.baseElsewhere.begin(), m.baseElsewhere.end());
    // Ids come in sorted order, so the hint at the end makes each insertion cheap.
    for (int32_t i : m.byId)
      if (chosen[size_t(i)]) hits.insert(hits.end(), m.clips[size_t(i)]->id);
    if (hits != editor_.selectedClipIds()) editor_.setSelectedClipIds(std::move(hits));
  }
  view_.setNeedsDisplay();
}

// The anchor stays and the other end follows the pointer. It may pass to the left of the anchor,
// which is why readers of the range sort its ends.
void TimelineInputController::dragRange(const DragState::TimelineRangeDrag& d, const Pointer& e,
                                        const TimelineGeometry& g) {
  const int64_t p = std::max<int64_t>(0, frameAt(e.point.x(), g));
  const auto snapped =
      SnapEngine::snap(static_cast<double>(p), {0}, snapTargets_.targets(editor_), g.pixelsPerFrame, snapState);
  setSnapIndicatorX(snapped.lineFrame ? std::optional<double>(snapX(snapped.lineFrame, g)) : std::nullopt);
  editor_.setTimelineRange(d.anchorFrame, roundedFrame(snapped.position));
  view_.setNeedsDisplay();
}

// ---- Release ----

void TimelineInputController::mouseUp(const Pointer&) {
  stopPlayheadAutoScroll();
  // Copied and cleared before anything is carried out, so the edits below run with no drag in
  // progress and still have its data.
  const DragState finished = dragState;
  dragState = {};
  switch (finished.release()) {
    case DragState::Release::nothing: break;
    case DragState::Release::move:
    case DragState::Release::duplicate: releaseMove(*finished.moveClip()); break;
    case DragState::Release::trim:
    case DragState::Release::rippleTrim: {
      bool left = false;
      // Also reports, through left, which side was being trimmed.
      const DragState::TrimDrag* t = finished.trim(&left);
      releaseTrim(*t, left);
      break;
    }
    case DragState::Release::commitKeyframe: {
      const auto& k = std::get<DragState::AudioVolumeKfDrag>(finished.value);
      // Asked before the commit, so that the answer describes the drag and not the finished edit.
      // Without an entry there, no step is renamed.
      const bool live = editor_.dragBefore().count(k.clipId) > 0;
      editor_.commitMoveVolumeKeyframe(k.clipId);
      if (live) nameStep("Move Keyframe");
      break;
    }
    case DragState::Release::revertKeyframe:
      // The drag edited the clip as it went, so ending without a change means putting the property
      // back.
      editor_.revertClipProperty(std::get<DragState::AudioVolumeKfDrag>(finished.value).clipId);
      break;
    case DragState::Release::commitFade: {
      const auto& f = std::get<DragState::FadeKneeDrag>(finished.value);
      editor_.commitFade(f.clipId, f.edge, f.currentFrames);
      break;
    }
    case DragState::Release::revertFade:
      editor_.revertClipProperty(std::get<DragState::FadeKneeDrag>(finished.value).clipId);
      break;
    case DragState::Release::endMarquee: editor_.setIsMarqueeSelecting(false); break;
    case DragState::Release::settleRange: editor_.keepValidTimelineRangeOrClear(); break;
    case DragState::Release::finishScrub: finishPlayheadScrub(); break;
  }
  setSnapIndicatorX(std::nullopt);
  // What the drag drew away from its place and what the release changed.
  view_.refreshChangedContent();
}

// The offset counts from the clip as it was at the press, and so does the choice of a ripple,
// which Shift made then.
void TimelineInputController::releaseTrim(const DragState::TrimDrag& t, bool left) {
  const auto edge = left ? EditorViewModel::TrimEdge::start : EditorViewModel::TrimEdge::end;
  if (t.isRipple)
    editor_.rippleTrimClip(t.clipId, edge, t.deltaFrames, t.propagateToLinked);
  else
    editor_.commitTrim(t.clipId, edge, t.deltaFrames, t.propagateToLinked);
}

std::optional<std::vector<EditorViewModel::ClipMove>> TimelineInputController::existingTrackMoves(
    const DragState::MoveClipDrag& m) const {
  // Empty when the drop asks for a new track or the lead is gone. prepareLanding and releaseMove
  // both use this, so what is prepared is what the drop would do.
  if (m.dropTarget.kind != TrackDropTarget::Kind::existingTrack) return std::nullopt;
  const std::vector<Resolved> resolved = resolvedMoveParticipants(m);
  const auto lead = std::find_if(resolved.begin(), resolved.end(),
                                 [&](const Resolved& r) { return r.participant.clipId == m.lead.clipId; });
  if (lead == resolved.end()) return std::nullopt;
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (const Resolved& r : resolved) earliest = std::min(earliest, r.frame);
  // Held at frame 0 again, now by where the clips are at this moment, since they may have changed
  // since the drag began.
  const int64_t delta = std::max(m.deltaFrames, -earliest);
  const std::set<std::string> pinned = pinnedCompanionIds(m);
  // The shift counts from the lead's present track: a lead on 1 dropped on 3 takes the unpinned
  // companions two tracks along.
  const int64_t trackDelta = m.dropTarget.index - lead->trackIndex;
  std::vector<EditorViewModel::ClipMove> moves;
  for (const Resolved& r : resolved)
    moves.push_back({r.participant.clipId, pinned.count(r.participant.clipId) ? r.trackIndex : r.trackIndex + trackDelta,
                     r.frame + delta});
  return moves;
}

void TimelineInputController::releaseMove(const DragState::MoveClipDrag& m) {
  // After the drop the timeline differs, so the remembered landing no longer applies.
  preparedLanding_.reset();
  if (std::optional<std::vector<EditorViewModel::ClipMove>> moves = existingTrackMoves(m)) {
    if (m.isDuplicate)
      editor_.duplicateClipsToPositions(*moves);
    else
      editor_.moveClips(*moves);
    return;
  }
  const std::vector<Resolved> resolved = resolvedMoveParticipants(m);
  const auto lead = std::find_if(resolved.begin(), resolved.end(),
                                 [&](const Resolved& r) { return r.participant.clipId == m.lead.clipId; });
  if (lead == resolved.end()) return;
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (const Resolved& r : resolved) earliest = std::min(earliest, r.frame);
  const int64_t delta = std::max(m.deltaFrames, -earliest);
  const std::set<std::string> pinned = pinnedCompanionIds(m);
  const int64_t leadTrack = lead->trackIndex;

  const auto leadType = resolvedLeadTrackType(m);
  if (!leadType) return;
  // Checked before the track is inserted, so that a refused move leaves no empty track behind.
  // Track numbers are the present ones here, as the check comes before any of them shift.
  if (!m.isDuplicate) {
    std::vector<EditorViewModel::ClipMove> inPlace;
    for (const Resolved& r : resolved) inPlace.push_back({r.participant.clipId, r.trackIndex, r.frame + delta});
    if (auto refusal = editor_.multicamMoveViolation(inPlace)) {
      editor_.refuseWithToast(*refusal);
      return;
    }
  }
  const char* name = !m.isDuplicate        ? "Move Clip to New Track"
                     : resolved.size() == 1 ? "Duplicate Clip to New Track"
                                            : "Duplicate Clips to New Track";
  // The new track and the move are one step: undo takes both away.
  editor_.withTimelineSwap(name, true, [&] {
    // The index that insertTrack returns is used from here on, not the requested one, as the two
    // may differ.
    const int64_t newIndex = editor_.insertTrack(m.dropTarget.index, *leadType);
    std::vector<EditorViewModel::ClipMove> moves;
    for (const Resolved& r : resolved) {
      const bool isPinned = pinned.count(r.participant.clipId) > 0;
      int64_t track = r.trackIndex;
      // Unpinned clips from the lead's lane go to the new track and the rest stay on theirs.
      // Tracks at or after the new one have moved by one: with the new track at 1, a clip on 2 is
      // now on 3 and one on 0 stays on 0.
      if (!isPinned && r.trackIndex == leadTrack)
        track = newIndex;
      else if (track >= newIndex)
        track += 1;
      moves.push_back({r.participant.clipId, track, r.frame + delta});
    }
    if (m.isDuplicate)
      editor_.duplicateClipsToPositions(moves);
    else
      editor_.moveClips(moves);
  });
}

// ---- Hover ----

void TimelineInputController::mouseMoved(const Pointer& e, const TimelineGeometry& g) {
  const QPointF p = e.point;
  const double visibleTop = view_.scrollOrigin().y();
  QWidget* surface = view_.viewport();
  // Repaints only if a preview line was showing, so ordinary hovering does not redraw the canvas.
  auto clearRazor = [&] {
    razorSnapState = {};
    if (razorPreviewFrame) {
      razorPreviewFrame.reset();
      view_.setNeedsDisplay();
    }
  };
  if (visibleTop <= p.y() && p.y() < visibleTop + g.rulerHeight) {
    setHovered(std::nullopt);
    clearRazor();
    if (timelineRangeEdgeHit(p, g))
      surface->setCursor(Qt::SizeHorCursor);
    else if (shift(e.modifiers))
      surface->setCursor(Qt::CrossCursor);
    else
      surface->setCursor(Qt::PointingHandCursor);
    return;
  }
  if (editor_.toolMode() == ToolMode::razor) {
    setHovered(std::nullopt);
    const int64_t f = std::max<int64_t>(0, frameAt(p.x(), g));
    const auto snapped =
        SnapEngine::snap(static_cast<double>(f), {0}, snapTargets_.targets(editor_), g.pixelsPerFrame, razorSnapState);
    // Kept for the press: mouseDown cuts at this frame. It uses a snap state of its own, apart
    // from the one drags use.
    razorPreviewFrame = roundedFrame(snapped.position);
    view_.setNeedsDisplay();
    surface->setCursor(Qt::CrossCursor);
    return;
  }
  const int64_t ti = g.trackAt(p.y());
  const auto hit = hitTestClip(p, ti, g);
  if (!hit) {
    setHovered(std::nullopt);
    clearRazor();
    surface->setCursor(Qt::ArrowCursor);
    return;
  }
  const Clip clip = *clipAt(editor_.activeTimeline(), *hit);
  // Has to come before fadeKneeHit below, which answers only for a hovered or selected clip.
  setHovered(clip.id);
  clearRazor();
  const QRectF rect = g.clipRect(clip, ti);
  const double dx = p.x() - rect.left();
  if (dx <= kEdgeZone)
    surface->setCursor(trimCursor(TrimEdge::left));
  else if (dx >= rect.width() - kEdgeZone)
    surface->setCursor(trimCursor(TrimEdge::right));
  else if (fadeKneeHit(p, clip, rect))
    surface->setCursor(Qt::SizeHorCursor);
  else if (clip.mediaType == ClipType::audio && audioVolumeKfHit(p, clip, rect))
    surface->setCursor(Qt::OpenHandCursor);
  else
    surface->setCursor(Qt::ArrowCursor);
}

// Each cursor is drawn once, on first use, and kept, so the returned reference stays valid.
// Drawing needs a running GUI application, as QPixmap does.
const QCursor& TimelineInputController::trimCursor(TrimEdge edge) {
  auto make = [](TrimEdge which) {
    constexpr double ratio = 2;
    QPixmap pixmap(static_cast<int>(24 * ratio), static_cast<int>(24 * ratio));
    // 48 by 48 real pixels shown as 24 by 24, so the drawing below uses the smaller numbers and
    // stays sharp on dense screens.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The sign mirrors the shape about the centre: the left cursor's bracket and arrow point
    // right, into the clip, and the right one's point left.
    const double cx = 12, cy = 12, s = which == TrimEdge::left ? 1 : -1;
    QPainterPath bracket;
    bracket.moveTo(cx, cy - 8);
    bracket.lineTo(cx, cy + 8);
    bracket.moveTo(cx, cy + 8);
    bracket.lineTo(cx + 6 * s, cy + 8);
    bracket.moveTo(cx, cy - 8);
    bracket.lineTo(cx + 6 * s, cy - 8);
    // The wider stroke beneath the narrower one leaves a thin outline, so the bracket shows on any
    // clip colour.
    p.strokePath(bracket, QPen(AppTheme::Background::base(), 3, Qt::SolidLine, Qt::SquareCap));
    p.strokePath(bracket, QPen(AppTheme::Status::error(), 2, Qt::SolidLine, Qt::SquareCap));
    QPainterPath head;
    head.moveTo(cx + 10 * s, cy);
    head.lineTo(cx + 4 * s, cy + 6);
    head.lineTo(cx + 4 * s, cy - 6);
    head.closeSubpath();
    p.strokePath(head, QPen(AppTheme::Text::primary(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(head, AppTheme::Status::error());
    // Painting is ended before the pixmap is handed to the cursor.
    p.end();
    return QCursor(pixmap, 12, 12);
  };
  static const QCursor left = make(TrimEdge::left);
  static const QCursor right = make(TrimEdge::right);
  return edge == TrimEdge::left ? left : right;
}

// ---- Range, scrub, zoom ----

void TimelineInputController::beginTimelineRangeEdgeDrag(RangeEdge edge) {
  const auto& range = editor_.selectedTimelineRange();
  if (!range) return;
  const int64_t lo = std::min(range->startFrame, range->endFrame);
  const int64_t hi = std::max(range->startFrame, range->endFrame);
  if (lo == hi) return;
  // The edge opposite the grabbed one is the anchor: grabbing the end of 200–300 holds 200 and
  // moves the other.
  dragState.value = DragState::TimelineRangeDrag{edge == RangeEdge::end ? lo : hi};
  snapState = {};
  setSnapIndicatorX(std::nullopt);
  editor_.setSelectedGap(std::nullopt);
}

// Begins with an empty range at the pressed frame; on release keepValidTimelineRangeOrClear
// settles whether it stays.
void TimelineInputController::beginTimelineRangeSelection(int64_t f) {
  dragState.value = DragState::TimelineRangeDrag{f};
  snapState = {};
  setSnapIndicatorX(std::nullopt);
  editor_.setSelectedClipIds({});
  editor_.setSelectedGap(std::nullopt);
  editor_.setTimelineRange(f, f);
}

void TimelineInputController::beginPlayheadScrub(int64_t f) {
  stopPlayheadAutoScroll();
  dragState.value = DragState::ScrubPlayhead{};
  // Noted before the pause, so that finishPlayheadScrub knows whether to resume.
  scrubWasPlaying = editor_.isPlaying();
  if (scrubWasPlaying) editor_.pause();
  editor_.setIsScrubbing(true);
  editor_.seekToFrame(f, PreviewSeekMode::interactive);
  view_.playheadOverlay().update();
}

void TimelineInputController::continuePlayheadScrub(QPointF viewportPoint) {
  // Kept relative to the viewport, so that the timer can repeat the step while the pointer rests
  // at the edge and the content slides under it.
  autoScrollViewportPoint_ = viewportPoint;
  setSnapIndicatorX(std::nullopt);
  // Scrolls first; the geometry and the scroll origin are then read afresh, so the frame is the
  // one now under the pointer.
  const bool scrolled = view_.autoScrollHorizontallyForTimelineDrag(viewportPoint.x() + view_.scrollOrigin().x());
  const TimelineGeometry g = view_.geometry();
  const int64_t f = std::max<int64_t>(0, frameAt(viewportPoint.x() + view_.scrollOrigin().x(), g));
  if (f != editor_.playheadState().timelineFrame()) editor_.seekToFrame(f, PreviewSeekMode::interactive);
  view_.playheadOverlay().update();
  view_.setNeedsDisplay();
  // The timer runs only while a step really scrolled, so it ends by itself once the view can go no
  // further.
  if (scrolled)
    startPlayheadAutoScroll();
  else
    stopPlayheadAutoScroll();
}

void TimelineInputController::finishPlayheadScrub() {
  stopPlayheadAutoScroll();
  // Read before scrubbing is switched off. The exact seek then replaces the last interactive one,
  // and playback resumes only after that.
  const int64_t f = editor_.playheadState().timelineFrame();
  const bool resume = scrubWasPlaying;
  scrubWasPlaying = false;
  editor_.setIsScrubbing(false);
  editor_.seekToFrame(f, PreviewSeekMode::exact);
  if (resume) editor_.resumePlayback();
}

void TimelineInputController::startPlayheadAutoScroll() {
  // A running timer is left alone, so repeated pointer moves neither restart its interval nor add
  // a second one.
  if (autoScrollTimer_) return;
  auto* timer = new QTimer(&view_);
  timer->setInterval(kAutoScrollIntervalMs);
  QObject::connect(timer, &QTimer::timeout, timer, [this] {
    // If the scrub has ended in the meantime, the tick stops the timer instead of moving the
    // playhead.
    if (std::holds_alternative<DragState::ScrubPlayhead>(dragState.value) && autoScrollViewportPoint_)
      continuePlayheadScrub(*autoScrollViewportPoint_);
    else
      stopPlayheadAutoScroll();
  });
  autoScrollTimer_ = timer;
  timer->start();
}

void TimelineInputController::stopPlayheadAutoScroll() {
  if (autoScrollTimer_) {
    autoScrollTimer_->stop();
    // This can run inside the timer's own timeout, where deleting it directly would destroy the
    // sender in the middle of its signal.
    autoScrollTimer_->deleteLater();
    autoScrollTimer_ = nullptr;
  }
  autoScrollViewportPoint_.reset();
}

void TimelineInputController::applyZoom(double factor, double anchorDocX) {
  if (!std::isfinite(factor) || !std::isfinite(anchorDocX)) return;
  const double visibleX = view_.scrollOrigin().x();
  const double old = editor_.zoomScale();
  // The zoom stops at 40 pixels per frame. The lower bound is applied last, so it wins if the two
  // should conflict.
  const double next = std::max(editor_.minZoomScale(), std::min(factor * old, 40.0));
  if (next == old) return;
  editor_.setZoomScale(next);
  view_.setLastAppliedZoomScale(next);
  // The content has to have its new width before the scroll origin is set, as the new origin may
  // lie beyond the old width.
  view_.updateContentSize();
  const double anchorFrame = old > 0 ? std::max(anchorDocX / old, 0.0) : 0;
  // Keeps the frame under the pointer in place: from zoom 2 to 4 with the pointer at 400 and the
  // view starting at 300, frame 200 moves to 800 and the view starts at 700, still 100 to its
  // left.
  view_.setScrollOrigin({std::max(0.0, anchorFrame * next - (anchorDocX - visibleX)), view_.scrollOrigin().y()});
  view_.setNeedsDisplay();
}

void TimelineInputController::magnify(double magnification, QPointF point) {
  // Clips move under a still pointer, so the old hover no longer holds.
  setHovered(std::nullopt);
  // A pinch step of 0.1 zooms by 1.15, and a step of 0 changes nothing.
  applyZoom(magnification * 1.5 + 1, point.x());
}

// True means that the wheel was used here; a plain wheel gives false and is left to the caller.
bool TimelineInputController::scrollWheel(QPointF delta, QPointF point, Qt::KeyboardModifiers modifiers) {
  setHovered(std::nullopt);
  if (option(modifiers)) {
    // The windowing system turns an Alt-wheel into a sideways one.
    const double dy = delta.y() != 0 ? delta.y() : delta.x();
    // The exponential keeps the factor above 0 and makes opposite turns cancel out: 10 gives about
    // 1.49 and -10 about 0.67.
    applyZoom(std::exp(dy * 0.04), point.x());
    return true;
  }
  if (command(modifiers)) {
    // Turns an ordinary vertical wheel into sideways scrolling; a real horizontal delta goes
    // first.
    const double d = delta.x() != 0 ? delta.x() : delta.y();
    const QRectF visible = view_.visibleRect();
    const double maxX = std::max(0.0, view_.contentSize().width() - visible.width());
    // Five pixels per unit, kept between the start and the last full view; content narrower than
    // the view stays at 0.
    view_.setScrollOrigin({std::clamp(visible.left() - 5 * d, 0.0, maxX), visible.top()});
    return true;
  }
  return false;
}

}  // namespace tremvalo
