/*
 * Selects the part of a transcript that a clip shows and hands it to CaptionBuilder for cutting.
 * The public functions all measure clips with spanFrames(), so they agree on where a clip begins
 * and ends in its source. sourceUnion() joins the spans of several clips, while spokenWordCount()
 * and phrases() test words against one clip. No state is kept between calls.
 */
#include "engine/captions/CaptionTranscriptMapper.h"

#include <algorithm>
#include <limits>

namespace tremvalo::CaptionTranscriptMapper {

namespace {

struct FrameSpan {
  double low;
  double high;
};

// Trim 30, duration 60 and speed 2 give [30, 150), which at 30 fps is second 1 to second 5.
FrameSpan spanFrames(const Clip& c) {
  const double low = double(c.trimStartFrame);
  return {low, low + CaptionBuilder::effectiveSpeed(c) * double(c.durationFrames)};
}

// Reads both optional times unchecked, so callers test isTimed() first.
double midpoint(const TranscriptionWord& w) { return (*w.start + *w.end) / 2; }

// Takes the earliest start and latest end over all timed words, so their order does not matter
// here.
TranscriptionSegment fallbackSegment(const TranscriptionResult& r) {
  std::optional<double> start, end;
  for (const auto& w : r.words) {
    if (!w.isTimed()) continue;
    start = start ? std::min(*start, *w.start) : *w.start;
    end = end ? std::max(*end, *w.end) : *w.end;
  }
  const double s = start.value_or(0);
  return {r.text, s, end.value_or(s), std::nullopt};
}

}  // namespace

std::optional<SourceRange> sourceUnion(const std::string& mediaRef, const std::vector<Clip>& clips,
                                       int64_t fps, double paddingSeconds) {
  if (fps <= 0) return std::nullopt;
  std::optional<FrameSpan> hull;
  bool anyShown = false;  // clips of no length alone would still span the gap between them
  for (const auto& c : clips) {
    if (c.mediaRef != mediaRef) continue;
    const FrameSpan s = spanFrames(c);
    anyShown = anyShown || s.low < s.high;
    // The hull includes gaps: spans 30 to 90 and 300 to 360 give 30 to 360.
    hull = hull ? FrameSpan{std::min(hull->low, s.low), std::max(hull->high, s.high)} : s;
  }
  // The negated comparison also turns away NaN bounds.
  if (!hull || !anyShown || !(hull->low < hull->high)) return std::nullopt;
  double lower = hull->low / double(fps) - paddingSeconds;
  // Padding can reach past the start of the file: frame 15 at 30 fps with 1 second of padding
  // gives -0.5, which becomes 0. The upper end is not limited to the file's length.
  if (lower <= 0) lower = 0;
  return SourceRange{lower, hull->high / double(fps) + paddingSeconds};
}

int spokenWordCount(const Clip& clip, const TranscriptionResult& result, int64_t fps) {
  const FrameSpan s = spanFrames(clip);
  int n = 0;
  for (const auto& w : result.words) {
    if (!w.isTimed()) continue;
    const double m = midpoint(w) * double(fps);
    // The end is exclusive, so when one clip's span ends where another's begins, a word centred on
    // the cut counts only for the later span.
    if (s.low <= m && m < s.high) ++n;
  }
  return n;
}

std::vector<CaptionBuilder::Phrase> phrases(const Clip& clip, const TranscriptionResult& result,
                                            int64_t fps, std::optional<int> maxWords,
                                            double minDuration, const CaptionBuilder::Fits& fits) {
  std::vector<CaptionBuilder::Phrase> out;
  if (fps < 1) return out;
  const FrameSpan frames = spanFrames(clip);
  const double clipStart = frames.low / double(fps);
  const double clipEnd = frames.high / double(fps);
  if (!(clipStart < clipEnd)) return out;
  auto append = [&out](std::vector<CaptionBuilder::Phrase> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };

  const auto& words = result.words;
  const bool hasWordTimes =
      std::any_of(words.begin(), words.end(), [](const auto& w) { return w.isTimed(); });
  // One timed word anywhere is enough to skip this branch. Here no word can be placed, so a
  // segment keeps its whole text and only its time is cut: a segment from 2 to 6 in a clip showing
  // 4 to 10 is timed 4 to 6.
  if (!hasWordTimes) {
    for (const auto& seg : result.segments) {
      if (!seg.isTimed()) continue;
      const double a = std::max(seg.start, clipStart);
      const double b = std::min(seg.end, clipEnd);
      if (a < b)
        append(CaptionBuilder::phrases(TranscriptionSegment{seg.text, a, b, seg.speaker}, {}, fits,
                                       maxWords, minDuration));
    }
    return out;
  }

  const std::vector<TranscriptionSegment> segments =
      result.segments.empty() ? std::vector{fallbackSegment(result)} : result.segments;
  // The scan start only moves forward, so this relies on segments ordered by start and words
  // ordered by midpoint.
  size_t cursor = 0;
  for (const auto& seg : segments) {
    if (!seg.isTimed()) continue;
    size_t j = cursor;
    while (j < words.size() && (!words[j].isTimed() || midpoint(words[j]) < seg.start)) ++j;
    std::vector<TranscriptionWord> kept;
    for (size_t k = j; k < words.size(); ++k) {
      if (!words[k].isTimed()) continue;
      const double m = midpoint(words[k]);
      // A word centred exactly on the segment's end is left for a segment that starts there.
      // Stopping here depends on the word order as well.
      if (m >= seg.end) break;
      if (seg.start <= m && clipStart <= m && m < clipEnd) kept.push_back(words[k]);
    }
    if (!kept.empty()) append(CaptionBuilder::phrases(kept, fits, maxWords, minDuration));
    // The next segment scans from here again, so overlapping segments
    // share the words in both.
    cursor = j;
  }
  return out;
}

}  // namespace tremvalo::CaptionTranscriptMapper
