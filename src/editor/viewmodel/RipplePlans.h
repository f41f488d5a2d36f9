#pragma once
// The ripple drag plans in the form the timeline draws from on every
// redraw of a drag: per track, the frame from which its clips move and by
// how much, instead of an entry per moving clip (a long timeline moves
// thousands). The session's planRippleTrim and planRippleInsertPreview
// answer the same plans clip by clip, for edits and tools.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/FrameRange.h"
#include "editor/viewmodel/EditorViewModel.h"

namespace tremvalo {

struct RippleTrimShifts {
  // The clips of the track starting at or after fromFrame, other than the
  // resized ones, move by durationDelta.
  struct Run {
    int64_t trackIndex = 0;
    int64_t fromFrame = 0;
    bool operator==(const Run&) const = default;
  };
  int64_t durationDelta = 0;
  std::vector<EditorViewModel::RippleTrimPlan::Resize> resizes;  // the dragged clip first
  std::vector<Run> runs;                                         // tracks from the top
  std::optional<int64_t> blockedAtFrame;

  // The runs as clip moves on the timeline they were planned on: tracks
  // from the top, clips in stored order.
  std::vector<ClipShift> shifts(const Timeline& timeline) const;
  bool operator==(const RippleTrimShifts&) const = default;
};

// planRippleTrim's plan in that form; none where it answers none.
std::optional<RippleTrimShifts> planRippleTrimShifts(const EditorViewModel& session, const std::string& clipId,
                                                     EditorViewModel::TrimEdge edge, int64_t deltaFrames,
                                                     bool propagateToLinked);

struct RippleDropPreview {
  std::map<int64_t, FrameRange> gapsByTrack;  // index before the drop -> the band that opens
  std::vector<std::pair<EditorViewModel::TrackDropTarget, FrameRange>> gapsByNewTrack;
  // Index before the drop -> frames its clips starting at or after
  // fromFrame move right.
  std::map<int64_t, int64_t> trackOffsets;
  int64_t fromFrame = 0;

  // Frames a clip of the track at the index moves right; 0 when it stays.
  int64_t clipOffset(int64_t trackIndex, const Clip& clip) const {
    auto it = trackOffsets.find(trackIndex);
    return it != trackOffsets.end() && clip.startFrame >= fromFrame ? it->second : 0;
  }
  bool operator==(const RippleDropPreview&) const = default;
};

// planRippleInsertPreview's plan in that form; none where it answers none.
std::optional<RippleDropPreview> planRippleDropPreview(const EditorViewModel& session,
                                                       const EditorViewModel::DropPlan& dropPlan, int64_t atFrame);

}  // namespace tremvalo
