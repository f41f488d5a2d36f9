#pragma once
// Spans of timeline frames and the clip moves that ripple edits apply:
// the currency of gap selection, ripple editing, dead-air and word cuts.
// Plain values, no Qt, so the session, the engines and the tools share them.
#include <cstdint>
#include <string>

#include "core/platform/base/Checked.h"

namespace tremvalo {

// Half-open: the frames start up to, not including, end. Nothing checks a
// range when it is made; one whose end is not above its start covers no
// frame (empty). It names no track: whoever receives it says which.
struct FrameRange {
  int64_t start = 0;
  int64_t end = 0;

  bool operator==(const FrameRange&) const = default;

  bool isEmpty() const { return end <= start; }
  // end - start, 0 for an empty or reversed range; saturates.
  int64_t length() const { return isEmpty() ? 0 : checked::subSat(end, start); }
};

// One clip move a ripple edit is about to apply: only the clip's position
// changes; its track, length, trims and everything else stay.
struct ClipShift {
  std::string clipId;
  int64_t newStartFrame = 0;

  bool operator==(const ClipShift&) const = default;
};

// The empty span the user selected on one track. The index refers to the
// track list as it was when the gap was selected; check it before use.
struct GapSelection {
  int64_t trackIndex = 0;  // top track 0
  FrameRange range;

  bool operator==(const GapSelection&) const = default;
};

}  // namespace tremvalo
