#include "engine/transcription/WordCutPlanner.h"

#include <algorithm>
#include <cmath>

#include "core/platform/base/Checked.h"
#include "engine/editor/RippleEngine.h"

namespace tremvalo {

std::string_view toString(CutAggressiveness a) {
  switch (a) {
    case CutAggressiveness::tight: return "tight";
    case CutAggressiveness::balanced: return "balanced";
    case CutAggressiveness::loose: return "loose";
  }
  return "balanced";
}

std::optional<CutAggressiveness> cutAggressivenessFromString(std::string_view s) {
  for (CutAggressiveness a : {CutAggressiveness::tight, CutAggressiveness::balanced, CutAggressiveness::loose})
    if (toString(a) == s) return a;
  return std::nullopt;
}

int64_t keepGapMilliseconds(CutAggressiveness a) {
  switch (a) {
    case CutAggressiveness::tight: return 60;
    case CutAggressiveness::balanced: return 150;
    case CutAggressiveness::loose: return 320;
  }
  return 150;
}

int64_t keepGapFrames(CutAggressiveness a, int64_t fps) {
  return checked::roundClamped<int64_t>(static_cast<double>(keepGapMilliseconds(a)) / 1000.0 * static_cast<double>(fps));
}

namespace WordCutPlanner {

std::vector<FrameRange> cutRanges(const std::vector<Word>& words, int64_t clipStart, int64_t clipEnd,
                                  int64_t keepGapFrames) {
  std::vector<Word> kept;
  for (const Word& w : words)
    if (w.startFrame < w.endFrame) kept.push_back(w);
  if (clipStart >= clipEnd || kept.empty()) return {};
  const int64_t k = keepGapFrames;
  const int64_t maxKeep = k >= -1 ? k / 2 : 0;
  const int64_t pad = k >= -1 ? std::max<int64_t>(k / 2, 4) / 2 : 2;

  std::vector<FrameRange> cuts;
  const size_t n = kept.size();
  for (size_t i = 0; i < n;) {
    if (!kept[i].selected) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < n && kept[j + 1].selected) ++j;
    const int64_t prevEnd = i > 0 ? kept[i - 1].endFrame : clipStart;
    const int64_t nextStart = j + 1 < n ? kept[j + 1].startFrame : clipEnd;
    const int64_t runStart = kept[i].startFrame;
    const int64_t runEnd = kept[j].endFrame;
    const int64_t gapBefore = checked::subSat(runStart, prevEnd);
    const int64_t keepBefore = gapBefore < 0 ? 0 : std::min(maxKeep, gapBefore);
    const int64_t gapAfter = checked::subSat(nextStart, runEnd);
    const int64_t keepAfter = gapAfter < 0 ? 0 : std::min(maxKeep, gapAfter);
    int64_t start = std::max(std::min(runStart, checked::addSat(prevEnd, keepBefore)), clipStart);
    int64_t end = std::min(std::max(checked::subSat(nextStart, keepAfter), runEnd), clipEnd);
    if (i > 0) start = std::max(start, checked::addSat(prevEnd, pad));
    if (j + 1 < n) end = std::min(end, checked::subSat(nextStart, pad));
    if (start < end) cuts.push_back({start, end});
    i = j + 1;
  }
  return RippleEngine::mergeRanges(std::move(cuts));
}

RangeGuardOutcome guardRanges(const std::vector<FrameRange>& ranges,
                              const std::vector<std::pair<int64_t, int64_t>>& words, int64_t guardFrames) {
  std::vector<std::pair<int64_t, int64_t>> valid;
  for (const auto& w : words)
    if (w.first < w.second) valid.push_back(w);
  RangeGuardOutcome out;
  if (valid.empty() || guardFrames <= 0) {
    out.ranges = ranges;
    return out;
  }
  for (const FrameRange& r : ranges) {
    std::optional<int64_t> before;  // the latest end of a word starting before the range
    std::optional<int64_t> after;   // the earliest start of a word ending after it
    for (const auto& [s, e] : valid) {
      if (s < r.start) before = std::max(before.value_or(e), e);
      if (e > r.end) after = std::min(after.value_or(s), s);
    }
    const int64_t start = before ? std::max(r.start, checked::addSat(*before, guardFrames)) : r.start;
    const int64_t end = after ? std::min(r.end, checked::subSat(*after, guardFrames)) : r.end;
    if (start < end) {
      const FrameRange to{start, end};
      out.ranges.push_back(to);
      if (!(to == r)) out.adjusted.push_back({r, to});
    } else {
      out.dropped.push_back(r);
    }
  }
  return out;
}

}  // namespace WordCutPlanner
}  // namespace tremvalo
