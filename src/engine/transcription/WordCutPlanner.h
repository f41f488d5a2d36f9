#pragma once
// Word-based cutting: which frames to cut so that selected transcript words
// go while a natural pause stays around the words that remain, and how
// requested cuts are kept clear of the words they would cut into.
//
// Pure functions over whole timeline frames; any thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/editor/FrameRange.h"

namespace tremvalo {

// How much pause a word removal keeps.
enum class CutAggressiveness { tight, balanced, loose };

std::string_view toString(CutAggressiveness a);  // "tight", "balanced", "loose"
// Exact match only ("Tight" is none).
std::optional<CutAggressiveness> cutAggressivenessFromString(std::string_view s);
// 60, 150 and 320 ms.
int64_t keepGapMilliseconds(CutAggressiveness a);
// The pause in frames at a timeline's rate, halves away from zero.
int64_t keepGapFrames(CutAggressiveness a, int64_t fps);

namespace WordCutPlanner {

struct Word {
  int64_t startFrame = 0;
  int64_t endFrame = 0;  // the frame after the word
  bool selected = false;
  bool operator==(const Word&) const = default;
};

struct RangeGuardOutcome {
  struct Adjustment {
    FrameRange from;
    FrameRange to;
    bool operator==(const Adjustment&) const = default;
  };
  std::vector<FrameRange> ranges;        // what may be cut, in request order
  std::vector<Adjustment> adjusted;      // kept ranges whose edges moved
  std::vector<FrameRange> dropped;       // requests with no safe frame left
  bool operator==(const RangeGuardOutcome&) const = default;
};

// One cut per run of selected words, keeping up to half of keepGapFrames
// of each neighbouring pause and a few frames beside every kept word (not
// at the clip's own edges); merged, sorted, apart.
//   words:  [kept 0-10]  [sel 12-20][sel 21-30]      [kept 40-50]   keep 10
//   cut:                 [12 ==================== 35)
std::vector<FrameRange> cutRanges(const std::vector<Word>& words, int64_t clipStart, int64_t clipEnd,
                                  int64_t keepGapFrames);

// Each request moved at least guardFrames away from every word outside it,
// never starting or ending inside a word; a request left without frames is
// dropped. Words wholly inside a request do not move it.
RangeGuardOutcome guardRanges(const std::vector<FrameRange>& ranges,
                              const std::vector<std::pair<int64_t, int64_t>>& words, int64_t guardFrames);

}  // namespace WordCutPlanner
}  // namespace tremvalo
