#pragma once
// The gesture in progress on the timeline canvas, as one value: a press
// picks the case, each drag event replaces the payload, the release
// commits (or reverts) and goes back to idle. The canvas draws from the
// same value (ghosts of moved clips, trim previews, the marquee), so the
// payload is also what the drawing reads. Plain values, main thread only.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QPointF>
#include <QRectF>

#include "views/timeline/TimelineGeometry.h"

namespace tremvalo {

// The payloads, kept outside DragState so that its variant can hold them.
namespace dragstate {

struct Participant {
  std::string clipId;
  std::string originalTrackId;
  int64_t originalTrack = 0;
  int64_t originalFrame = 0;
  bool operator==(const Participant&) const = default;
};
struct MoveClipDrag {
  Participant lead;
  std::vector<Participant> companions;  // track order, then clip order
  int64_t grabOffsetFrames = 0;
  int64_t deltaFrames = 0;
  TrackDropTarget dropTarget;
  bool isDuplicate = false;
  // The lead, then the companions.
  std::vector<Participant> all() const;
  bool operator==(const MoveClipDrag&) const = default;
};
struct TrimDrag {
  std::string clipId;
  int64_t trackIndex = 0;
  int64_t originalTrimStart = 0;  // left headroom
  int64_t originalTrimEnd = 0;    // right headroom
  int64_t originalStartFrame = 0;
  int64_t originalDuration = 0;
  bool hasNoSourceMedia = false;
  bool propagateToLinked = true;
  bool isRipple = false;
  int64_t deltaFrames = 0;
  bool operator==(const TrimDrag&) const = default;
};
struct AudioVolumeKfDrag {
  std::string clipId;
  int64_t trackIndex = 0;
  int64_t originalFrame = 0;
  double originalDb = 0;
  int64_t grabFrame = 0;
  int64_t currentFrame = 0;
  double currentDb = 0;
  bool operator==(const AudioVolumeKfDrag&) const = default;
};
struct FadeKneeDrag {
  std::string clipId;
  int64_t trackIndex = 0;
  FadeEdge edge = FadeEdge::left;
  int64_t originalFrames = 0;
  int64_t grabFrame = 0;
  int64_t currentFrames = 0;
  bool operator==(const FadeKneeDrag&) const = default;
};
struct MarqueeDrag {
  QPointF origin;
  QRectF current;
  std::set<std::string> baseSelection;
  bool operator==(const MarqueeDrag&) const = default;
};
struct TimelineRangeDrag {
  int64_t anchorFrame = 0;
  bool operator==(const TimelineRangeDrag&) const = default;
};
struct TrimLeft {
  TrimDrag drag;
  bool operator==(const TrimLeft&) const = default;
};
struct TrimRight {
  TrimDrag drag;
  bool operator==(const TrimRight&) const = default;
};
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct ScrubPlayhead {
  bool operator==(const ScrubPlayhead&) const = default;
};

}  // namespace dragstate

struct DragState {
  using Participant = dragstate::Participant;
  using MoveClipDrag = dragstate::MoveClipDrag;
  using TrimDrag = dragstate::TrimDrag;
  using AudioVolumeKfDrag = dragstate::AudioVolumeKfDrag;
  using FadeKneeDrag = dragstate::FadeKneeDrag;
  using MarqueeDrag = dragstate::MarqueeDrag;
  using TimelineRangeDrag = dragstate::TimelineRangeDrag;
  using TrimLeft = dragstate::TrimLeft;
  using TrimRight = dragstate::TrimRight;
  using Idle = dragstate::Idle;
  using ScrubPlayhead = dragstate::ScrubPlayhead;

  using Value = std::variant<MoveClipDrag, TrimLeft, TrimRight, AudioVolumeKfDrag, FadeKneeDrag, MarqueeDrag,
                             TimelineRangeDrag, Idle, ScrubPlayhead>;
  Value value = Idle{};

  bool operator==(const DragState&) const = default;

  bool isIdle() const { return std::holds_alternative<Idle>(value); }
  const MoveClipDrag* moveClip() const { return std::get_if<MoveClipDrag>(&value); }
  const MarqueeDrag* marquee() const { return std::get_if<MarqueeDrag>(&value); }
  // The trim of either edge, and which edge it is.
  const TrimDrag* trim(bool* isLeft = nullptr) const;

  // What releasing the button commits for this state.
  enum class Release {
    nothing,           // idle, or a gesture that ended where it began
    move,              // one move (to a new track for a newTrackAt target)
    duplicate,         // one duplicate instead
    trim,              // an ordinary trim
    rippleTrim,        // a ripple trim
    commitKeyframe,    // "Move Keyframe"
    revertKeyframe,    // the live change undone, no undo step
    commitFade,        // "Change Fade In" / "Change Fade Out"
    revertFade,        // the live change undone, no undo step
    endMarquee,        // marquee selecting ends, the selection stays
    settleRange,       // the range is sorted, or cleared when empty
    finishScrub,       // final exact seek, playback resumed if it ran
  };
  Release release() const;
};

}  // namespace tremvalo
